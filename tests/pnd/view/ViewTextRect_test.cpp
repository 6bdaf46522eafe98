// The text-point and rectangle layers, and the nearest-point search.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/gm2d/Skin.h"
#include "platform/gm2d/TextLabel.h"
#include "tests/pnd/view/LayerFixture.h"

namespace pnd::testing {
namespace {

// Checks what a view draws for text points and for the main rectangle or circle, and how it picks
// the nearest point to a position. The tests build a view with makeLayered, place data or
// selection flags in it, and trigger a rebuild directly or through a setter. They then read the
// outcome from the recorded graphics commands, the label children, the target of a mouse event or
// the rendered pixels. Data placed in the model is not drawn by itself, so a rebuild has to come
// between changing it and reading the layer.
class TextPointTest : public LayerTest {
 protected:
  void setTextPoints(const std::vector<TextPointRef>& points) {
    // Replaces the whole list and redraws nothing; the caller still has to rebuild the layer.
    data().textPoints = std::make_shared<TextPointList>(points);
  }
  std::vector<std::shared_ptr<gm2d::TextLabel>> labels() const {
    std::vector<std::shared_ptr<gm2d::TextLabel>> out;
    // Child order is kept, so index i here is the i-th label drawn. A child of another type would
    // come out as a null entry and still count in the size.
    for (int i = 0; i < layered->textPointDisplay->numChildren(); ++i)
      out.push_back(std::dynamic_pointer_cast<gm2d::TextLabel>(layered->textPointDisplay->getChildAt(i)));
    return out;
  }
};

// Types 3 and -1 lie outside the categories, so of five points those at indices 0, 3 and 4 are
// drawn.
TEST_F(TextPointTest, TextPointsShowTilesAndTextsSkippingBadTypes) {
  makeLayered();
  const double s = layered->trans->scale;  // 0.8 at the fit
  setTextPoints({TextPoint::make(10.6, 20.4, "a", 1), TextPoint::make(30, 40, "bad", 3),
                 TextPoint::make(50, 60, "negative", -1), TextPoint::make(70.9, 80.9, "sel", 2),
                 TextPoint::make(90, 100, std::nullopt, 0)});
  // Flags go by position in the full list, skipped points included: index 3 is "sel", although it
  // is drawn second. There are four flags for five points, and the last point counts as
  // unselected.
  layered->textSelection = {false, false, false, true};
  // Drops what building the view recorded, so the single notification expected below belongs to
  // this rebuild.
  app.calls.clear();
  layered->rebuildTextPoints();

  const auto* tiles = tilesOf(layered->textPointDisplay->graphics);
  ASSERT_NE(tiles, nullptr);
  EXPECT_EQ(idsOf(*tiles), (std::vector<int>{1, 3, 0}));  // the selected one shows tile n
  EXPECT_EQ(tiles->flags, nme::TILE_MOUSE_ENABLE);
  EXPECT_TRUE(tiles->smooth);
  // Tiles sit on whole pixels, cut off rather than rounded: 10.6 * 0.8 = 8.48 gives 8.
  EXPECT_EQ(tiles->data[0], std::trunc(10.6 * s));
  EXPECT_EQ(tiles->data[1], std::trunc(20.4 * s));
  // Each tile takes three numbers, so index 3 is the x of the second drawn tile: 70.9 * 0.8 =
  // 56.72 gives 56.
  EXPECT_EQ(tiles->data[3], std::trunc(70.9 * s));

  const auto shown = labels();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0]->getText(), "a");
  EXPECT_EQ(shown[1]->getText(), "sel");
  // A point without text still gets a label, an empty one, so labels and tiles stay equal in
  // number.
  EXPECT_EQ(shown[2]->getText(), "");
  EXPECT_EQ(shown[0]->name, "TextLabel");
  // Labels stay out of mouse handling so that a press on one reaches the text layer beneath it.
  EXPECT_FALSE(shown[0]->mouseEnabled);
  EXPECT_FALSE(shown[0]->mouseChildren);
  // Unlike its tile, the label keeps the fraction: 8.48, not 8.
  EXPECT_DOUBLE_EQ(shown[0]->x, 10.6 * s);
  EXPECT_DOUBLE_EQ(shown[0]->y, 20.4 * s);
  EXPECT_EQ(shown[1]->field()->defaultTextFormat().color, 0x4060ffu);
  EXPECT_EQ(pointsChanged(), 1);

