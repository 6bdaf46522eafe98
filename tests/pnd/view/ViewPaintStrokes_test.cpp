// Polygons painted, traced from segments, digitised and touched by the
// pointer, as the user meets them: strokes and clicks through the host on
// the real view, whose polygon layer draws for real and is redrawn by the
// session's changes as the shell does it; checked in the drawn frame and in
// what is stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "pnd/geom/Seg.h"
#include "pnd/geom/Segs.h"
#include "pnd/paint/PolyPainter.h"
#include "tests/pnd/view/InputFixture.h"

namespace pnd::testing {
namespace {

const nme::KeyModifiers kShift{.shift = true};

class PaintStrokeTest : public gm2d::testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    View::allowSelect = true;
    View::showSegs = true;
    View::showDepth = false;
  }
  void TearDown() override {
    view.reset();
    session.reset();
    View::showSegs = View::invertY = false;
    FrameTest::TearDown();
  }
  // The view over a grey 800 by 600 image at zoom 1, the polygon category
  // current.
  void make(bool mirrored) {
    View::invertY = mirrored;
    view = View::create<View>(shell, inputCategories());
    shell.view = view;
    nme::Lib::current()->addChild(view);
    view->setSize(800, 600);
    std::weak_ptr<View> weak = view;
    session = std::make_shared<Project>(nullptr, nme::BitmapData::create(800, 600, false, kImageGrey),
                                        [weak](bool clear) {
                                          if (auto v = weak.lock()) {
                                            if (clear) v->clearSelection(false);
                                            v->rebuild();
                                          }
                                        });
    view->setProject(session);
    host->step();
    shell.labelInfo = view->idTable.at(1);
  }
  void dragAlong(const Points& path, nme::KeyModifiers mods = {}) {
    host->mouse("mouseDown", path.front().x, path.front().y, mods);
    for (size_t i = 1; i < path.size(); ++i) host->mouse("mouseMove", path[i].x, path[i].y, mods);
    host->mouse("mouseUp", path.back().x, path.back().y, mods);
  }
  bool grey(int x, int y) {
    host->step();
    return host->pixels()->getPixel32(x, y) == kImageGrey;
  }
  size_t polyCount() const { return session->data->polys ? session->data->polys->size() : 0; }
  // The stored polygon's extent in y.
  std::pair<double, double> ySpan(size_t i) const {
    double lo = INFINITY, hi = -INFINITY;
    for (const nme::PointRef& p : *session->data->polys->at(i)) lo = std::min(lo, p->y), hi = std::max(hi, p->y);
    return {lo, hi};
  }

  ModeShell shell;
  std::shared_ptr<View> view;
  ProjectRef session;
};

