// The browser's selection driven through the host: plain, Shift and Ctrl
// clicks on source tiles and group titles, read back from the frame (the
// light-yellow fill of a selected tile) and from the browser's lists.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BrowserFixture.h"
#include "platform/io/Trace.h"

namespace browsertest {
namespace {

// Each test builds a small tree, makes one source current, sends mouse presses through the host
// and compares the outcome as the frame, the selection and the source lists report it. Row numbers
// are the common coordinate: they say where to click, which item to fetch and which tiles should
// be yellow, so they hold only for the rows listed at that moment. A plain click on a source
// merely records it in opened; a test that needs it current calls setCurrent itself. Tables of
// cases run in one browser and must reset it between cases.
const nme::KeyModifiers plain{}, shift{.shift = true}, ctrl{.ctrl = true};

// Rows: 0 A, 1 a0, 2 a1, 3 B, 4 b0, 5 b1, 6 B2 (collapsed, holds b2), 7 s,
// 8 C, 9 c0.
class SelectionTest : public TracedBrowserTest {
 protected:
  // The tree is complete before makeBrowser, and one frame is drawn, so a test starts from a
  // finished list.
  void SetUp() override {
    TracedBrowserTest::SetUp();
    withThumbnails();
    auto a = tree->group(nullptr, "A");
    tree->source(a, "a0");
    tree->source(a, "a1");
    auto b = tree->group(nullptr, "B");
    tree->source(b, "b0");
    tree->source(b, "b1");
    // Collapsed, so b2 is in the dataset but has no row. Tests use it to tell what is selected
    // from what can be highlighted.
    auto b2 = tree->group(b, "B2", false);
    tree->source(b2, "b2");
    tree->source(nullptr, "s");
    auto c = tree->group(nullptr, "C");
    tree->source(c, "c0");
    makeBrowser(300, 600);
    host->step();
    // The tests use fixed row numbers, so a tree that lists differently has to stop here.
    ASSERT_EQ(view->rows()->size(), 10u);
  }

