// The polygon layer: what each kind of polygon draws, the selection, the
// stacking order, bad labels, candidates, and the display switches.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/gm2d/TextLabel.h"
#include "platform/nme/Event.h"
#include "platform/nme/PixelFormat.h"
#include "tests/platform/nme/RenderTestSupport.h"
#include "tests/pnd/view/PolyFixture.h"
#include "tests/support/TraceCapture.h"

namespace pnd::testing {
namespace {

using Strings = std::vector<std::string>;


// The vertex order matters for the up stick, which prolongs the closing edge past the first
// vertex: from (10, 10) to (0, 0) and on to (-10, -10).
const Pts kTriangle{{0, 0}, {10, 0}, {10, 10}};
// The first edge gives the box's direction. The stick starts at the centre (5, 2.5) and runs one
// edge length of 10 along it, to (15, 2.5).
const Pts kBox4{{0, 0}, {10, 0}, {10, 5}, {0, 5}};

// The table fills this struct by position, so reordering the members, above all the three
// neighbouring bools, would change the meaning of the rows without a compile error.
struct DrawCase {
  const char* name;
  int category;
  Pts vertices;
  bool selected, solid, upStick;
  // The complete command list in drawing order: "line" takes width and colour, "fill" colour and
  // alpha, "M" and "L" a point, "C" a centre and radius. An extra, missing or reordered command
  // fails the case.
  Strings expected;
};

// A closed ring ends with a line back to its start. The box fills below leave that fourth side
// out. This constant must stay above kDrawCases, whose initialiser copies it, because globals in
// one file are initialised from top to bottom.
const Strings kTriangleRing{"M 0 0", "L 10 0", "L 10 10", "L 0 0"};
// Concatenates the parts in the order given, so a row can put kTriangleRing between its own pen
// and fill commands, once for the body and again for the selection.
Strings join(std::initializer_list<Strings> parts) {
  Strings out;
  for (const Strings& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Plain outlines are 4.95 wide at zoom 1. A selected polygon gets its own outline at double width,
// 9.9, then a yellow one of 4.95 on top, so its category colour still shows at both sides, and
// finally a handle of radius 5 per vertex. With solid off, the category fill is still begun but
// with alpha 0, whereas the yellow fill is left out. The two closing rows put the closing distance
// between 0.005, which ends a ring and lets the next vertex start another, and 0.011, which does
// not.
const DrawCase kDrawCases[] = {
    {"filled polygon", kPoly, kTriangle, false, true, false,
     join({{"line 4.95 ff0000", "fill ff0000 0.7"}, kTriangleRing, {"end"}})},
    {"solid off fills with alpha 0", kPoly, kTriangle, false, false, false,
     join({{"line 4.95 ff0000", "fill ff0000 0"}, kTriangleRing, {"end"}})},
    {"category alpha 0: no fill", kClearPoly, kTriangle, false, true, false,
     join({{"line 4.95 00ffff"}, kTriangleRing, {"end"}})},
    {"ring back at its start: a second ring in the same fill", kPoly,
     {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0.005}, {3, 3}, {6, 3}, {6, 6}, {3, 6}}, false, true, false,
     {"line 4.95 ff0000", "fill ff0000 0.7", "M 0 0", "L 10 0", "L 10 10", "L 0 10", "L 0 0.005", "M 3 3", "L 6 3",
      "L 6 6", "L 3 6", "L 3 3", "end"}},
    {"vertex just outside the closing distance keeps the ring", kPoly, {{0, 0}, {10, 0}, {0, 0.011}, {5, 5}}, false,
     true, false,
     {"line 4.95 ff0000", "fill ff0000 0.7", "M 0 0", "L 10 0", "L 0 0.011", "L 5 5", "L 0 0", "end"}},
    {"box: three sides, whole fill, direction stick", kBox, kBox4, false, true, false,
     {"line 4.95 00ff00", "fill 00ff00 0.35", "M 0 0", "L 10 0", "L 10 5", "L 0 5", "end", "M 5 2.5", "L 15 2.5"}},
    {"box of two vertices: no stick", kBox, {{10, 5}, {0, 0}}, false, true, false,
     {"line 4.95 00ff00", "fill 00ff00 0.35", "M 0 0", "L 10 0", "L 10 5", "L 0 5", "end"}},
    {"segment with end ticks", kTickSeg, {{0, 0}, {10, 0}}, false, true, false,
     {"line 4.95 0000ff", "M 0 0", "L 10 0", "M 0 2", "L 0 -2", "M 10 2", "L 10 -2"}},
    {"segment of three vertices: open polyline", kTickSeg, {{0, 0}, {10, 0}, {10, 10}}, false, true, false,
     {"line 4.95 0000ff", "M 0 0", "L 10 0", "L 10 10"}},
    {"tick length 0: plain segment", kZeroTickSeg, {{0, 0}, {10, 0}}, false, true, false,
     {"line 4.95 804000", "M 0 0", "L 10 0"}},
    {"other export: plain segment", kPlainSeg, {{0, 0}, {10, 0}}, false, true, false,
     {"line 4.95 408000", "M 0 0", "L 10 0"}},
    {"coincident ends: plain segment", kTickSeg, {{4, 4}, {4, 4}}, false, true, false,
     {"line 4.95 0000ff", "M 4 4", "L 4 4"}},
    {"up stick continues the last edge", kQuad, kTriangle, false, true, true,
     join({{"line 4.95 ff00ff", "fill ff00ff 0.14"}, kTriangleRing, {"end", "M 0 0", "L -10 -10"}})},
    {"no up stick for LabelPoly", kPoly, kTriangle, false, true, true,
     join({{"line 4.95 ff0000", "fill ff0000 0.7"}, kTriangleRing, {"end"}})},
    {"no up stick for boxes", kBox, kBox4, false, true, true,
     {"line 4.95 00ff00", "fill 00ff00 0.35", "M 0 0", "L 10 0", "L 10 5", "L 0 5", "end", "M 5 2.5", "L 15 2.5"}},
    {"selected polygon", kPoly, kTriangle, true, true, false,
     join({{"line 9.9 ff0000", "fill ff0000 0.7"}, kTriangleRing, {"end", "line 4.95 ffff00", "fill ffff00 0.2"},
           kTriangleRing, {"line 1.25 000000", "fill ffff00 1", "C 0 0 5", "C 10 0 5", "C 10 10 5"}})},
    {"selected, solid off: no yellow fill", kPoly, kTriangle, true, false, false,
     join({{"line 9.9 ff0000", "fill ff0000 0"}, kTriangleRing, {"end", "line 4.95 ffff00"}, kTriangleRing,
           {"line 1.25 000000", "fill ffff00 1", "C 0 0 5", "C 10 0 5", "C 10 10 5"}})},
    {"selected with up stick: a handle at its end", kQuad, kTriangle, true, true, true,
     join({{"line 9.9 ff00ff", "fill ff00ff 0.14"}, kTriangleRing,
           {"end", "M 0 0", "L -10 -10", "line 4.95 ffff00", "fill ffff00 0.2"}, kTriangleRing,
           {"line 1.25 000000", "fill ffff00 1", "C 0 0 5", "C 10 0 5", "C 10 10 5", "C -10 -10 5"}})},
    {"selected box with up stick: the handle but no stick", kBox, kBox4, true, false, true,
     {"line 9.9 00ff00", "fill 00ff00 0", "M 0 0", "L 10 0", "L 10 5", "L 0 5", "end", "M 5 2.5", "L 15 2.5",
      "line 4.95 ffff00", "M 0 0", "L 10 0", "L 10 5", "L 0 5", "L 0 0", "line 1.25 000000", "fill ffff00 1",
      "C 0 0 5", "C 10 0 5", "C 10 5 5", "C 0 5 5", "C 0 -5 5"}},
};

// PolyLayerTest already serves as a gtest fixture for the TEST_F cases, so only the parameter
// interface is added. Deriving from TestWithParam as well would bring in a second Test base.
class PolyDrawTest : public PolyLayerTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(PolyDrawTest, RecordsTheCommandsOfItsKind) {
  const DrawCase& c = GetParam();
  makeLayered();
  // The widths and radii in the table hold for zoom 1 only, so another scale stops the test here
  // instead of failing every command list.
  ASSERT_DOUBLE_EQ(layered->trans->scale, 1.0);
  setPolys({c.vertices}, IntList{c.category});
  if (c.selected) layered->polySelection = {true};
  // The switches are set as plain fields, and the one rebuildPolys call below draws them all
  // together. The setters would redraw by themselves on a change.
  layered->solidPoly = c.solid;
  layered->showUpStick = c.upStick;
  layered->rebuildPolys();
  const auto shown = sprites();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->polyId, 0);
  EXPECT_EQ(shown[0]->type, c.category);
  EXPECT_EQ(shown[0]->name, "SelectedPoly(0)");
  EXPECT_EQ(describe(shown[0]->graphics), c.expected);
  // Each polygon draws into its own sprite. The container holds the sprites and must have no
  // drawing of its own.
  EXPECT_TRUE(layered->polyDisplay->graphics.empty());
}

// gtest accepts only letters, digits and underscores in these names and needs them unique. "filled
// polygon" becomes "filled_polygon", so two rows whose names differ only in punctuation would
// clash. The cast is there because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Kinds, PolyDrawTest, ::testing::ValuesIn(kDrawCases), [](const auto& info) {
  std::string name = info.param.name;
  std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); },
                  '_');
  return name;
});