  // Redrawing replaces the texts rather than adding to them.
  layered->rebuildTextPoints();
  EXPECT_EQ(labels().size(), 3u);
}

TEST_F(TextPointTest, InvertedTextPointsMeasureFromTheBottom) {
  View::invertY = true;
  makeLayered();
  setTextPoints({TextPoint::make(0, 0, "bottom", 0)});
  layered->rebuildTextPoints();
  const auto* tiles = tilesOf(layered->textPointDisplay->graphics);
  ASSERT_NE(tiles, nullptr);
  // A y of 0 lies on the lower edge of the image, so 500 image pixels at scale 0.8 put the marker
  // at 400.
  EXPECT_EQ(tiles->data[1], std::trunc(500 * layered->trans->scale));
}

TEST_F(TextPointTest, ShowTextHidesTextsButKeepsMarkers) {
  makeLayered();
  setTextPoints({TextPoint::make(10, 20, "a", 0)});
  layered->rebuildTextPoints();
  app.calls.clear();
  layered->setShowText(true);  // unchanged: nothing redrawn
  EXPECT_EQ(pointsChanged(), 0);
  layered->setShowText(false);
  EXPECT_EQ(pointsChanged(), 1);
  // No rebuild is called here: the setter itself has redrawn the layer.
  EXPECT_TRUE(labels().empty());
  EXPECT_NE(tilesOf(layered->textPointDisplay->graphics), nullptr);
}

TEST_F(TextPointTest, NoImageOrNoTextPointsDrawNothingButNotify) {
  makeLayered(800, 600, 0);
  layered->rebuildTextPoints();
  EXPECT_TRUE(layered->textPointDisplay->graphics.empty());
  EXPECT_EQ(pointsChanged(), 1);
  makeLayered();
  // The list is not empty, but its one point has a type out of range, so not even an empty tile
  // command may be recorded.
  setTextPoints({TextPoint::make(10, 20, "bad", 7)});
  layered->rebuildTextPoints();
  EXPECT_TRUE(layered->textPointDisplay->graphics.empty());
}

// In the radius form the sheet has no selection tile: the category's own.
TEST_F(TextPointTest, SelectedTextPointInRadiusFormShowsItsCategory) {
  makeLayered();
  setTextPoints({TextPoint::make(10, 20, "a", 2)});
  layered->textSelection = {true};
  layered->setShowRadius(true);
  layered->rebuildTextPoints();
  const auto* tiles = tilesOf(layered->textPointDisplay->graphics);
  ASSERT_NE(tiles, nullptr);
  // Without the radius form a selected point shows tile 3, as in the first test; here it keeps its
  // type, 2.
  EXPECT_EQ(idsOf(*tiles), std::vector<int>{2});
}

// A press on a text marker reaches the view with the text layer as target.
TEST_F(TextPointTest, PressOnATextMarkerTargetsTheTextLayer) {
  for (bool showText : {true, false}) {
    // Image and stage have the same size, so the scale is 1 and the image point (100, 100) is also
    // the layer position pressed below.
    makeLayered(400, 300, 400, 300);
    setTextPoints({TextPoint::make(100, 100, "hit me", 0)});
    layered->setShowText(showText);
    layered->rebuildTextPoints();
    host->step();
    std::string target;
    auto listener = layered->addEventListener(nme::MouseEvent::MOUSE_DOWN, [&](nme::Event& e) {
      if (auto* t = dynamic_cast<nme::DisplayObject*>(e.target)) target = t->name;
    });
    // The mouse calls take stage coordinates, so the layer's own position is converted first.
    const nme::Point at = layered->textPointDisplay->localToGlobal(nme::Point(100, 100));
    host->mouse("mouseDown", at.x, at.y);
    host->mouse("mouseUp", at.x, at.y);
    EXPECT_EQ(target, "textPointDisplay") << showText;
  }
}

