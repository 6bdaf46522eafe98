// The browser's queries for the shell: the select-by filter, the source
// lists by label state, the next variation of a tray, and the scroll that
// brings the current source into view.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "BrowserFixture.h"
#include "platform/io/Trace.h"

namespace browsertest {
namespace {

using pnd::Data;

class FilterTest : public TracedBrowserTest {
 protected:
  void SetUp() override {
    TracedBrowserTest::SetUp();
    withThumbnails();
  }
  std::vector<std::string> selectedNames() const { return names(view->getSelectedSourceList()); }
};

// g0 good with 3, u1 unprocessed with 7, g2 good with 12, b3 bad with 0.
class SelectByTest : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    tree->source(nullptr, "g0", Data::StatusGood, 3);
    tree->source(nullptr, "u1", Data::StatusUnprocessed, 7);
    tree->source(nullptr, "g2", Data::StatusGood, 12);
    tree->source(nullptr, "b3", Data::StatusBad, 0);
    makeBrowser();
    host->step();
  }
};

struct SelectByCase {
  const char* filter;
  int minCount, maxCount;
  std::vector<std::string> selected;  // empty: nothing found, the selection stays
};

TEST_F(SelectByTest, FiltersAndCountBoundsMakeTheSelection) {
  const std::vector<SelectByCase> cases = {
      {"Good", 0, -1, {"g0", "g2"}},
      {"All", 0, -1, {"g0", "u1", "g2", "b3"}},
      {"All", 3, 7, {"g0", "u1"}},
      {"All", 5, -1, {"u1", "g2"}},
      {"All", -4, 0, {"b3"}},
      {"Verified", 1, -1, {"g0", "u1", "g2"}},  // labels not loaded: not unverified
      {"All", 5, 4, {}},
      {"Good", 13, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " " + std::to_string(c.minCount) + " " + std::to_string(c.maxCount));
    view->setCurrent(tree->ds->flatSources[1]);
    view->selectItem(*tree->ds->flatSources[3]);  // the selection before
    traces.clear();
    view->selectBy(c.filter, c.minCount, c.maxCount);
    if (c.selected.empty()) {
      EXPECT_TRUE(traced("No matching files found"));
      EXPECT_EQ(selectedNames(), std::vector<std::string>{"b3"}) << "the selection stays";
    } else {
      EXPECT_TRUE(traced("Found:" + std::to_string(c.selected.size()) + " items"));
      EXPECT_EQ(selectedNames(), c.selected);
    }
    EXPECT_EQ(view->current(), tree->ds->flatSources[1]) << "the current source stays";
  }
}

TEST_F(SelectByTest, SelectedNarrowsTheSelectionAndAnUnknownFilterChangesNothing) {
  view->setCurrent(tree->ds->flatSources[0]);
  view->setMultiSelect({tree->ds->flatSources[0], tree->ds->flatSources[1], tree->ds->flatSources[2]});
  view->selectBy("Selected", 5, -1);
  EXPECT_EQ(selectedNames(), (std::vector<std::string>{"u1", "g2"}));

  try {
    view->selectBy("Bad", 0, -1);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown filter type:Bad");
  }
  EXPECT_EQ(selectedNames(), (std::vector<std::string>{"u1", "g2"}));

  view->setDataset(nullptr);
  EXPECT_NO_THROW(view->selectBy("Bad", 0, -1)) << "without a dataset nothing happens";
  EXPECT_TRUE(view->getVerifiedSourceList().empty());
  EXPECT_TRUE(view->getGoodSourceList().empty());
}

TEST_F(SelectByTest, GoodListHoldsTheGoodSources) {
  EXPECT_EQ(names(view->getGoodSourceList()), (std::vector<std::string>{"g0", "g2"}));
}