// Sizes stay on screen: at zoom 2 every width and radius is halved.
TEST_F(PolyLayerTest, WidthsAndHandlesFollowTheZoom) {
  // The fit gives zoom 2: 800 / 400 and 600 / 300 agree.
  makeLayered(800, 600, 400, 300);
  ASSERT_DOUBLE_EQ(layered->trans->scale, 2.0);
  layered->polyOutlineSize = 6;
  setPolys({kTriangle}, IntList{kPoly});
  layered->polySelection = {true};
  layered->rebuildPolys();
  const Strings drawn = describe(sprites().at(0)->graphics);
  EXPECT_EQ(drawn.front(), "line 9.9 ff0000");  // 2 · 2.5 · 0.33 · 6
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), "line 0.625 000000"), drawn.end());
  // Only the radius shrinks, from 5 to 2.5. The centre stays in image coordinates, since the zoom
  // is applied to the sprite's drawing as a whole.
  EXPECT_EQ(drawn.back(), "C 10 10 2.5");
}

// Sprite ids are polygon indices listed from bottom to top. Unselected polygons are sorted by
// type: index 4 has type 0, indices 1 and 3 type 1, indices 0 and 2 type 3.
TEST_F(PolyLayerTest, HigherCategoriesLieAboveAndTheSelectionAboveAll) {
  makeLayered();
  // List order: type 3, type 1, type 3, type 1 (selected), type 0.
  setPolys({kTriangle, kBox4, kTriangle, kBox4, kTriangle}, IntList{3, 1, 3, 1, 0});
  layered->rebuildPolys();
  EXPECT_EQ(spriteIds(), (std::vector<int>{4, 1, 3, 0, 2}));  // equal types keep list order
  layered->polySelection = {false, false, false, true};
  layered->rebuildPolys();
  EXPECT_EQ(spriteIds(), (std::vector<int>{4, 1, 0, 2, 3}));
  // Indices 0 and 3 have types 3 and 1, yet 0 lies below 3, so the category plays no part among
  // selected polygons. The selection list is shorter than the polygon list, and index 4 without an
  // entry counts as unselected.
  layered->polySelection = {true, false, false, true};  // several: in list order
  layered->rebuildPolys();
  EXPECT_EQ(spriteIds(), (std::vector<int>{4, 1, 2, 0, 3}));
  for (const auto& s : sprites()) EXPECT_EQ(s->name, "SelectedPoly(" + std::to_string(s->polyId) + ")");
}

