// The browser on the headless stage, driven only through the host's input:
// wheel, drags and clicks, thumbnails handed over by the cache, and the
// bound on thumbnails holding pixels while the list scrolls.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "BrowserFixture.h"

namespace browsertest {
namespace {

using pnd::ItemTile;

class StageTest : public BrowserTest {
 protected:
  std::vector<pnd::SourceRef> flat(int n) {
    std::vector<pnd::SourceRef> out;
    for (int i = 0; i < n; ++i) out.push_back(tree->source(nullptr, "s" + std::to_string(i)));
    return out;
  }
  std::map<int, ItemTile*> tilesByRow() const {
    std::map<int, ItemTile*> out;
    for (auto& [row, tile] : view->active()) out[row] = tile.get();
    return out;
  }
  void drag(double x, double fromY, double toY) {
    host->mouse("mouseDown", x, fromY);
    host->mouse("mouseMove", x, (fromY + toY) / 2);
    host->mouse("mouseMove", x, toY);
    host->mouse("mouseUp", x, toY);
  }
  // What the cache's loader would do for the shown sources: fill the
  // thumbnails that were never loaded.
  void loadShown() {
    for (auto& [row, tile] : view->active())
      if (auto* st = tile->asSourceTile()) {
        auto t = st->source()->thumb();
        if (!t->isFilled() && !t->needsReload()) FakeCache::handOver(*st->source(), 0xFF808080);
      }
  }
};

TEST_F(StageTest, OneWheelNotchScrollsFortyPixelsAndKeepsEveryTile) {
  flat(50);
  makeBrowser(300, 600);
  host->step();
  auto before = tilesByRow();
  host->wheel(150, 300, -1);
  EXPECT_EQ(view->scrollY(), 40);
  auto after = tilesByRow();
  for (auto& [row, tile] : before) EXPECT_EQ(after[row], tile) << row;
  EXPECT_EQ(after[0]->y, -40);
  EXPECT_EQ(after[13]->y, 13 * 48 - 40) << "the row entering at the bottom";
  EXPECT_TRUE(opened.empty());
}

// The window draws a frame only when asked: every way of scrolling must show
// the rows where they now are (a click lands on the tile under the pointer).
TEST_F(StageTest, WheelAndDragScrollingShowTheMovedRowsInTheNextFrame) {
  auto s = flat(50);
  makeBrowser(300, 600);
  view->setCurrent(s[1]);  // row 1 painted light yellow: 48 to 96 (left of the scroll bar)
  host->step();
  auto highlightedAt = [&](int y) { return host->pixels()->getPixel32(280, y) == selectedFill; };
  ASSERT_FALSE(highlightedAt(30));
  ASSERT_TRUE(highlightedAt(60));

  host->wheel(150, 300, -1);  // 40 pixels: row 1 at 8 to 56
  ASSERT_EQ(view->scrollY(), 40);
  EXPECT_TRUE(host->step()) << "the wheel asks for a frame";
  EXPECT_TRUE(highlightedAt(30));
  EXPECT_FALSE(highlightedAt(60));

  drag(150, 300, 340);  // back to the top
  ASSERT_EQ(view->scrollY(), 0);
  EXPECT_TRUE(host->step()) << "a drag asks for a frame";
  EXPECT_FALSE(highlightedAt(30));
  EXPECT_TRUE(highlightedAt(60));
}

// The partly shown rows at the window's edges are cut there: nothing of them
// is drawn over, or takes the clicks of, what lies above and below the list
// (in the shell: the tool bar and the status line).
TEST_F(StageTest, RowsAreCutAtTheWindowsEdges) {
  flat(50);
  stage->backgroundColor = 0x204060;
  makeBrowser(300, 600);
  view->getLayout()->setRect(0, 100, 300, 200);  // rows 0 to 4 shown, row 4 in part
  view->setScrollY(20);                          // row 0 in part at the top
  host->step();
  const uint32_t background = 0xFF204060u;
  for (int y : {80, 90, 99, 300, 310, 330})
    for (int x : {5, 40, 150, 290}) EXPECT_EQ(host->pixels()->getPixel32(x, y), background) << x << "," << y;
  EXPECT_NE(host->pixels()->getPixel32(150, 100), background);
  EXPECT_NE(host->pixels()->getPixel32(150, 299), background);
  for (int y : {90, 310}) {
    host->mouse("mouseDown", 150, y);
    host->mouse("mouseUp", 150, y);
  }
  EXPECT_TRUE(opened.empty()) << "a click outside the window opens nothing";
  host->mouse("mouseDown", 150, 105);
  host->mouse("mouseUp", 150, 105);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]->name(), "s0") << "the part of row 0 inside the window";
}