  // Looks in the rows as they are now: after a collapse the same number can give another item.
  pnd::ItemRef row(int r) const { return (*view->rows())[size_t(r)]; }
  pnd::SourceRef sourceAt(int r) const { return row(r)->asSource(); }
  // Aims 20 pixels below the row's top edge and ignores the scroll position, so it fits only a
  // list at the top. Ten rows fit the 600 pixel window, so nothing has to scroll here.
  void clickAt(double x, int r, nme::KeyModifiers mods) {
    host->mouse("mouseDown", x, r * rowHeight + 20, mods);
    host->mouse("mouseUp", x, r * rowHeight + 20, mods);
  }
  void clickSource(int r, nme::KeyModifiers mods = {}) { clickAt(150, r, mods); }
  // x 200 hits the title; near the left edge, at x 8, the same press would work the expander
  // instead.
  void clickGroupTitle(int r, nme::KeyModifiers mods = {}) { clickAt(200, r, mods); }
};

struct SourceClickCase {
  const char* what;
  int currentRow;  // -1: no current source
  std::vector<std::pair<int, nme::KeyModifiers>> clicks;
  std::set<int> highlighted;
  // Unset and empty differ: toggling off the only selected source leaves a multi-selection holding
  // nothing, while a plain click leaves none at all.
  std::optional<std::vector<std::string>> selectedSources;  // none: no multi-selection
  size_t opened;
};

TEST_F(SelectionTest, SourceClicksSelectRangesAndToggleAsTheFrameShows) {
  // In the shift cases rows 2 to 5 are a1, B, b0 and b1. All four turn yellow, but the source list
  // leaves out B because it is a group.
  const std::vector<SourceClickCase> cases = {
      {"plain click only asks to open", 1, {{4, plain}}, {1}, std::nullopt, 1},
      {"shift: rows from the current down, groups included", 2, {{5, shift}}, {2, 3, 4, 5},
       std::vector<std::string>{"a1", "b0", "b1"}, 0},
      {"shift: rows from the current up", 5, {{2, shift}}, {2, 3, 4, 5},
       std::vector<std::string>{"a1", "b0", "b1"}, 0},
      {"shift without a current source does nothing", -1, {{5, shift}}, {}, std::nullopt, 0},
      {"ctrl starts from the current source", 1, {{4, ctrl}}, {1, 4},
       std::vector<std::string>{"a0", "b0"}, 0},
      {"ctrl without a current source", -1, {{4, ctrl}}, {4}, std::vector<std::string>{"b0"}, 0},
      {"ctrl twice toggles back", 1, {{4, ctrl}, {4, ctrl}}, {1}, std::vector<std::string>{"a0"}, 0},
      {"ctrl on the only selected source leaves an empty selection", 1, {{1, ctrl}}, {},
       std::vector<std::string>{}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Also drops the multi-selection of the case before, even when given null; the case without a
    // current source expects no yellow row right after two cases that selected ranges.
    view->setCurrent(c.currentRow >= 0 ? sourceAt(c.currentRow) : nullptr);
    opened.clear();
    for (auto& [r, mods] : c.clicks) clickSource(r, mods);
    EXPECT_EQ(highlightedRows(), c.highlighted);
    EXPECT_EQ(view->selection().has_value(), c.selectedSources.has_value());
    if (c.selectedSources) {
      EXPECT_EQ(names(view->getSelectedSourceList()), *c.selectedSources);
    }
    EXPECT_EQ(opened.size(), c.opened);
  }
}

TEST_F(SelectionTest, OpeningASourceEndsTheMultiSelection) {
  view->setCurrent(sourceAt(1));
  clickSource(4, ctrl);
  clickSource(7, ctrl);
  ASSERT_EQ(highlightedRows(), (std::set<int>{1, 4, 7}));
  clickSource(5);
  ASSERT_EQ(opened.size(), 1u);
  view->setCurrent(opened.back());  // what the shell does after opening it
  EXPECT_EQ(highlightedRows(), std::set<int>{5});
  EXPECT_FALSE(view->selection());
  // Without a multi-selection the list falls back to the current source alone.
  EXPECT_EQ(names(view->getSelectedSourceList()), std::vector<std::string>{"b1"});
}

TEST_F(SelectionTest, AShiftClickAfterACollapseUsesTheCurrentSourcesLastRow) {
  // The collapse takes b0 out of the rows, but it keeps row 4 as its last place. The shift range
  // therefore runs between 4 and the clicked row 1, and row 4 is now s.
  view->setCurrent(sourceAt(4));  // b0 inside B
  clickAt(8, 3, plain);           // B's expander: collapsed, b0 no longer listed
  ASSERT_EQ(view->rows()->size(), 7u);  // A a0 a1 B s C c0
  clickSource(1, shift);
  // Rows 1 to 4 as listed now: a0, a1, B, s.
  EXPECT_EQ(highlightedRows(), (std::set<int>{1, 2, 3, 4}));
  EXPECT_EQ(names(view->getSelectedSourceList()), (std::vector<std::string>{"a0", "a1", "s"}));
}

TEST_F(SelectionTest, ATitleClickSelectsTheGroupAloneButEverythingInsideCountsAsSelected) {
  // A current source is set so the test can show that the title click takes the highlight away
  // from it.
  view->setCurrent(sourceAt(1));
  clickGroupTitle(3);
  EXPECT_EQ(highlightedRows(), std::set<int>{3});
  // Only sources selected themselves are listed, and with a group selected there is no fallback to
  // the current a0. isSelected below differs: it also looks at the groups around an item.
  EXPECT_TRUE(view->getSelectedSourceList().empty());
  EXPECT_TRUE(view->isSelected(*row(3)));
  EXPECT_TRUE(view->isSelected(*row(4)));
  // Taken from the dataset because b2 has no row; the flat order is a0, a1, b0, b1, b2, so it has
  // index 4.
  EXPECT_TRUE(view->isSelected(*tree->ds->flatSources[4]));  // b2, inside the collapsed B2
  EXPECT_FALSE(view->isSelected(*row(1)));
  EXPECT_FALSE(view->isSelected(*row(7)));
  EXPECT_TRUE(opened.empty());
}

struct GroupRangeCase {
  const char* what;
  std::vector<std::pair<int, nme::KeyModifiers>> titleClicks;
  std::set<int> highlighted;
  // The last "Have selected:" line, the groups in the list's text form;
  // none: no such line.
  const char* tracedSelected;
};

// The traced line gives the groups selected before the shift click, not its result. With clicks on
// 0, shift 3 and shift 8, the last click finds A and B selected, logs both, and then leaves only
// row 8 selected.
TEST_F(SelectionTest, ShiftTitleClicksSelectTheGroupsBetween) {
  const std::vector<GroupRangeCase> cases = {
      {"downwards, a collapsed group between", {{0, plain}, {8, shift}}, {0, 3, 6, 8},
       "Have selected:[GroupInfo(A:group)]"},
      {"upwards", {{8, plain}, {3, shift}}, {3, 6, 8}, "Have selected:[GroupInfo(C:group)]"},
      {"on the selected group itself: that group alone", {{3, plain}, {3, shift}}, {3},
       "Have selected:[GroupInfo(B:group)]"},
      {"with two groups selected: the clicked one alone", {{0, plain}, {3, shift}, {8, shift}}, {8},
       "Have selected:[GroupInfo(A:group),GroupInfo(B:group)]"},
      {"without a selection: the clicked one alone", {{6, shift}}, {6}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    view->setCurrent(nullptr);
    // Without this, the case that expects no line would find one from the case before.
    traces.clear();
    for (auto& [r, mods] : c.titleClicks) clickGroupTitle(r, mods);
    EXPECT_EQ(highlightedRows(), c.highlighted);
    EXPECT_TRUE(view->getSelectedSourceList().empty());
    // Several shift clicks can each log a line, so the last one wins; substr drops whatever stands
    // before the marker.
    std::optional<std::string> last;
    for (const auto& line : traces)
      if (auto at = line.find("Have selected:"); at != std::string::npos) last = line.substr(at);
    EXPECT_EQ(last, c.tracedSelected ? std::optional<std::string>(c.tracedSelected) : std::nullopt);
  }
}

TEST_F(SelectionTest, GivingBackASelectionOfSourcesShowsIt) {
  view->setCurrent(sourceAt(1));
  clickSource(4, ctrl);
  // Taken before setCurrent, which ends the multi-selection.
  auto kept = view->getMultiSelect();
  view->setCurrent(sourceAt(7));
  EXPECT_EQ(highlightedRows(), std::set<int>{7});
  // s is still current here, yet row 7 loses its yellow: a multi-selection takes the place of the
  // current source in the frame.
  view->setMultiSelect(kept);
  EXPECT_EQ(highlightedRows(), (std::set<int>{1, 4}));
}

TEST_F(SelectionTest, InvertingTwiceGivesBackTheSourcesOfTheFirstSelection) {
  view->setCurrent(sourceAt(7));
  view->invertSelection();  // no multi-selection: every source but the current one
  // Five rows for six sources, since b2 is selected without being listed.
  EXPECT_EQ(highlightedRows(), (std::set<int>{1, 2, 4, 5, 9}));
  EXPECT_EQ(names(view->getSelectedSourceList()), (std::vector<std::string>{"a0", "a1", "b0", "b1", "b2", "c0"}));

  const int a0 = row(1)->id();
  view->setSelection(std::set<int>{a0, row(3)->id()});  // a0 and the group B
  view->invertSelection();
  // Selecting B did not count for b0 and b1: inversion looks at the sources' own ids, so only a0
  // was out and every other source comes in.
  EXPECT_EQ(highlightedRows(), (std::set<int>{2, 4, 5, 7, 9}));
  view->invertSelection();
  // B is not restored, because the inverted selection held sources only.
  EXPECT_EQ(view->selection(), std::set<int>{a0});
  EXPECT_EQ(highlightedRows(), std::set<int>{1});

  view->setDataset(nullptr);  // ends the selection; inverting makes none
  view->invertSelection();
  EXPECT_FALSE(view->selection());
}

}  // namespace
}  // namespace browsertest
