// The shell's one progress dialog.

#include <gtest/gtest.h>

#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/MessageBox.h"
#include "tests/pnd/shell/ShellFixture.h"

namespace pnd::testing {
namespace {

using gm2d::testing::currentButtons;
using gm2d::testing::currentRows;
using gm2d::testing::currentTitle;

// A second createProgress replaces the first dialog instead of stacking on it, so one dialog
// remains, under the later title.
TEST_F(ShellTest, OneProgressDialogAtATime) {
  build(categories({"a"}));
  shell->createProgress("Reading Dataset", nullptr);
  shell->createProgress("Backup", nullptr);
  ASSERT_EQ(gm2d::dialogStack().size(), 1u);
  EXPECT_EQ(currentTitle(), "Backup");
  EXPECT_EQ(currentRows(), std::vector<std::string>{"Progress"});
  EXPECT_TRUE(currentButtons().empty());  // no "Cancel" without an action
  EXPECT_FALSE(gm2d::currentDialog()->autoClose());
}

TEST_F(ShellTest, ProgressMovesTheBarAndAsksForOneFrame) {
  build(categories({"a"}));
  shell->createProgress("Export", nullptr);
  // The first step uses up the frame the new dialog asked for. The second one returning false
  // shows that nothing is pending, so a later true comes from setProgress alone.
  host->step();
  EXPECT_FALSE(host->step());
  struct Case {
    int value;
    // 150 lies past the end of the bar: getValue still gives 150, while the drawn fraction stops
    // at 1.0.
    double fraction;
  } cases[] = {{50, 0.5}, {150, 1.0}, {0, 0.0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.value);
    shell->setProgress(c.value);
    EXPECT_EQ(shell->progress->bar()->getValue(), c.value);  // handed over unchanged
    EXPECT_DOUBLE_EQ(shell->progress->bar()->fraction(), c.fraction);
    EXPECT_TRUE(host->step());
    EXPECT_FALSE(host->step());
  }
}

TEST_F(ShellTest, CancelActionGetsItsButton) {
  build(categories({"a"}));
  int cancelled = 0;
  shell->createProgress("Export", [&] { ++cancelled; });
  EXPECT_EQ(currentButtons(), std::vector<std::string>{"Cancel"});
  EXPECT_TRUE(gm2d::testing::press("Cancel"));
  EXPECT_EQ(cancelled, 1);
}

TEST_F(ShellTest, WithoutADialogProgressCallsDoNothing) {
  build(categories({"a"}));
  // Uses up the frame asked for by building the shell, so the last step below would reveal a
  // redraw requested by either call.
  host->step();
  shell->setProgress(40);
  shell->closeProgress();
  EXPECT_EQ(shell->progress, nullptr);
  EXPECT_TRUE(gm2d::dialogStack().empty());
  EXPECT_FALSE(host->step());
}

TEST_F(ShellTest, ClosingProgressLeavesAMessageShownAboveIt) {
  build(categories({"a"}));
  shell->createProgress("Reading Dataset", nullptr);
  gm2d::messageBox("Batch Process", "No items to process.");
  // The progress dialog lies under the message here, so closeProgress has to remove its own dialog
  // and not simply the topmost one.
  shell->closeProgress();
  EXPECT_EQ(shell->progress, nullptr);
  ASSERT_EQ(gm2d::dialogStack().size(), 1u);
  EXPECT_EQ(currentTitle(), "Batch Process");
}

}  // namespace
}  // namespace pnd::testing
