// The browser's lists of sources for the shell's commands, and the selection
// by filter and label count, read back from the lists and the frame.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "BrowserFixture.h"
#include "platform/io/Trace.h"

namespace browsertest {
namespace {


// Sources without groups: name, catalog status, catalog count, and the
// status of labels loaded in memory (none: not loaded).
struct Spec {
  const char* name;
  int status;
  int count;
  // When set, this status is used in place of the catalog's: loadedGood has 1 in the catalog and 3
  // in memory, and it counts as good.
  std::optional<int> loaded;
};
// There are no groups, so a source's position here is also its row and its index in flatSources;
// the tests rely on that, as with 5 for loadedGood.
const std::vector<Spec> specs = {
    {"good0", 3, 0, std::nullopt},  {"good4", 3, 4, std::nullopt}, {"unver", 2, 2, std::nullopt},
    {"loadedBad", 1, 1, 4},         {"loadedUnver", 1, 0, 2},      {"loadedGood", 1, 0, 3},
    {"unknown7", 0, 7, std::nullopt},
};

class SourceListsTest : public TracedBrowserTest {
 protected:
  void SetUp() override {
    TracedBrowserTest::SetUp();
    for (const auto& s : specs) {
      auto source = tree->source(nullptr, s.name, s.status, s.count);
      if (s.loaded) {
        auto data = std::make_shared<pnd::Data>();
        // Only the status is filled in, so the loaded labels count 0 whatever the catalog says;
        // loadedBad has a catalog count of 1 and still matches the range 0 to 0.
        data->status = *s.loaded;
        source->setData(data);
      }
    }
    makeBrowser(300, 600);
    host->step();
  }
};

// The two lists split the sources between them, 2 and 5 of 7. Anything without labels in memory
// falls on the verified side, whatever its catalog status.
TEST_F(SourceListsTest, UnverifiedCoversOnlyLabelsInMemory) {
  EXPECT_EQ(names(view->getUnverifiedSourceList()), (std::vector<std::string>{"loadedBad", "loadedUnver"}))
      << "a catalog status of 2 without loaded labels does not count";
  EXPECT_EQ(names(view->getVerifiedSourceList()),
            (std::vector<std::string>{"good0", "good4", "unver", "loadedGood", "unknown7"}));
  EXPECT_EQ(view->getSourceList().size(), specs.size());
}

TEST_F(SourceListsTest, MultiSelectionIsNoneWithoutOneAndTheSourcesWithOne) {
  view->setCurrent(tree->ds->flatSources[2]);
  EXPECT_FALSE(view->getMultiSelection()) << "a current source alone is no multiple selection";
  EXPECT_EQ(names(view->getSelectedSourceList()), std::vector<std::string>{"unver"});
  // Selects by id, without a click and without changing the current source.
  view->setSelection(std::set<int>{tree->ds->flatSources[5]->id()});
  ASSERT_TRUE(view->getMultiSelection());
  EXPECT_EQ(names(*view->getMultiSelection()), std::vector<std::string>{"loadedGood"});
  view->setDataset(nullptr);
  EXPECT_FALSE(view->getMultiSelection());
  EXPECT_TRUE(view->getUnverifiedSourceList().empty());
}

struct ListSelectByCase {
  const char* filter;
  // Both ends are included, and a maximum of -1 means no upper limit: 2 to 4 takes counts 2 and 4,
  // while 5 to 4 matches nothing.
  int countMin, countMax;
  std::vector<std::string> selected;  // empty: nothing matches, selection kept
};

TEST_F(SourceListsTest, SelectByFilterAndCountRange) {
  const std::vector<ListSelectByCase> cases = {
      {"Good", 0, -1, {"good0", "good4", "loadedGood"}},
      {"Good", 1, -1, {"good4"}},
      {"All", 0, 0, {"good0", "loadedBad", "loadedUnver", "loadedGood"}},  // loaded labels count 0
      {"All", 2, 4, {"good4", "unver"}},
      {"All", 5, 4, {}},
      {"Verified", 0, -1, {"good0", "good4", "unver", "loadedGood", "unknown7"}},
      {"Verified", 7, 7, {"unknown7"}},
      {"Selected", 0, -1, {"good4", "unver"}},
      {"Selected", 3, -1, {"good4"}},
      {"Selected", 8, -1, {}},
  };
  // good4 and unver, with counts 4 and 2. The filter Selected works on these, so from 3 up it
  // leaves good4 and from 8 up nothing.
  const std::set<int> before{tree->ds->flatSources[1]->id(), tree->ds->flatSources[2]->id()};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " " + std::to_string(c.countMin) + ".." + std::to_string(c.countMax));
    // A successful selectBy replaces the selection, and the filter Selected reads it, so each case
    // has to start from the same two sources.
    view->setSelection(before);
    traces.clear();
    view->selectBy(c.filter, c.countMin, c.countMax);
    if (c.selected.empty()) {
      EXPECT_TRUE(traced("No matching files found"));
      EXPECT_EQ(view->selection(), std::optional<std::set<int>>(before)) << "the selection stays";
    } else {
      EXPECT_TRUE(traced("Found:" + std::to_string(c.selected.size()) + " items"));
      EXPECT_EQ(names(view->getSelectedSourceList()), c.selected);
    }
  }
}

TEST_F(SourceListsTest, SelectByShowsTheNewSelectionOnTheTiles) {
  view->selectBy("Good", 0, -1);
  EXPECT_EQ(highlightedRows(), (std::set<int>{0, 1, 5}));
}

TEST_F(SourceListsTest, SelectByRefusesAnUnknownFilterAndDoesNothingWithoutADataset) {
  // The inner catch checks the message and throws again, because EXPECT_THROW has to see the
  // exception itself to pass.
  EXPECT_THROW(
      try { view->selectBy("Bad", 0, -1); } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown filter type:Bad");
        throw;
      },
      std::runtime_error);
  view->setDataset(nullptr);
  // Cleared after setDataset, so that only what selectBy logs is looked at.
  traces.clear();
  view->selectBy("All", 0, -1);
  EXPECT_TRUE(traces.empty());
  EXPECT_FALSE(view->selection());
}

}  // namespace
}  // namespace browsertest
