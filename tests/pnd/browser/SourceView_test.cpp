// The browser's list: rows from the tree, tiles only for the window and
// recycled through the pools, priorities, the coalesced rebuild, widths and
// the row helpers.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "BrowserFixture.h"

namespace browsertest {
namespace {

using pnd::ItemTile;

// Marks groups with "g:" so that one comparison checks order, name and kind.
std::vector<std::string> rowNames(const pnd::SourceView& v) {
  std::vector<std::string> out;
  for (auto& item : *v.rows()) out.push_back((item->asGroup() ? "g:" : "") + item->name().value_or(""));
  return out;
}

class ListTest : public BrowserTest {
 protected:
  // n sources at the top level, named s000 ...
  std::vector<pnd::SourceRef> flat(int n) {
    std::vector<pnd::SourceRef> out;
    for (int i = 0; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "s%03d", i);
      out.push_back(tree->source(nullptr, name));
    }
    return out;
  }
  // Null for a row outside the window. The view keeps ownership; tests compare the bare pointers
  // to see whether a tile was reused or replaced.
  ItemTile* tileAt(int row) const {
    auto it = view->active().find(row);
    return it == view->active().end() ? nullptr : it->second.get();
  }
};

TEST_F(ListTest, ConstructionAndPane) {
  makeBrowser();
  EXPECT_EQ(view->name, "Source");
  EXPECT_TRUE(view->virtualScroll);
  EXPECT_EQ(view->getLayout()->getMinSize(), (gm2d::Size{300, 300}));
  auto pane = view->getPane();
  EXPECT_EQ(view->getPane(), pane);
  EXPECT_EQ(pane->title, "Source");
  EXPECT_EQ(pane->flags, gm2d::Dock::DONT_DESTROY);
  EXPECT_EQ(pane->frameAttribs.fill, gm2d::Fill(gm2d::FillNone{}));
  nme::MouseEvent press("mouseDown");
  EXPECT_TRUE(view->shouldBeginScroll(press)) << "a pane's browser drag-scrolls even when all rows fit";
}

TEST_F(ListTest, RowsFollowTheTreeCutAtCollapsedAndEmptyGroups) {
  auto g1 = tree->group(nullptr, "g1");
  auto s1 = tree->source(g1, "s1");
  auto g2 = tree->group(g1, "g2", false);
  auto s2 = tree->source(g2, "s2");
  auto g3 = tree->group(g1, "g3", true);  // empty: never a row
  auto s3 = tree->source(g1, "s3");
  auto s4 = tree->source(nullptr, "s4");
  makeBrowser();
  EXPECT_EQ(rowNames(*view), (std::vector<std::string>{"g:g1", "s1", "g:g2", "s3", "s4"}));
  // A slot is the place an item has, or would have, among the rows. The empty g3 is not listed, so
  // it shares slot 3 with s3, which follows it.
  std::map<std::string, int> slots = {{"g1", 0}, {"s1", 1}, {"g2", 2}, {"g3", 3}, {"s3", 3}, {"s4", 4}};
  for (auto& item : std::vector<pnd::ItemRef>{g1, s1, g2, g3, s3, s4})
    EXPECT_EQ(item->slot, slots[*item->name()]) << *item->name();
  // Never listed so far, as its group g2 is collapsed.
  EXPECT_EQ(s2->slot, -1);
  EXPECT_EQ(view->virtualHeight(), 5 * 48);

  g2->set_isExpanded(true);
  // Rebuilds the rows from the changed tree at once, without waiting for a frame.
  view->setRange();
  EXPECT_EQ(rowNames(*view), (std::vector<std::string>{"g:g1", "s1", "g:g2", "s2", "s3", "s4"}));
  EXPECT_EQ(s2->slot, 3);
  g1->set_isExpanded(false);
  view->setRange();
  EXPECT_EQ(rowNames(*view), (std::vector<std::string>{"g:g1", "s4"}));
  EXPECT_EQ(s4->slot, 1);
  EXPECT_EQ(s2->slot, 3) << "hidden rows keep their last slot";
  // s4 has slot 1 too by now, so a slot alone does not prove that an item is listed.
  EXPECT_EQ(s1->slot, 1);
}

TEST_F(ListTest, NoDatasetOrClosedDatasetGivesNoRows) {
  flat(3);
  makeBrowser();
  EXPECT_EQ(view->rows()->size(), 3u);
  view->setDataset(nullptr);
  EXPECT_TRUE(view->rows()->empty());
  EXPECT_TRUE(view->active().empty());
  EXPECT_EQ(view->virtualHeight(), 0);
  // The source still exists, but the neighbours come from the listed rows and there are none.
  EXPECT_TRUE(view->getPreload(tree->ds->flatSources[0]).empty());
  expectEachTileOnce();
}

TEST_F(ListTest, OnlyTheWindowHasTilesAndScrollingRecyclesThem) {
  flat(100);
  makeBrowser(300, 600);
  // 600 / 48 = 12.5 rows: the partly shown row belongs to the window.
  EXPECT_EQ(activeRows(), [] {
    std::vector<int> r(13);
    for (int i = 0; i < 13; ++i) r[size_t(i)] = i;
    return r;
  }());
  EXPECT_EQ(view->sourceTilesMade(), 13);
  for (auto& [row, tile] : view->active()) EXPECT_EQ(tile->y, row * 48.0);

  // One row down: every other tile stays and moves; the row that left feeds the new one.
  std::map<int, ItemTile*> before;
  // Bare pointers, noted before scrolling, so that the same tile can be recognised on another row.
  for (auto& [row, tile] : view->active()) before[row] = tile.get();
  view->setScrollY(48);
  EXPECT_EQ(view->sourceTilesMade(), 13);
  for (int r = 1; r < 13; ++r) {
    EXPECT_EQ(tileAt(r), before[r]) << r;
    EXPECT_EQ(tileAt(r)->y, r * 48.0 - 48) << r;
  }
  // Needs row 0 to be released before row 13 is filled; the other way round a 14th tile would have
  // been made.
  EXPECT_EQ(tileAt(13), before[0]);
  expectEachTileOnce();

  // A whole window down: everything released, then refilled from the pool,
  // the last released (the lowest row) first.
  ItemTile* lowest = tileAt(13);
  view->setScrollY(48 * 30);
  EXPECT_EQ(view->sourceTilesMade(), 13);
  EXPECT_EQ(tileAt(30), lowest);
  EXPECT_EQ(view->active().begin()->first, 30);
  expectEachTileOnce();
  // A reused tile must take over both the source and the label of its new row, or it would show
  // one item and open another.
  auto* shown = tileAt(31)->asSourceTile();
  EXPECT_EQ(shown->source(), (*view->rows())[31]->asSource());
  EXPECT_EQ(shown->label->getText(), "s031");
}

TEST_F(ListTest, ARowChangingKindSwapsTheTileKind) {
  auto g = tree->group(nullptr, "g", false);
  tree->source(g, "inside");
  flat(3);
  makeBrowser();
  EXPECT_EQ(view->groupTilesMade(), 1);
  EXPECT_EQ(view->sourceTilesMade(), 3);
  g->set_isExpanded(true);
  view->setRange();
  // The list grows from 4 rows to 5. The three source tiles are used again and only one is added,
  // while the group keeps its tile.
  EXPECT_EQ(view->sourceTilesMade(), 4);
  EXPECT_EQ(view->groupTilesMade(), 1);
  ASSERT_TRUE(tileAt(1)->asSourceTile());
  EXPECT_EQ(tileAt(1)->asSourceTile()->label->getText(), "inside");
  expectEachTileOnce();
}

TEST_F(ListTest, ScrollingAHundredThousandSourcesKeepsTheTileCountToTheWindow) {
  for (int gi = 0; gi < 1000; ++gi) {
    auto g = tree->group(nullptr, "g" + std::to_string(gi));
    for (int si = 0; si < 100; ++si) tree->source(g, "s" + std::to_string(si));
  }
  makeBrowser(300, 600);
  const auto& rows = *view->rows();
  ASSERT_EQ(rows.size(), 101000u);
  // The most tiles of each kind seen in one window. Sources and groups are counted apart because a
  // tile of one kind cannot serve a row of the other.
  int mostSources = 0, mostGroups = 0;
  auto countWindow = [&] {
    int s = 0, g = 0;
    for (auto& [row, tile] : view->active()) (tile->asSourceTile() ? s : g)++;
    mostSources = std::max(mostSources, s);
    mostGroups = std::max(mostGroups, g);
  };
  countWindow();
  // Steps of 7 rows are shorter than the 12.5 row window, so successive windows overlap and no row
  // is skipped.
  for (double y = 0; y <= view->maxScrollY(); y += 7 * 48) {
    view->setScrollY(y);
    countWindow();
  }
  // The steps need not end exactly at the bottom, so the last window is visited separately.
  view->setScrollY(view->maxScrollY());
  countWindow();
  // Holds only if released tiles are used before new ones are made, over the whole run.
  EXPECT_LE(view->sourceTilesMade(), mostSources);
  EXPECT_LE(view->groupTilesMade(), mostGroups);
  // 600 pixels at 48 a row touch at most 14 rows, when both the first and the last are partly
  // shown.
  EXPECT_LE(view->sourceTilesMade(), 14);
  EXPECT_LE(view->groupTilesMade(), 14);
  expectEachTileOnce();
}

TEST_F(ListTest, PrioritiesWorkOutwardFromTheWindow) {
  auto sources = flat(30);
  auto hidden = tree->group(nullptr, "zz", false);
  auto inHidden = tree->source(hidden, "h");
  inHidden->setPriority(77);
  makeBrowser(300, 600);
  const size_t pingsBefore = cache.pings.size();
  view->setScrollY(5 * 48);  // window: rows 5 .. 17
  EXPECT_EQ(cache.pings.size(), pingsBefore + 1);
  EXPECT_EQ(cache.pings.back(), "scroll");
  for (int r = 0; r < 30; ++r) {
    // Above the window the distance counts double: row 3 gets 4. Below it counts once from row 18,
    // so row 18 gets 0 like the shown rows and row 20 gets 2.
    double expected = r < 5 ? (5 - r) * 2.0 : r < 18 ? 0.0 : r - 18.0;
    EXPECT_EQ(sources[size_t(r)]->priority.load(), expected) << r;
  }
  // Only listed rows are given priorities, so a source in a collapsed group keeps the one it had.
  EXPECT_EQ(inHidden->priority.load(), 77);
}

TEST_F(ListTest, TreeChangesBetweenFramesCostOneRebuild) {
  flat(3);
  makeBrowser();
  host->step();
  // Each rebuild pings the cache once, so the number of pings counts rebuilds.
  size_t pings = cache.pings.size();
  for (int i = 0; i < 1000; ++i) tree->ds->onTreeChanged();
  EXPECT_EQ(cache.pings.size(), pings);
  EXPECT_TRUE(host->step());
  EXPECT_EQ(cache.pings.size(), pings + 1);

  // Off stage the reports are dropped.
  stage->removeChild(view);
  pings = cache.pings.size();
  for (int i = 0; i < 1000; ++i) tree->ds->onTreeChanged();
  // Forces a frame, so that a rebuild still waiting from the reports would run and show up in the
  // pings.
  stage->invalidate();
  host->step();
  EXPECT_EQ(cache.pings.size(), pings);
}

TEST_F(ListTest, TilesTakeTheLayoutWidthButNeverLessThanTheMinimum) {
  flat(5);
  makeBrowser(200, 600);
  // The layout is 200 wide, but the minimum is 300.
  EXPECT_EQ(view->lastItemWidth(), 300);
  for (auto& [row, tile] : view->active()) EXPECT_EQ(tile->widgetWidth(), 300);
  // The new width reaches the tiles at once; no frame is needed in between.
  view->getLayout()->setRect(0, 0, 420, 600);
  EXPECT_EQ(view->lastItemWidth(), 420);
  for (auto& [row, tile] : view->active()) EXPECT_EQ(tile->widgetWidth(), 420);
  EXPECT_EQ(view->virtualWidth(), 420);
}

TEST_F(ListTest, ShowItemScrollsOnlyWhenTheRowIsOutside) {
  flat(100);
  makeBrowser(300, 600);
  view->setScrollY(480);  // rows 10 .. 22, 10 .. 21 fully
  struct Case {
    int row;
    double scroll;
  };
  // Rows 10 and 15 are fully in view, so nothing moves. Row 3 lies above and goes to the top edge,
  // 144. Row 40 lies below and moves up just until its lower edge meets the window's, 41 * 48 -
  // 600 = 1368.
  for (Case c : {Case{15, 480}, Case{10, 480}, Case{3, 3 * 48}, Case{40, 41 * 48 - 600}}) {
    view->showItem(c.row);
    EXPECT_EQ(view->scrollY(), c.scroll) << c.row;
    // Back to the same start, since the previous row may have moved the list.
    view->setScrollY(480);
  }
}

TEST_F(ListTest, SetExpandedRebuildsOnlyOnAChange) {
  auto a = tree->group(nullptr, "a");
  tree->source(a, "a1");
  auto b = tree->group(nullptr, "b");
  tree->source(b, "b1");
  makeBrowser();
  ASSERT_EQ(view->rows()->size(), 4u);
  size_t pings = cache.pings.size();
  view->setExpanded(false);
  EXPECT_EQ(rowNames(*view), (std::vector<std::string>{"g:a", "g:b"}));
  // Two groups changed, but the rows were rebuilt once for both.
  EXPECT_EQ(cache.pings.size(), pings + 1);
  view->setExpanded(false);
  EXPECT_EQ(cache.pings.size(), pings + 1);
  view->setExpanded(true);
  EXPECT_EQ(view->rows()->size(), 4u);
}

TEST_F(ListTest, ClearShowsTheSameRowsWithPooledTiles) {
  flat(20);
  makeBrowser();
  const int made = view->sourceTilesMade();
  view->clear();
  EXPECT_EQ(view->sourceTilesMade(), made);
  EXPECT_EQ(activeRows().size(), 13u);
  // The released tiles must also leave the container, or old ones would stay drawn beneath the
  // new.
  EXPECT_EQ(view->contentContainer()->numChildren(), 13);
  expectEachTileOnce();
}

TEST_F(ListTest, PreloadIsThePreviousTheSourceAndTheNextTwo) {
  auto s = flat(5);
  makeBrowser();
  using L = std::vector<pnd::SourceInfoRef>;
  // The ends are cut without wrapping: the first source has no previous one, and the last has no
  // next.
  EXPECT_EQ(view->getPreload(s[0]), (L{s[0], s[1], s[2]}));
  EXPECT_EQ(view->getPreload(s[2]), (L{s[1], s[2], s[3], s[4]}));
  EXPECT_EQ(view->getPreload(s[4]), (L{s[3], s[4]}));
  auto stranger = pnd::SourceInfo::create({.imageName = "elsewhere.jpg"});
  EXPECT_TRUE(view->getPreload(stranger).empty());

  tree = std::make_unique<TreeBuilder>();
  auto only = tree->source(nullptr, "only");
  // The view has to be bound to the new tree first, as only listed sources have neighbours.
  view->setDataset(tree->ds);
  EXPECT_EQ(view->getPreload(only), (L{only}));
}

// Binding the same dataset again (a folder scan's next batch) is a refresh:
// the current source and the selection stay while listed; another dataset
// starts with neither.
TEST_F(ListTest, BindingTheSameDatasetAgainKeepsTheCurrentSourceAndSelection) {
  auto s = flat(4);
  makeBrowser();
  view->setCurrent(s[1]);
  view->setMultiSelect({s[2], s[3]});
  view->setDataset(tree->ds);
  EXPECT_EQ(view->current(), s[1]);
  // Counted from the current source, so it also shows that s[1] kept its row through the refresh.
  EXPECT_EQ(view->getNext(1), s[2]);
  EXPECT_EQ(view->getMultiSelect(), (std::vector<pnd::SourceInfoRef>{s[2], s[3]}));

  auto other = std::make_unique<TreeBuilder>();
  auto t = other->source(nullptr, "t0");
  view->setDataset(other->ds);
  EXPECT_FALSE(view->current());
  EXPECT_TRUE(view->getMultiSelect().empty());
  EXPECT_EQ(view->getNext(1), t) << "no current source: the first";
  // Unbinds the view, which outlives the local tree, before that tree goes at the end of the test.
  view->setDataset(nullptr);
}

}  // namespace
}  // namespace browsertest