// A drill hole T with the variations V0, V1, V2, each holding trays; X is a
// lone group.
class VariationTest : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    auto t = tree->group(nullptr, "T");
    for (int v = 0; v < 3; ++v) {
      auto g = tree->group(t, "V" + std::to_string(v));
      for (int tray = 0; tray < 3; ++tray) {
        if (v == 1 && tray == 2) continue;  // V1 lacks tray 2
        auto s = tree->source(g, "v" + std::to_string(v) + "t" + std::to_string(tray));
        s->trayId = "tray" + std::to_string(tray);
      }
    }
    auto lone = tree->source(tree->group(nullptr, "X"), "x0");
    lone->trayId = "tray0";
    tree->source(nullptr, "plain");
    makeBrowser();
  }
  pnd::SourceRef named(const std::string& name) const {
    for (auto& s : tree->ds->flatSources)
      if (s->name() == name) return s;
    return nullptr;
  }
};

struct VariationCase {
  const char* current;  // "" for none
  int step;
  const char* expected;  // "" for null
};

TEST_F(VariationTest, StepsAmongTheSiblingGroupsWrapping) {
  const std::vector<VariationCase> cases = {
      {"v0t1", 1, "v1t1"},  {"v0t1", 2, "v2t1"},  {"v0t1", 3, "v0t1"},  {"v0t1", -1, "v2t1"},
      {"v2t0", 1, "v0t0"},  {"v0t0", -7, "v2t0"},  // large negative steps wrap too
      {"v0t2", 1, ""},      // V1 has no tray 2
      {"x0", 1, ""},        // X hangs from the root, which has no parent
      {"plain", 1, ""},     // no tray id
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " " + std::to_string(c.step));
    view->setCurrent(*c.current ? named(c.current) : nullptr);
    auto found = view->getNextVariation(c.step);
    EXPECT_EQ(found ? found->name().value_or("?") : "", c.expected);
  }
}

// Two groups of 20 sources in a window of about 4 rows.
class ScrollTest : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    for (auto name : {"A", "B"}) {
      auto g = tree->group(nullptr, name, std::string(name) == "A");
      for (int i = 0; i < 20; ++i) tree->source(g, std::string(name) + std::to_string(i));
    }
    makeBrowser(300, 200);
    host->step();
  }
  // Whether the row lies wholly inside the window.
  bool shown(int row) const {
    const double top = row * 48.0;
    return top >= view->scrollY() && top + 48 <= view->scrollY() + 200;
  }
};

TEST_F(ScrollTest, MakingASourceCurrentExpandsItsGroupAndScrollsItIntoView) {
  auto b7 = tree->ds->flatSources[27];
  ASSERT_EQ(view->rows()->size(), 22u);  // A, 20 sources, B collapsed
  view->setCurrent(b7);
  ASSERT_EQ(view->rows()->size(), 42u) << "B is expanded";
  EXPECT_TRUE(shown(b7->slot)) << b7->slot << " at " << view->scrollY();

  auto a3 = tree->ds->flatSources[3];
  view->setCurrent(a3);
  EXPECT_TRUE(shown(a3->slot)) << "scrolling back up";
  EXPECT_FALSE(traced("Selected source not shown?"));

  // A source the rows do not list.
  auto stray = pnd::SourceInfo::create({.dataset = tree->ds, .parent = nullptr, .imageName = "stray.jpg"});
  view->setCurrent(stray);
  EXPECT_TRUE(traced("Selected source not shown?"));
}

TEST_F(ScrollTest, MovingIntoTheNextGroupKeepsThePreviousGroupsRowInViewWhenBothFit) {
  tree->ds->root->children[0]->set_isExpanded(false);  // A collapsed: A, B, B0...
  auto a19 = tree->ds->flatSources[19], b0 = tree->ds->flatSources[20];
  view->setCurrent(a19);  // expands A again
  ASSERT_TRUE(shown(a19->slot));
  view->setCurrent(b0);
  EXPECT_TRUE(shown(b0->slot));
  EXPECT_TRUE(shown(b0->slot - 1)) << "B's own row";
}

}  // namespace
}  // namespace browsertest