TEST_F(PolyLayerTest, BadPolygonsAreSkippedWithATraceLine) {
  makeLayered();
  // Index 0 has a type one past the last category, index 1 a negative one, index 2 a valid type
  // but no vertices. Index 3 is good, and indices 4 and 5 have no entry in the type list.
  setPolys({kTriangle, kTriangle, {}, kTriangle, kTriangle, kTriangle}, IntList{kCategoryCount, -1, kQuad, 2});
  testsupport::TraceCapture trace;
  layered->rebuildPolys();
  // A missing type reads as 0; the empty polygon, the type past the
  // categories and the negative one are skipped.
  EXPECT_EQ(spriteIds(), (std::vector<int>{4, 5, 3}));
  // The message carries the polygon's type and not its index, which is why the empty polygon at
  // index 2 is reported with kQuad. The lines follow list order.
  EXPECT_EQ(trace.messages(), (Strings{"Skip bad poly:" + std::to_string(kCategoryCount), "Skip bad poly:-1",
                                       "Skip bad poly:" + std::to_string(kQuad)}));
  // No type list at all: every polygon reads as type 0.
  data().polyTypes = nullptr;
  layered->rebuildPolys();
  // Indices 0 and 1 were skipped only for their types and now draw. Index 2 stays out because it
  // is still empty.
  EXPECT_EQ(spriteIds(), (std::vector<int>{0, 1, 3, 4, 5}));
}