// A press with Shift in paint mode pans and paints nothing, also when Shift
// is let go before the button; a stroke released with Shift held, or after
// the mode changed under it, adds nothing and its green shape leaves the
// screen with it.
TEST_F(PaintStrokeTest, AStrokeThatEndsInAPanOrAModeChangeLeavesNothingDrawn) {
  struct Case {
    const char* name;
    std::function<void()> stroke;
    nme::Point pressedSpot;  // where the stroke's first octagon lies on screen now
  };
  const Case cases[] = {
      {"Shift-drag pans", [this] { dragAlong({{200, 200}, {230, 220}, {260, 240}}, kShift); },
       {260, 240}},
      {"released with Shift",
       [this] {
         host->mouse("mouseDown", 200, 200);
         host->mouse("mouseMove", 230, 200);
         host->mouse("mouseMove", 260, 200);
         host->mouse("mouseUp", 260, 200, kShift);
       },
       {230, 200}},
      {"Shift let go before the button",
       [this] {
         host->mouse("mouseDown", 200, 200, kShift);
         host->mouse("mouseMove", 230, 220, kShift);
         host->mouse("mouseMove", 260, 240, kShift);
         host->mouse("mouseMove", 262, 240);
         host->mouse("mouseUp", 262, 240);
       },
       {260, 240}},
      {"mode changed while held",
       [this] {
         host->mouse("mouseDown", 200, 200);
         host->mouse("mouseMove", 260, 200);
         view->setMode("select");
         host->mouse("mouseUp", 260, 200);
       },
       {230, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(false);
    view->setMode("paint");
    c.stroke();
    host->mouse("mouseMove", 700, 500);  // the brush cursor away
    EXPECT_EQ(polyCount(), 0u);
    EXPECT_TRUE(view->polyPainter->graphics.commands().empty());
    EXPECT_FALSE(view->polyPainter->onMouseUp());
    EXPECT_TRUE(grey(int(c.pressedSpot.x), int(c.pressedSpot.y)));
    // The next stroke paints as usual.
    view->setMode("paint");
    dragAlong({{400, 400}, {430, 400}, {460, 400}});
    EXPECT_EQ(polyCount(), 1u);
    EXPECT_FALSE(grey(430, 400));
    EXPECT_TRUE(view->polyPainter->graphics.commands().empty());
  }
}

// In the eraser and paint modes the mode's cursor (and, in paint mode, the
// brush's first octagon) lies right under the pointer, above the polygons:
// a Shift-click on a polygon still selects it, and adds or erases nothing.
TEST_F(PaintStrokeTest, AShiftClickUnderTheCursorSelectsThePolygonBeneath) {
  for (const char* mode : {"eraser", "paint", "digitize"}) {
    SCOPED_TRACE(mode);
    make(false);
    storePolys(*session->data, {{{100, 100}, {300, 100}, {300, 300}, {100, 300}}}, {1});
    view->rebuild();
    view->setMode(mode);
    host->mouse("mouseMove", 200, 200);  // the cursor follows the pointer
    host->mouse("mouseDown", 200, 200, kShift);
    host->mouse("mouseUp", 200, 200, kShift);
    EXPECT_EQ(view->polySelection, std::vector<bool>{true});
    EXPECT_EQ(polyCount(), 1u);
    EXPECT_EQ(session->data->polys->at(0)->size(), 4u);
    EXPECT_TRUE(session->ado->edits.empty());
    // A Shift-click beside it selects nothing.
    host->mouse("mouseMove", 500, 400);
    host->mouse("mouseDown", 500, 400, kShift);
    host->mouse("mouseUp", 500, 400, kShift);
    EXPECT_EQ(view->polySelection, std::vector<bool>{true});
  }
}

class MirroredTest : public PaintStrokeTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The stored y of a point shown at screen y (zoom 1).
  double storedY(double screenY) const { return GetParam() ? 600 - screenY : screenY; }
  void expectAround(size_t poly, double screenY, double reach) {
    const auto [lo, hi] = ySpan(poly);
    const double y = storedY(screenY);
    EXPECT_GE(lo, y - reach);
    EXPECT_LE(hi, y + reach);
  }
};

// A stroke's polygon lies under the stroke, in a mirrored view too (the
// polygon layer's y runs upwards there), through undo and redo.
TEST_P(MirroredTest, APaintedPolygonLiesUnderItsStroke) {
  make(GetParam());
  view->setMode("paint");
  dragAlong({{200, 100}, {230, 100}, {260, 100}});
  ASSERT_EQ(polyCount(), 1u);
  expectAround(0, 100, 10.5);
  EXPECT_FALSE(grey(230, 100));
  EXPECT_TRUE(grey(230, 500));
  session->ado->undo();
  EXPECT_TRUE(grey(230, 100));
  session->ado->redo();
  EXPECT_FALSE(grey(230, 100));
  EXPECT_TRUE(grey(230, 500));
}

// The segments mode takes the region under the pointer, and its candidate
// outlines are drawn over the regions they came from.
TEST_P(MirroredTest, ASegmentsPolygonLiesOverItsRegion) {
  make(GetParam());
  auto segs = std::make_shared<Segs>();
  segs->width = 800;
  segs->height = 600;
  auto seg = std::make_shared<Seg>(100, 80, 140, 120);
  std::fill(seg->mask->data(), seg->mask->data() + seg->mask->size(), uint8_t(255));
  segs->segs.push_back(seg);
  session->segs = segs;
  view->rebuild();
  view->setMode("segments");
  host->mouse("mouseDown", 120, 100);
  host->mouse("mouseUp", 120, 100);
  ASSERT_EQ(polyCount(), 1u);
  expectAround(0, 100, 20.5);
  EXPECT_TRUE(grey(120, 500));
  // Offered with Shift, the candidate (the same region) lies over it.
  session->ado->undo();
  host->mouse("mouseDown", 120, 100, kShift);
  host->mouse("mouseUp", 120, 100, kShift);
  ASSERT_TRUE(view->polyStack);
  for (const nme::Point& p : view->polyStack->at(0)) {
    EXPECT_GE(p.y, storedY(100) - 20.5);
    EXPECT_LE(p.y, storedY(100) + 20.5);
  }
  host->key(13, true);  // Enter takes it
  host->key(13, false);
  ASSERT_EQ(polyCount(), 1u);
  expectAround(0, 100, 20.5);
}

// A free polygon digitised and finished with the right button lies where it
// was clicked.
TEST_P(MirroredTest, ADigitisedPolygonLiesUnderItsClicks) {
  make(GetParam());
  view->setMode("digitize");
  for (const nme::Point& p : Points{{300, 100}, {400, 100}, {400, 160}, {300, 160}}) {
    host->mouse("mouseDown", p.x, p.y);
    host->mouse("mouseUp", p.x, p.y);
  }
  host->mouse("rightMouseDown", 300, 160);
  host->mouse("rightMouseUp", 300, 160);
  ASSERT_EQ(polyCount(), 1u);
  expectAround(0, 130, 30);
  EXPECT_FALSE(grey(350, 130));
  EXPECT_TRUE(grey(350, 470));
}

// A stored polygon's vertex is taken and dragged from where it is drawn, and
// the eraser takes the selected polygon's vertex under it.
TEST_P(MirroredTest, AStoredPolygonsVerticesAnswerThePointer) {
  make(GetParam());
  storePolys(*session->data,
             {{{300, storedY(100)}, {400, storedY(100)}, {400, storedY(160)}, {300, storedY(160)}}}, {1});
  view->rebuild();
  view->setMode("select");
  dragAlong({{400, 100}, {420, 90}, {440, 80}});
  const Polygon& poly = *session->data->polys->at(0);
  EXPECT_EQ(xy(poly)[1], (std::pair<double, double>{440, storedY(80)}));
  EXPECT_EQ(view->polySelection, std::vector<bool>{true});

  // The eraser at a selected polygon's corner removes that vertex.
  view->setMode("eraser");
  host->mouse("mouseDown", 300, 100);
  host->mouse("mouseUp", 300, 100);
  const Polygon& erased = *session->data->polys->at(0);
  ASSERT_EQ(erased.size(), 3u);
  EXPECT_EQ(xy(erased)[0], (std::pair<double, double>{440, storedY(80)}));
}

INSTANTIATE_TEST_SUITE_P(Views, MirroredTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Mirrored" : "Plain"; });

}  // namespace
}  // namespace pnd::testing