// What changes a layer asks the stage for the frame that shows it: the
// window has no frame rate, so a change without that request stays unseen.
TEST_F(TextPointTest, ChangesOfTheTextLayerAreShownInTheNextFrame) {
  makeLayered(400, 300, 400, 300);
  setTextPoints({TextPoint::make(100, 100, "t", 0)});
  // With the texts off, no label can colour the pixel sampled at the marker.
  layered->setShowText(false);
  layered->setMode("select");
  layered->rebuild();
  host->step();
  // The mask drops the alpha byte, leaving the colour alone to compare.
  const uint32_t marker = host->pixels()->getPixel32(100, 100) & 0xFFFFFF;
  ASSERT_EQ(marker, 0xff0000u);
  // A click on the marker selects the text point: the yellow tile.
  host->mouse("mouseDown", 100, 100);
  host->mouse("mouseUp", 100, 100);
  ASSERT_EQ(layered->textSelection, std::vector<bool>{true});
  ASSERT_TRUE(host->step());
  EXPECT_EQ(host->pixels()->getPixel32(100, 100) & 0xFFFFFF, 0xffff00u);
  // A click elsewhere clears it.
  host->mouse("mouseDown", 300, 250);
  host->mouse("mouseUp", 300, 250);
  ASSERT_TRUE(host->step());
  EXPECT_EQ(host->pixels()->getPixel32(100, 100) & 0xFFFFFF, marker);
  // The texts switched on.
  layered->setShowText(true);
  EXPECT_TRUE(host->step());
}

TEST_F(LayerTest, SwitchingTheSmoothingIsShownInTheNextFrame) {
  // A 100 by 75 image at zoom 4: its marked pixel (50, 37) covers stage
  // pixels 200 to 203 across; smoothing blends its edge with the grey.
  makeLayered(400, 300, 100, 75);
  host->step();
  // Row 149 lies inside the marked pixel, which covers rows 148 to 151 (37 * 4 = 148), and column
  // 200 is its left edge, where smoothing shows.
  const uint32_t smoothed = host->pixels()->getPixel32(200, 149);
  // If the smoothed edge already had the plain colour, the comparisons below would prove nothing.
  ASSERT_NE(smoothed, kMarked);
  layered->setSmooth(false);
  ASSERT_TRUE(host->step());
  EXPECT_EQ(host->pixels()->getPixel32(200, 149), kMarked);
  layered->setSmooth(true);
  ASSERT_TRUE(host->step());
  EXPECT_EQ(host->pixels()->getPixel32(200, 149), smoothed);
}

TEST_F(LayerTest, SwitchingTheRadiiIsShownInTheNextFrame) {
  makeLayered(400, 300, 400, 300);
  setPoints({{100, 100}}, IntList{0});
  layered->rebuild();
  // Uses up the frame asked for by the rebuild, so the frames expected below come from the
  // switches.
  host->step();
  layered->setShowRadius(true);
  EXPECT_TRUE(host->step());
  layered->setShowRadius(false);
  EXPECT_TRUE(host->step());
}

// The rectangle layer's recorded drawing at zoom 2.
class RectTest : public LayerTest {
 protected:
  void zoom2() {
    layered->trans->setScale(2);
    app.calls.clear();
  }
  const std::vector<nme::GraphicsCommand>& drawn() { return layered->rectDisplay->graphics.commands(); }
  // Picks the commands of one type in drawing order, so an index counts within that type and not
  // among all commands.
  template <class T>
  std::vector<T> all() {
    std::vector<T> out;
    for (const auto& c : drawn())
      if (const auto* t = std::get_if<T>(&c)) out.push_back(*t);
    return out;
  }
};

TEST_F(RectTest, RectangleIsAWhiteLineInAGreenBorderWithCornerHandles) {
  makeLayered();
  zoom2();
  data().set_mainRect(std::make_shared<nme::Rectangle>(10, 20, 100, 50));
  layered->rebuildRect();
  const auto lines = all<nme::gfx::LineStyle>();
  ASSERT_EQ(lines.size(), 3u);
  // The green line is three times as thick as the white one drawn over it, which leaves 0.825 of
  // green on either side.
  EXPECT_NEAR(lines[0].thickness, 2.475, 1e-12);
  EXPECT_EQ(lines[0].colour, 0x00FF00u);
  EXPECT_NEAR(lines[1].thickness, 0.825, 1e-12);
  EXPECT_EQ(lines[1].colour, 0xFFFFFFu);
  EXPECT_EQ(lines[2].thickness, 0);
  EXPECT_EQ(all<nme::gfx::DrawRect>().size(), 2u);
  const auto handles = all<nme::gfx::DrawCircle>();
  ASSERT_EQ(handles.size(), 4u);
  // Clockwise from the top left, in image coordinates: 10 + 100 = 110 and 20 + 50 = 70.
  const double corners[4][2] = {{10, 20}, {110, 20}, {110, 70}, {10, 70}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(handles[i].x, corners[i][0]);
    EXPECT_EQ(handles[i].y, corners[i][1]);
    EXPECT_EQ(handles[i].radius, 2.5);
  }
}