TEST_F(PolyLayerTest, NothingWithoutAnImageButTheCandidates) {
  makeLayered(800, 600, 0, 0);
  layered->polyStack = std::vector<Pts>{kTriangle};
  layered->rebuildPolys();
  // The one child is the sprite of the candidates. It is no PolySprite, so sprites() leaves it
  // out.
  ASSERT_EQ(layered->polyDisplay->numChildren(), 1);
  EXPECT_TRUE(sprites().empty());

  // A session whose image is missing draws no polygon either.
  session = std::make_shared<Project>(nullptr, nullptr);
  layered->project = session;
  setPolys({kTriangle}, IntList{0});
  layered->rebuildPolys();
  EXPECT_TRUE(sprites().empty());
  // The candidate stack is still set from above, so its sprite remains the only child.
  EXPECT_EQ(layered->polyDisplay->numChildren(), 1);
}

TEST_F(PolyLayerTest, CandidatesOnTopTheCurrentOneLast) {
  makeLayered();
  setPolys({kBox4}, IntList{0});
  const Pts a{{0, 0}, {4, 0}, {4, 4}}, b{{10, 10}, {12, 10}, {12, 12}}, c{{20, 20}, {22, 22}};
  layered->polyStack = std::vector<Pts>{a, b, c};
  // The position counts from 0, so b is the current candidate and must be drawn after a and c.
  layered->polyStackPos = 1;
  layered->rebuildPolys();
  ASSERT_EQ(layered->polyDisplay->numChildren(), 2);
  auto top = std::dynamic_pointer_cast<nme::Sprite>(layered->polyDisplay->getChildAt(1));
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<PolySprite>(top), nullptr);
  // Builds the expected commands for one pass over a candidate, always closed back to the first
  // point. The two-point c therefore runs from (20, 20) to (22, 22) and back.
  auto outline = [](const std::string& line, const Pts& p) {
    Strings s{line, "M " + num(p[0].x) + " " + num(p[0].y)};
    for (size_t i = 1; i < p.size(); ++i) s.push_back("L " + num(p[i].x) + " " + num(p[i].y));
    s.push_back("L " + num(p[0].x) + " " + num(p[0].y));
    return s;
  };
  // Each candidate is drawn twice, first in black at three times the width. With 14.85 under 4.95,
  // a black border of 4.95 remains on both sides of the coloured line.
  EXPECT_EQ(describe(top->graphics),
            join({outline("line 14.85 000000", a), outline("line 4.95 bb0000", a), outline("line 14.85 000000", c),
                  outline("line 4.95 bb0000", c), outline("line 14.85 000000", b), outline("line 4.95 ffff00", b)}));

  layered->polyStack->clear();  // an empty stack draws nothing
  layered->rebuildPolys();
  EXPECT_EQ(layered->polyDisplay->numChildren(), 1);
}

