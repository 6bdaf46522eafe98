// The application frame: two-phase construction, the layout of its parts,
// the slide bar, panes and the current screen.

#include <gtest/gtest.h>

#include "tests/platform/gm2d/FrameFixture.h"

namespace gm2d::testing {
namespace {

// Records what a subclass sees while the frame builds it.
class ProbeShell : public FakeCorvane {
 public:
  using FakeCorvane::FakeCorvane;
  bool onStageWhileBuilding = false;
  std::vector<std::string> events;
  nme::ListenerHandle a, b;
  void init() override {
    onStageWhileBuilding = stage() != nullptr;
    FakeCorvane::init();
    a = addEventListener(nme::Event::ADDED_TO_STAGE, [this](nme::Event& e) {
      events.push_back(std::string(e.type) + (e.bubbles ? " bubbles" : "") + (isBuilt() ? "" : " early"));
    });
    b = addEventListener(nme::Event::ADDED, [this](nme::Event& e) { events.push_back(e.type); });
  }
};

TEST_F(FrameTest, TwoPhaseConstructionReachesTheSubclassWhileItBuilds) {
  FakeCorvane::configure();
  auto app = create<ProbeShell>(true);
  // The skin factory first, then the application's own hooks, never the base's.
  ASSERT_FALSE(FakeShell::built.empty());
  EXPECT_EQ(FakeShell::built.front(), "createSkin");
  for (auto& h : FakeShell::built) EXPECT_TRUE(h == "createSkin" || h == "showLabelView" || h.rfind("app:", 0) == 0) << h;
  EXPECT_NE(std::find(FakeShell::built.begin(), FakeShell::built.end(), "app:createAppMenus"), FakeShell::built.end());
  EXPECT_TRUE(app->onStageWhileBuilding);
  EXPECT_EQ(app->events, (std::vector<std::string>{"addedToStage", "added"}));
  // The hook answering true added its tool; the "ToolButton" sets reach it.
  ASSERT_EQ(app->tools.size(), 7u);
  EXPECT_EQ(app->tools[2]->name, "square");
  auto a = app->tools[2]->currentAttribs();
  EXPECT_EQ(a.minSize, (Size{32, 32}));
  Size best = app->tools[2]->getLayout()->getBestSize();
  EXPECT_EQ(best, (Size{32, 32}));
}

TEST_F(FrameTest, CreateWithoutAWindowBuildsOffStageWithoutEvents) {
  host.reset();
  auto app = create<ProbeShell>(false);
  EXPECT_FALSE(app->onStageWhileBuilding);
  EXPECT_TRUE(app->isBuilt());
  EXPECT_TRUE(app->events.empty());
}

TEST_F(FrameTest, LaysOutMenuStatusSlideBarAndCentrePane) {
  auto app = create<FakeShell>(true, "Corvane Title");
  const double W = 800, H = 600;
  auto menu = app->menuBar()->getLayout()->rect();
  EXPECT_EQ(menu.y, 0);
  EXPECT_EQ(menu.width, W);
  auto status = app->statusBar()->getLayout()->rect();
  EXPECT_EQ(status.y + status.height, H);
  EXPECT_EQ(app->statusBar()->getText(), "Corvane Title");
  auto left = app->slideBar()->getLayout()->rect();
  EXPECT_EQ(left.x, 0);
  EXPECT_EQ(left.y, menu.height);
  EXPECT_EQ(left.width, 300);
  EXPECT_EQ(left.height, status.y - menu.height);
  // The tabs, then the tool bar in the bar area, then the browser pane.
  EXPECT_TRUE(app->slideBar()->tabStrip()->visible);
  ASSERT_EQ(app->slideBar()->tabStrip()->tabs().size(), 2u);
  EXPECT_EQ(app->slideBar()->tabStrip()->tabs()[0]->name, "Source");
  EXPECT_EQ(app->slideBar()->bar(), app->toolbar);
  EXPECT_GT(app->toolbar->y, app->slideBar()->tabStrip()->y);
  EXPECT_EQ(app->toolbar->parent(), app->slideBar().get());
  EXPECT_TRUE(app->sourceView->stage());
  EXPECT_FALSE(app->labelView->stage());
  // The centre pane fills the rest; its callback had the rectangle.
  ASSERT_GE(app->centreRects.size(), 4u);
  auto n = app->centreRects.size();
  EXPECT_EQ(app->centreRects[n - 2], W - 300);
  EXPECT_EQ(app->centreRects[n - 1], status.y - menu.height);
  EXPECT_EQ(app->view->width, 500);
  nme::Point origin = corner(*app->view);
  EXPECT_EQ(origin.x, 300);
  EXPECT_EQ(origin.y, menu.height);
  // A child placed at the view's corner sits on it.
  EXPECT_EQ(corner(*app->navPane).x, origin.x);
  EXPECT_EQ(corner(*app->navPane).y, origin.y);
  // Later status texts replace the title.
  app->setStatus("Load an image to start");
  EXPECT_EQ(app->statusBar()->getText(), "Load an image to start");
}

TEST_F(FrameTest, AResizeGivesOneRelayoutAndOneFrame) {
  auto app = create<FakeShell>(true);
  host->step();
  while (host->step()) {
  }
  int layouts = app->layoutCount(), frames = host->frameCount();
  host->resize(1000, 700);
  EXPECT_EQ(app->layoutCount(), layouts + 1);
  EXPECT_TRUE(host->step());
  EXPECT_FALSE(host->step());
  EXPECT_EQ(host->frameCount(), frames + 1);
  EXPECT_EQ(app->view->width, 700);
  EXPECT_EQ(app->statusBar()->getLayout()->rect().y + app->statusBar()->getLayout()->rect().height, 700);
  // invalidate: a relayout now and one frame later.
  app->invalidate();
  EXPECT_EQ(app->layoutCount(), layouts + 2);
  EXPECT_TRUE(host->step());
  EXPECT_FALSE(host->step());
}

TEST_F(FrameTest, GripDragClampsTheWidthAndTheCentreShrinks) {
  auto app = create<FakeShell>(true);
  const double gy = corner(*app->slideBar()->grip()).y + 100;
  // Each drag starts where the last one left the grip.
  struct Case {
    double dx;
  } cases[] = {{-100}, {-1000}, {+1000}, {-250}};
  for (auto& c : cases) {
    double startW = app->slideBar()->slideWidth();
    nme::Point now = corner(*app->slideBar()->grip());
    host->mouse("mouseDown", now.x + 2, gy);
    host->mouse("mouseMove", now.x + 2 + c.dx / 2, gy);
    host->mouse("mouseMove", now.x + 2 + c.dx, gy);
    host->mouse("mouseUp", now.x + 2 + c.dx, gy);
    double expected = std::clamp(startW + c.dx, 20.0, 600.0);
    EXPECT_EQ(app->slideBar()->slideWidth(), expected) << c.dx;
    EXPECT_EQ(corner(*app->view).x, expected) << "the centre starts right of the bar";
    EXPECT_EQ(app->view->width, 800 - expected);
  }
}

TEST_F(FrameTest, TabsSwitchPanesAndAKeptPaneComesBack) {
  auto app = create<FakeShell>(true);
  auto left = app->slideBar();
  click(corner(*left->tabStrip()->tabs()[1]).x + 5, corner(*left->tabStrip()->tabs()[1]).y + 5);
  EXPECT_TRUE(app->labelView->stage());
  EXPECT_FALSE(app->sourceView->stage());
  click(corner(*left->tabStrip()->tabs()[0]).x + 5, corner(*left->tabStrip()->tabs()[0]).y + 5);
  EXPECT_TRUE(app->sourceView->stage());

  // The browser's pane (DONT_DESTROY) survives removal and shows again.
  EXPECT_TRUE(left->removeDockable(app->sourcePane));
  EXPECT_FALSE(app->sourcePane->isDestroyed());
  EXPECT_TRUE(app->labelView->stage());
  left->addDockable(app->sourcePane, DOCK_OVER);
  left->showPane(1);
  EXPECT_TRUE(app->sourceView->stage());
  EXPECT_EQ(app->sourceView->widgetWidth(), 300 - Skin::getSkin().toPixels(6));

  // An ordinary pane is destroyed and cannot be docked again.
  EXPECT_TRUE(left->removeDockable(app->labelPane));
  EXPECT_TRUE(app->labelPane->isDestroyed());
  EXPECT_EQ(app->labelPane->displayObject(), nullptr);
  EXPECT_THROW(left->addDockable(app->labelPane, DOCK_OVER), std::invalid_argument);
}

TEST_F(FrameTest, AShellWithoutCategoriesHasBarsAndNoCentrePane) {
  auto app = create<FakeShell>(false);
  EXPECT_EQ(app->view, nullptr);
  EXPECT_TRUE(app->documentArea()->panes()->panes().empty());
  EXPECT_FALSE(app->slideBar()->tabStrip()->visible);
  EXPECT_EQ(app->slideBar()->bar(), app->toolbar);
  EXPECT_EQ(app->menuBar()->menus().size(), 3u);  // File, Edit, View
}

}  // namespace
}  // namespace gm2d::testing
