// Polygons painted, traced from segments, digitised and touched by the
// pointer, as the user meets them: strokes and clicks through the host on
// the real view, whose polygon layer draws for real and is redrawn by the
// session's changes as the shell does it; checked in the drawn frame and in
// what is stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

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

// A press with Shift in paint mode starts a stroke (a pan follows); released
// with Shift held, or after the mode changed under it, the stroke adds
// nothing and its green shape leaves the screen with it.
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

}  // namespace
}  // namespace pnd::testing