TEST_F(PolyLayerTest, SwitchesRedrawOnlyOnAChange) {
  makeLayered();
  setPolys({kTriangle}, IntList{0});
  layered->rebuildPolys();
  // A rebuild replaces the sprites, so comparing the sprite with this one tells whether a switch
  // caused a redraw.
  auto before = sprites().at(0);
  layered->setSolidPoly(true);
  layered->setShowUp(false);
  EXPECT_EQ(sprites().at(0), before);  // the same sprite: nothing redrawn

  layered->setSolidPoly(false);
  EXPECT_FALSE(layered->solidPoly);
  ASSERT_NE(sprites().at(0), before);
  // Entry 0 is the pen and entry 1 the fill. Its alpha of 0 shows that the new sprite was drawn
  // with the switch already changed.
  EXPECT_EQ(describe(sprites().at(0)->graphics)[1], "fill ff0000 0");
  before = sprites().at(0);
  layered->setShowUp(true);
  EXPECT_TRUE(layered->showUpStick);
  EXPECT_NE(sprites().at(0), before);
}

TEST_F(PolyLayerTest, LabelsNameTheCategoryAndLeaveThePressToThePolygon) {
  // The flag is static and so applies to the class, not to one view.
  View::showLabels = true;
  makeLayered();
  setPolys({{{100, 100}, {300, 100}, {300, 200}, {100, 200}}}, IntList{kPoly});
  // The body is now filled with alpha 0, so the presses below test that a polygon can be hit where
  // nothing of it is visible.
  layered->solidPoly = false;
  layered->rebuildPolys();
  auto sprite = sprites().at(0);
  ASSERT_EQ(sprite->numChildren(), 1);
  auto label = std::dynamic_pointer_cast<gm2d::TextLabel>(sprite->getChildAt(0));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->getText(), "cell");
  EXPECT_EQ(label->x, 100);
  EXPECT_EQ(label->y, 100);
  EXPECT_EQ(label->field()->defaultTextFormat().size, 25.0);  // 5 · h at zoom 1, skin scale 1
  EXPECT_EQ(label->field()->defaultTextFormat().color, 0xff0000u);

  // Presses on the transparent body and on the text both hit the sprite.
  EXPECT_EQ(pressedPolyId(*host, *layered, 200, 170), 0);
  // This point is 6 pixels right of and below the label's corner. The label is a child of the
  // sprite, and a press on it must still lead to polygon 0.
  EXPECT_EQ(pressedPolyId(*host, *layered, 106, 106), 0);
}

// Zoomed far in, the category name's font size truncates to 0.
TEST_F(PolyLayerTest, LabelsAtHighZoomStillDraw) {
  View::showLabels = true;
  makeLayered(800, 600, 8, 6);
  ASSERT_DOUBLE_EQ(layered->trans->scale, 100.0);
  setPolys({{{1, 1}, {5, 1}, {5, 4}}}, IntList{kPoly});
  layered->rebuildPolys();
  auto label = std::dynamic_pointer_cast<gm2d::TextLabel>(sprites().at(0)->getChildAt(0));
  ASSERT_NE(label, nullptr);
  // The size of 25 at zoom 1 becomes 25 / 100 = 0.25 here, which truncates to 0. Drawing a frame
  // with such a font must not fail.
  EXPECT_EQ(label->field()->defaultTextFormat().size, 0.0);
  EXPECT_TRUE(host->step());
  EXPECT_TRUE(failures.handled.empty());
  EXPECT_GT((framePixel(300, 150) >> 16) & 0xFF, 0xC8u);  // the fill
}

// --- frames ------------------------------------------------------------------------

// A 40 by 30 image in the 800 by 600 view: zoom 20, so lines keep 4.95
// screen pixels while a polygon of 10 image pixels spans 200.
class PolyFrameTest : public PolyLayerTest {
 protected:
  // The base SetUp has to run first, as makeLayered builds on the fixture it prepares.
  void SetUp() override {
    PolyLayerTest::SetUp();
    makeLayered(800, 600, 40, 30);
  }
  // The rebuild only records the commands. The step draws the frame whose pixels the tests then
  // read.
  void drawFrame() {
    layered->rebuildPolys();
    host->step();
  }
};