TEST_F(RectTest, CircleIsDrawnWithHandlesAtItsEndsUnlessDegenerate) {
  makeLayered();
  zoom2();
  // The circle is given by the two ends of a diameter: (100, 100) and (300, 100) give centre x 200
  // and radius 100.
  data().set_mainCircle(std::make_shared<Circle>(100, 100, 300, 100));
  layered->rebuildRect();
  const auto circles = all<nme::gfx::DrawCircle>();
  // Two outlines come first, then the two handles at indices 2 and 3.
  ASSERT_EQ(circles.size(), 4u);
  EXPECT_EQ(circles[0].x, 200);
  EXPECT_EQ(circles[0].radius, 100);
  EXPECT_EQ(circles[2].x, 100);
  EXPECT_EQ(circles[3].x, 300);
  EXPECT_EQ(circles[3].radius, 2.5);

  // Both ends coincide, so the radius is 0 and neither outline nor handles are drawn; the four
  // earlier circles must be gone too.
  data().set_mainCircle(std::make_shared<Circle>(100, 100, 100, 100));
  layered->rebuildRect();
  EXPECT_TRUE(all<nme::gfx::DrawCircle>().empty());
}

TEST_F(RectTest, DigitisingARectangleDrawsTheDrag) {
  makeLayered();
  zoom2();
  layered->set_mouseMode({MouseMode::mmDigitizeRect});
  layered->rebuildRect();
  EXPECT_TRUE(drawn().empty());

  data().set_mainRect(std::make_shared<nme::Rectangle>(10, 20, 100, 50));
  layered->downTrans = nme::Point(5, 6);
  // The cursor is up and to the left of the press at (5, 6), so the corners have to be swapped:
  // the result starts at (1, 2) and is 4 by 4, and the stored main rectangle is not what gets
  // drawn.
  layered->digiCursor = nme::Point(1, 2);
  layered->digiInfo = View::procssRectInfo;
  layered->rebuildRect();
  const auto rects = all<nme::gfx::DrawRect>();
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].x, 1);
  EXPECT_EQ(rects[0].y, 2);
  EXPECT_EQ(rects[0].width, 4);
  EXPECT_EQ(rects[0].height, 4);
}

TEST_F(RectTest, NothingWithoutAnImage) {
  makeLayered(800, 600, 0);
  layered->rebuildRect();
  EXPECT_TRUE(drawn().empty());
}

TEST_F(LayerTest, FindClosestWithinTwoMarkerDiameters) {
  makeLayered();
  // At this zoom the tolerance is 10 image pixels and is exclusive: a point 9.99 away is found,
  // one exactly 10 away is not.
  layered->trans->setScale(2);
  const nme::Point pos(100, 100);
  struct Case {
    const char* name;
    std::vector<nme::Point> points;
    // Index of the point found, or -1 for none. Among equal distances the first index wins, as
    // with the three points 3 away.
    int expected;
  } cases[] = {
      {"empty", {}, -1},
      {"just inside", {{109.99, 100}}, 0},
      {"at the tolerance", {{110, 100}}, -1},
      {"nearest wins", {{105, 100}, {100, 102}}, 1},
      {"earliest of equals", {{103, 100}, {100, 103}, {97, 100}}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layered->findClosest(c.points, pos), c.expected) << c.name;
    // The same positions go through the text-point overload, which must choose the same index.
    TextPointList texts;
    for (const nme::Point& p : c.points) texts.push_back(TextPoint::make(p.x, p.y, "t"));
    EXPECT_EQ(layered->findClosest(texts, pos), c.expected) << c.name;
  }
}

TEST_F(LayerTest, SetSmoothSwitchesTheImageSmoothing) {
  makeLayered();
  layered->setSmooth(false);
  EXPECT_FALSE(layered->smoothing);
  // The view's flag and the bitmap's own flag are separate, and the setter has to change both.
  EXPECT_FALSE(layered->bitmap->bitmap->smoothing);
  layered->setSmooth(true);
  EXPECT_TRUE(layered->bitmap->bitmap->smoothing);
}

}  // namespace
}  // namespace pnd::testing
