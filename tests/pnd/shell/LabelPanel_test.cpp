// The label category panel as a user meets it in the shell's slide bar:
// more categories than fit, and names longer than the bar is wide.

#include <gtest/gtest.h>

#include "platform/gm2d/TabStrip.h"
#include "tests/pnd/shell/ShellFixture.h"

namespace pnd::testing {
namespace {

class LabelPanelTest : public ShellTest {
 protected:
  // Thirty categories, every third with a name wider than the slide bar.
  void buildWithManyCategories() {
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i)
      names.push_back(i % 3 == 0 ? "A category with a long name, number " + std::to_string(i) + ", that goes on"
                                 : "c" + std::to_string(i));
    build(categories(names));
    const auto& tabs = shell->left->tabStrip()->tabs();
    ASSERT_EQ(tabs.size(), 2u);
    const nme::Point tab = tabs[1]->localToGlobal(nme::Point(4, 4));
    click(tab.x, tab.y);
    host->step();
  }
  std::string current() const { return shell->labelInfo ? shell->labelInfo->name : "none"; }
};

// The list scrolls inside the panel: the status line reads the same under
// the panel as beside it, before and after a scroll.
TEST_F(LabelPanelTest, ManyCategoriesStopAtTheStatusLine) {
  buildWithManyCategories();
  const gm2d::Rect status = shell->statusBar()->getLayout()->rect();
  for (double scroll : {0, 1}) {
    SCOPED_TRACE(scroll);
    if (scroll) host->wheel(150, 300, -10);
    host->stage()->invalidate();
    host->step();
    const int beside = 700;  // right of the status text
    int differing = 0;
    for (int y = int(status.y) + 1; y < int(status.y + status.height); y += 3)
      for (int x : {150, 290}) differing += host->pixels()->getPixel32(x, y) != host->pixels()->getPixel32(beside, y);
    EXPECT_EQ(differing, 0);
  }
}

// The wheel brings the last categories into view, a click chooses the one
// under the pointer, and the rows are as wide as the bar: a click on a long
// name's far end chooses it.
TEST_F(LabelPanelTest, TheLastCategoriesAreReachedByTheWheel) {
  buildWithManyCategories();
  EXPECT_EQ(current(), "A category with a long name, number 0, that goes on");
  const gm2d::Rect status = shell->statusBar()->getLayout()->rect();
  for (int i = 0; i < 20; ++i) host->wheel(150, 300, -3);
  host->step();
  // The last row sits just above the status line.
  click(60, status.y - 8);
  EXPECT_EQ(current(), "c29");
  click(280, status.y - 8 - 2 * 32);
  EXPECT_EQ(current(), "A category with a long name, number 27, that goes on");
  EXPECT_EQ(shell->statusBar()->getText(), "Load an image to start");
}

}  // namespace
}  // namespace pnd::testing