// Repeating (5, 5) closes the outer ring, and the next vertex starts the inner one. Both rings run
// in the same direction, so the hole depends on even-odd filling; a nonzero rule would fill it. On
// screen the rings span 100 to 300 and 170 to 230.
TEST_F(PolyFrameTest, InnerRingIsAHole) {
  setPolys({{{5, 5}, {15, 5}, {15, 15}, {5, 15}, {5, 5}, {8.5, 8.5}, {11.5, 8.5}, {11.5, 11.5}, {8.5, 11.5}}},
           IntList{kPoly});
  drawFrame();
  EXPECT_EQ(framePixel(200, 200), kImageGrey);  // inside the hole
  const uint32_t filled = framePixel(135, 135);  // red at 0.7 over grey
  EXPECT_GT((filled >> 16) & 0xFF, 0xC8u);
  EXPECT_LT((filled >> 8) & 0xFF, 0x30u);
  EXPECT_EQ(framePixel(60, 60), kImageGrey);  // outside
  nme::testing::expectMatchesGoldenIn(VIEW_GOLDEN_DIR, *host->pixels(), "poly_hole");
}

TEST_F(PolyFrameTest, SelectedAndPlainPolygons) {
  setPolys({{{25, 8}, {35, 8}, {35, 14}}, {{22, 18}, {38, 18}, {30, 28}}}, IntList{kQuad, kPoly});
  // Only index 0 is selected. The second polygon has no entry, and as a LabelPoly it gets no up
  // stick either.
  layered->polySelection = {true};
  layered->showUpStick = true;
  drawFrame();
  EXPECT_EQ(framePixel(700, 160) & 0xFFFFFF, 0xFFFF00u);  // the handle on (35, 8)
  // The stick adds the closing edge to the first vertex: (25, 8) + (25 - 35, 8 - 14) = (15, 2),
  // which zoom 20 puts at (300, 40).
  EXPECT_EQ(framePixel(300, 40) & 0xFFFFFF, 0xFFFF00u);   // the up stick's end handle at (15, 2)
  nme::testing::expectMatchesGoldenIn(VIEW_GOLDEN_DIR, *host->pixels(), "poly_selected_and_plain");
}

// --- the instance layer ------------------------------------------------------------

TEST_F(PolyLayerTest, InstanceMapIsMadeOncePerImageAndStaysTransparent) {
  makeLayered(800, 600, 640, 480);
  layered->setShowInstanceMap(true);
  ASSERT_TRUE(layered->showInstanceMap);
  EXPECT_TRUE(layered->instanceBitmap->visible);
  // Holding on to the first map lets the later checks tell whether the view still uses the same
  // one.
  const nme::BitmapDataRef made = layered->instanceMap;
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->width(), 640);
  EXPECT_EQ(made->height(), 480);
  EXPECT_EQ(made->format(), nme::pfAlpha);
  EXPECT_EQ(layered->instanceBitmap->bitmapData, made);

  auto points = std::make_shared<PointList>(PointList{nme::Point::make(10, 10), nme::Point::make(600, 400)});
  data().points = points;
  // The layer is already on, so this is a repeated call, now with points present. It must neither
  // make a new map nor paint the points into the old one.
  layered->setShowInstanceMap(true);
  EXPECT_EQ(layered->instanceMap, made);  // the second showing makes none
  for (auto [x, y] : {std::pair{10, 10}, std::pair{600, 400}, std::pair{0, 0}})
    EXPECT_EQ(made->getPixel32(x, y) >> 24, 0u);

  layered->setShowInstanceMap(false);
  EXPECT_FALSE(layered->showInstanceMap);
  EXPECT_FALSE(layered->instanceBitmap->visible);
  EXPECT_EQ(layered->instanceMap, made);  // kept while the image is open

  // Binding another image disposes of it.
  layered->setProject(imageProject(100, 100));
  // The view lets go of its map because the old one has the size of the previous image, 640 by
  // 480, and the new image is 100 by 100.
  EXPECT_EQ(layered->instanceMap, nullptr);
  EXPECT_FALSE(layered->instanceBitmap->visible);
}

TEST_F(PolyLayerTest, InstanceMapNeedsAnImage) {
  makeLayered(800, 600, 0, 0);
  layered->setShowInstanceMap(true);
  // Without an image to take the size from, the request is refused as a whole: the flag stays
  // false, so it never claims a layer that is not there.
  EXPECT_FALSE(layered->showInstanceMap);
  EXPECT_FALSE(layered->instanceBitmap->visible);
  EXPECT_EQ(layered->instanceMap, nullptr);
}

}  // namespace
}  // namespace pnd::testing