TEST_F(StageTest, DraggingUpwardsScrollsAndPlacesTheRowsOfTheNewWindow) {
  flat(50);
  makeBrowser(300, 600);
  host->step();
  drag(150, 500, 300);
  EXPECT_EQ(view->scrollY(), 200);
  // first = 200 / 48 = 4, last = (200 + 600 + 47) / 48 = 17
  std::vector<int> rows;
  for (auto& [row, tile] : view->active()) {
    rows.push_back(row);
    EXPECT_EQ(tile->y, row * 48.0 - 200) << row;
  }
  EXPECT_EQ(rows.front(), 4);
  EXPECT_EQ(rows.back(), 16);
  EXPECT_EQ(rows.size(), 13u);
  EXPECT_TRUE(opened.empty()) << "a drag opens nothing";
}

TEST_F(StageTest, AClickOpensTheSourceButADragThatEndsOnTheSameTileDoesNot) {
  auto s = flat(50);
  makeBrowser(300, 600);
  host->step();
  host->mouse("mouseDown", 150, 2 * 48 + 20);
  host->mouse("mouseUp", 150, 2 * 48 + 20);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], s[2]);

  opened.clear();
  drag(150, 30, 10);  // 20 pixels: the pointer stays on the first tile
  EXPECT_EQ(view->scrollY(), 20);
  EXPECT_TRUE(opened.empty());

  // The next plain click opens again.
  host->mouse("mouseDown", 150, 100);
  host->mouse("mouseUp", 150, 100);
  EXPECT_EQ(opened.size(), 1u);
}

// A thousand rows are crossed by the scroll bar at the right edge: the
// thumb dragged to the bottom shows the last rows, a press on the track
// scrolls a window; neither opens the tile under the bar, nor does a press
// there on a group row open or select the group.
TEST_F(StageTest, TheScrollBarCrossesALargeListAndItsPressesOpenNothing) {
  auto s = flat(999);
  auto g = tree->group(nullptr, "last", false);
  tree->source(g, "inside");
  makeBrowser(300, 600);
  host->step();
  const double maxScroll = 1000.0 * rowHeight - 600;
  const double barX = 295;  // the bar is 10 pixels wide

  host->mouse("mouseDown", barX, 10);  // the thumb pressed and let go: row 0 under it
  host->mouse("mouseUp", barX, 10);
  EXPECT_EQ(view->scrollY(), 0);
  EXPECT_TRUE(opened.empty()) << "a press on the thumb opened the tile under it";

  host->mouse("mouseDown", barX, 10);  // on the thumb, at the top
  host->mouse("mouseMove", barX, 300);
  host->mouse("mouseMove", barX, 590);
  host->mouse("mouseUp", barX, 590);
  EXPECT_EQ(view->scrollY(), maxScroll) << "the thumb's travel is the whole list";
  EXPECT_TRUE(host->step());
  EXPECT_EQ(activeRows().back(), 999);

  struct Press {
    double y;
    double scrollAfter;
  };
  // The thumb sits at the bottom: presses above it go up a window each.
  for (Press p : {Press{100, maxScroll - 600}, Press{100, maxScroll - 1200}}) {
    host->mouse("mouseDown", barX, p.y);
    host->mouse("mouseUp", barX, p.y);
    EXPECT_EQ(view->scrollY(), p.scrollAfter);
  }
  EXPECT_TRUE(opened.empty()) << "a press on the bar opened the tile under it";

  view->setScrollY(maxScroll);
  host->step();
  ASSERT_TRUE(view->active().at(999)->asGroupTile());
  const double groupY = 590;  // the thumb, at the bottom, over the group row
  host->mouse("mouseDown", barX, groupY);
  host->mouse("mouseUp", barX, groupY);
  EXPECT_FALSE(g->get_isExpanded());
  EXPECT_FALSE(view->selection().has_value());

  // Left of the bar a click opens as before.
  host->mouse("mouseDown", 150, 600 - rowHeight - 20);
  host->mouse("mouseUp", 150, 600 - rowHeight - 20);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], s[998]);
}

TEST_F(StageTest, AGroupExpanderClickRebuildsTheRows) {
  auto g = tree->group(nullptr, "g", false);
  tree->source(g, "inside");
  flat(3);
  makeBrowser(300, 600);
  host->step();
  ASSERT_EQ(view->rows()->size(), 4u);
  // The expander text sits at the left of the first row.
  host->mouse("mouseDown", 8, 20);
  host->mouse("mouseUp", 8, 20);
  EXPECT_TRUE(g->get_isExpanded());
  EXPECT_EQ(view->rows()->size(), 5u);
  auto* groupTile = view->active().at(0)->asGroupTile();
  ASSERT_TRUE(groupTile);
  EXPECT_EQ(groupTile->plus->getText(), "[-]");
}

