// The window as the shell lays it out on the headless 800 by 600 stage,
// and again after a resize: rectangles, not pixels (the toolkit's golden
// images cover the drawing).

#include <gtest/gtest.h>

#include "tests/pnd/shell/ShellFixture.h"

namespace pnd::testing {
namespace {

TEST_F(ShellTest, WindowLayoutFollowsTheStage) {
  build(categories({"a", "b"}));
  auto view = shell->recordingView();
  struct Case {
    int width, height;
  } cases[] = {{800, 600}, {1000, 700}};
  for (auto c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " by " + std::to_string(c.height));
    if (c.width != 800) host->resize(c.width, c.height);
    const gm2d::Rect menu = shell->menuBar()->getLayout()->rect();
    const gm2d::Rect status = shell->statusBar()->getLayout()->rect();
    const gm2d::Rect left = shell->left->getLayout()->rect();
    EXPECT_EQ(menu.y, 0);
    EXPECT_EQ(menu.width, c.width);
    EXPECT_EQ(status.y + status.height, c.height);
    EXPECT_EQ(shell->statusBar()->getText(), "Load an image to start");
    // The slide bar at the left, opened to 300 units, with the browser's
    // tab first and the tool bar in its bar.
    EXPECT_EQ(left.x, 0);
    EXPECT_EQ(left.y, menu.height);
    EXPECT_EQ(left.width, 300);
    EXPECT_EQ(left.height, status.y - menu.height);
    ASSERT_EQ(shell->left->tabStrip()->tabs().size(), 2u);
    EXPECT_EQ(shell->left->tabStrip()->tabs()[0]->name, "Source");
    EXPECT_EQ(shell->left->tabStrip()->tabs()[1]->name, "Labels");
    EXPECT_EQ(shell->toolbar->parent(), shell->left.get());
    EXPECT_GT(shell->toolbar->y, shell->left->tabStrip()->y);
    EXPECT_TRUE(shell->srcView->stage());
    // The centre pane takes the rest, and the view its inner size.
    const nme::Point origin = view->localToGlobal(nme::Point(0, 0));
    EXPECT_EQ(origin.x, 300);
    EXPECT_EQ(origin.y, menu.height);
    EXPECT_EQ(view->viewWidth, c.width - 300);
    EXPECT_EQ(view->viewHeight, int(status.y - menu.height));
    EXPECT_EQ(calls().back(), "view.setSize(" + std::to_string(c.width - 300) + "," +
                                  std::to_string(int(status.y - menu.height)) + ")");
    // The navigation pane floats on the view's top-left corner.
    const nme::Point nav = shell->navPane->localToGlobal(nme::Point(0, 0));
    EXPECT_EQ(nav.x, origin.x);
    EXPECT_EQ(nav.y, origin.y);
  }
}

// A browser with more rows than fit ends at the status line: its partly
// shown last row is cut there, so the status bar reads the same under the
// browser as beside it.
TEST_F(ShellTest, TheBrowsersRowsStopAtTheStatusLine) {
  build(categories({"a"}));
  auto ds = Dataset::create(std::nullopt, std::nullopt, false);
  for (int i = 0; i < 50; ++i) {
    auto s = SourceInfo::create({.dataset = ds, .parent = ds->root, .imageName = "s" + std::to_string(i) + ".jpg"});
    ds->root->children.push_back(s);
    ds->flatSources.push_back(s);
  }
  shell->srcView->setDataset(ds);
  for (double scroll : {0.0, 20.0}) {
    SCOPED_TRACE(scroll);
    shell->srcView->setScrollY(scroll);
    host->step();
    const gm2d::Rect status = shell->statusBar()->getLayout()->rect();
    const int beside = 700;  // right of the browser, past the text
    for (int y = int(status.y) + 1; y < int(status.y + status.height); y += 4)
      for (int x : {200, 290}) EXPECT_EQ(host->pixels()->getPixel32(x, y), host->pixels()->getPixel32(beside, y)) << x << "," << y;
  }
}

TEST_F(ShellTest, WithoutCategoriesTheToolBarStandsAlone) {
  build(nullptr);
  EXPECT_TRUE(shell->left->tabStrip()->tabs().empty());
  EXPECT_EQ(shell->left->bar(), shell->toolbar);
  EXPECT_TRUE(shell->documentArea()->panes()->panes().empty());
  // A mode change with no view or label list only relayouts.
  const int layouts = shell->layoutCount();
  shell->setMode("eraser");
  EXPECT_EQ(shell->layoutCount(), layouts + 1);
  shell->updateView();
  shell->onSourceWritten(SourceInfo::create({.imageName = "A.jpg"}));
  EXPECT_EQ(shell->project, nullptr);
}

}  // namespace
}  // namespace pnd::testing
