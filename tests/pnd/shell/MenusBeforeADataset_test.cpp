// The menu bar before a dataset is open, worked by a user on the real shell:
// every item that finds nothing to act on does nothing and shows nothing;
// the backups say there is nothing to back up, About shows its dialog, and
// the two category dialogs open but their "Ok" starts no run.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/pnd/shell/CommandShellFixture.h"

namespace pnd::testing {
namespace {

using gm2d::testing::currentRows;
using gm2d::testing::currentTitle;

class MenusBeforeADatasetTest : public CommandShellTest {};

TEST_F(MenusBeforeADatasetTest, EveryItemFindsNothingToActOn) {
  buildCommandShell();
  host->step();
  // Items that ask the platform for a file or end the program are left out.
  const std::set<std::string> skipped = {"File/Open Dataset", "File/Scan Folder", "File/Load", "File/Exit"};
  struct Shown {
    std::string title;
    std::vector<std::string> rows;  // empty: not compared
  };
  const std::map<std::string, Shown> shown = {
      {"File/Backup Dataset", {"Save Dataset", {"No data are loaded"}}},
      {"File/Backup Dataset and Images", {"Save Dataset", {"No data are loaded"}}},
      {"File/About", {"About Corvane", {}}},
      {"Source/Clear Label...", {"Clear Label", {"Class", "Filter"}}},
      {"Source/Auto Directions...", {"Auto Directions", {"Class", "Filter"}}},
  };
  std::vector<std::string> paths;
  for (const auto& menu : shell->menuBar()->menus())
    for (const auto& item : menu->items())
      if (!item->isSeparator()) paths.push_back(menu->text + "/" + item->text);
  ASSERT_GT(paths.size(), 20u);
  for (const std::string& path : paths) {
    if (skipped.count(path)) continue;
    SCOPED_TRACE(path);
    EXPECT_TRUE(shell->menuBar()->invoke(path)) << "every item is enabled";
    host->step();
    nme::pollMainThreadJobs();
    auto it = shown.find(path);
    if (it == shown.end()) {
      EXPECT_EQ(gm2d::currentDialog(), nullptr) << (gm2d::currentDialog() ? currentTitle() : "");
      continue;
    }
    ASSERT_NE(gm2d::currentDialog(), nullptr);
    EXPECT_EQ(currentTitle(), it->second.title);
    if (!it->second.rows.empty()) { EXPECT_EQ(currentRows(), it->second.rows); }
    // "Ok" closes it and, without a dataset, starts nothing.
    if (gm2d::testing::press("Ok")) {
      host->step();
      nme::pollMainThreadJobs();
    } else {
      gm2d::closeDialog();
    }
    EXPECT_EQ(gm2d::currentDialog(), nullptr);
    EXPECT_FALSE(shell->progress);
  }
  EXPECT_FALSE(shell->project);
  EXPECT_FALSE(shell->dataset);
}

}  // namespace
}  // namespace pnd::testing