TEST_F(StageTest, AHandedOverThumbnailShowsAtTheNextFrame) {
  withThumbnails();
  auto s = flat(5);
  makeBrowser(300, 600);
  host->step();
  auto* tile = view->active().at(1)->asSourceTile();
  ASSERT_TRUE(tile);
  const nme::Point centre = tile->bitmap->localToGlobal(nme::Point(26, 20));
  EXPECT_EQ(host->pixels()->getPixel32(int(centre.x), int(centre.y)), 0xFF000000u) << "black until loaded";
  FakeCache::handOver(*s[1], 0xFFFF0000);
  host->step();
  EXPECT_EQ(host->pixels()->getPixel32(int(centre.x), int(centre.y)), 0xFFFF0000u);
}

TEST_F(StageTest, ScrollingKeepsThumbnailPixelsWithinTheBoundAndReloadsDroppedOnesOnce) {
  withThumbnails();
  cache.fillAtOnce = true;
  const int n = 10000;  // five times the bound
  flat(n);
  makeBrowser(300, 600);
  const auto bound = pnd::SourceView::thumbnailBound;
  auto pinned = [&] { return view->active().size(); };
  size_t most = 0;
  const double window = 12 * 48;
  for (double y = 0;; y += window) {
    view->setScrollY(y);
    loadShown();
    const size_t holding = pnd::Thumbnail::usage().thumbnails;
    most = std::max(most, holding);
    ASSERT_LE(holding, bound + pinned()) << "at " << y;
    if (y >= view->maxScrollY()) break;
  }
  EXPECT_GE(most, bound) << "the fixture reaches the bound";
  EXPECT_TRUE(cache.requests.empty()) << "nothing was dropped while shown";

  // Back to the top: every re-shown source whose thumbnail was dropped is
  // asked for once, and shows its pixels again.
  for (double y = view->maxScrollY();; y -= window) {
    view->setScrollY(std::max(0.0, y));
    for (auto& [row, tile] : view->active())
      if (auto* st = tile->asSourceTile()) {
        EXPECT_TRUE(st->source()->thumb()->isFilled()) << row;
      }
    ASSERT_LE(pnd::Thumbnail::usage().thumbnails, bound + pinned());
    if (y <= 0) break;
  }
  std::set<const pnd::CacheSource*> asked;
  for (auto& r : cache.requests) EXPECT_TRUE(asked.insert(r.get()).second) << "asked twice";
  EXPECT_GT(asked.size(), size_t(n) - bound - 100);
}

// A reload that arrives after its row has left the window fills a thumbnail
// nobody shows, which the bound may drop again before the row comes back:
// that second drop needs a request of its own, or the tile stays black for
// the rest of the run (a folder of more than 2,000 photographs scrolled
// quickly up and down).
TEST_F(StageTest, AThumbnailDroppedAgainAfterItsLateReloadIsAskedForAgain) {
  withThumbnails();
  auto s = flat(60);
  makeBrowser(300, 600);
  loadShown();
  const double away = 30 * 48;
  auto shownRows = [&] {
    std::vector<pnd::SourceRef> out;
    for (auto& [row, tile] : view->active()) out.push_back(tile->asSourceTile()->source());
    return out;
  };
  const std::vector<pnd::SourceRef> top = shownRows();
  ASSERT_FALSE(top.empty());
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    view->setScrollY(away);
    pnd::Thumbnail::trim(0);  // the bound reached while the top rows are out of sight
    for (const auto& t : top) ASSERT_TRUE(t->thumb()->needsReload());
    cache.requests.clear();
    view->setScrollY(0);
    std::set<const pnd::CacheSource*> asked;
    for (auto& r : cache.requests) asked.insert(r.get());
    for (const auto& t : top) EXPECT_TRUE(asked.count(t.get())) << t->name().value_or("?") << " not asked for";
    // The loads arrive only after the list has moved on.
    view->setScrollY(away);
    for (auto& r : cache.requests) FakeCache::handOver(*r, 0xFFFF0000);
  }
  view->setScrollY(0);
  host->step();
  for (auto& [row, tile] : view->active()) {
    if (tile->y + 48 > 600) continue;  // the partly shown last row
    auto* st = tile->asSourceTile();
    const nme::Point centre = st->bitmap->localToGlobal(nme::Point(26, 20));
    EXPECT_EQ(host->pixels()->getPixel32(int(centre.x), int(centre.y)), 0xFFFF0000u) << "row " << row;
  }
}

}  // namespace
}  // namespace browsertest