namespace pnd::testing {
namespace {

// Zoomed far in, the vertices of a stroke lie within a hundredth of an image
// pixel of each other; a ring closes only at a return to its first vertex
// closer than that on the screen too, so the stroke is drawn whole: one ring,
// and every pixel along its middle in the category's fill.
TEST_F(PaintStrokeTest, AStrokeFarZoomedInIsDrawnWhole) {
  for (int wheelSteps : {0, 25, 32, 40}) {
    SCOPED_TRACE(wheelSteps);
    make(false);
    for (int i = 0; i < wheelSteps; ++i) host->wheel(400, 300, 1);
    view->setMode("paint");
    host->mouse("mouseDown", 300, 300);
    for (int x = 301; x <= 360; ++x) host->mouse("mouseMove", x, 300);
    host->mouse("mouseUp", 360, 300);
    ASSERT_EQ(polyCount(), 1u);
    host->mouse("mouseMove", 700, 500);  // the brush cursor away
    std::vector<int> moves;
    for (const auto& child : view->polyDisplay->children())
      if (auto* s = dynamic_cast<PolySprite*>(child.get()))
        moves.push_back(int(std::count_if(s->graphics.commands().begin(), s->graphics.commands().end(),
                                          [](const auto& c) { return std::holds_alternative<nme::gfx::MoveTo>(c); })));
    EXPECT_EQ(moves, std::vector<int>{1});
    host->step();
    const uint32_t fill = host->pixels()->getPixel32(330, 300);
    EXPECT_NE(fill, kImageGrey);
    int unlike = 0;
    for (int x = 295; x <= 365; ++x) unlike += host->pixels()->getPixel32(x, 300) != fill;
    EXPECT_EQ(unlike, 0);
  }
}

}  // namespace
}  // namespace pnd::testing
