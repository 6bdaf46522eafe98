// The browser's tiles: sizes, shared discs, what a source tile and a group
// tile show, the change hook and the group click areas.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrowserFixture.h"
#include "platform/nme/Assets.h"
#include "tests/platform/nme/RenderTestSupport.h"

namespace browsertest {
namespace {

using pnd::GroupTile;
using pnd::ItemTile;
using pnd::SourceTile;

// Adds to the browser fixture a shortcut for source tiles whose clicks are recorded: the handler
// appends the clicked source to `opened`. The handler captures the test object, so such a tile
// must not be clicked once the test has ended.
class TileTest : public BrowserTest {
 protected:
  std::shared_ptr<SourceTile> sourceTile(const pnd::SourceRef& s) {
    return SourceTile::create(s, [this](nme::MouseEvent&, const pnd::SourceRef& c) { opened.push_back(c); });
  }
};

TEST_F(TileTest, SizesAreFixedAndTilesNeverNarrowerThanTheMinimum) {
  EXPECT_EQ(ItemTile::tileHeight(), 48);
  EXPECT_EQ(ItemTile::tileWidth(), 300);
  auto tile = sourceTile(tree->source(nullptr, "a"));
  struct Case {
    int asked, width;
  };
  // Widths below the minimum are raised to it and wider ones are kept: 200 and 0 both come out as
  // 300, 500 stays 500. The height ignores the request.
  for (Case c : {Case{200, 300}, Case{500, 500}, Case{0, 300}}) {
    tile->setWidth(c.asked);
    EXPECT_EQ(tile->widgetWidth(), c.width) << c.asked;
    EXPECT_EQ(tile->widgetHeight(), 48) << c.asked;
  }
}

TEST_F(TileTest, IndentationIsHalfARowPerLevel) {
  auto top = tree->source(nullptr, "top");
  auto g1 = tree->group(nullptr, "g1");
  auto g2 = tree->group(g1, "g2");
  auto deep = tree->source(g2, "deep");
  // Two enclosing groups give level 2. Half of the 48 high row is 24 per level, so the deep tile's
  // parts sit 2 * 24 = 48 further right.
  ASSERT_EQ(deep->indent(), 2);
  auto flat = sourceTile(top), indented = sourceTile(deep);
  flat->setWidth(300);
  indented->setWidth(300);
  // Comparing the two tiles, rather than checking absolute positions, cancels out whatever padding
  // both of them have.
  EXPECT_EQ(indented->bitmap->x - flat->bitmap->x, 48);
  EXPECT_EQ(indented->label->x - flat->label->x, 48);
}

TEST_F(TileTest, StatusDiscsMatchTheKitsDrawingsAndAreShared) {
  for (int code : {0, 1, 2, 3, 4}) {
    auto disc = ItemTile::getStatusBitmap(code);
    ASSERT_TRUE(disc);
    nme::testing::expectMatchesGoldenIn(KIT_GOLDEN_DIR, *disc, "status_disc_" + std::to_string(code));
    // A second read has to answer the same object, not merely an equal drawing.
    EXPECT_EQ(ItemTile::getStatusBitmap(code), disc) << code;
  }
  // Codes from damaged or foreign label files show the empty ring, each in
  // a copy of its own that later reads share.
  for (int code : {-1, 5, 99, 1 << 30}) {
    // The codes lie below the range, just past the last known code 4, and far outside it.
    auto disc = ItemTile::getStatusBitmap(code);
    ASSERT_TRUE(disc);
    EXPECT_NE(disc, ItemTile::getStatusBitmap(0)) << code;
    EXPECT_EQ(ItemTile::getStatusBitmap(code), disc) << code;
    nme::testing::expectMatchesGoldenIn(KIT_GOLDEN_DIR, *disc, "status_disc_0");
  }
}

TEST_F(TileTest, SourceTileShowsThumbnailDiscNameAndCount) {
  withThumbnails();
  auto s = tree->source(nullptr, "frame_07", pnd::Data::StatusGood, 42);
  auto tile = sourceTile(s);
  // The order of the children matters as well as their number: in a display list, later children
  // are drawn over earlier ones.
  ASSERT_EQ(tile->numChildren(), 4);
  EXPECT_EQ(tile->getChildAt(0), tile->bitmap);
  EXPECT_EQ(tile->getChildAt(1), tile->statusBitmap);
  EXPECT_EQ(tile->getChildAt(2), tile->label);
  EXPECT_EQ(tile->getChildAt(3), tile->count);
  EXPECT_EQ(tile->label->getText(), "frame_07");
  EXPECT_EQ(tile->count->getText(), "count:42");
  // StatusGood is the disc with code 3.
  EXPECT_EQ(tile->statusBitmap->bitmapData, ItemTile::getStatusBitmap(3));
  ASSERT_TRUE(s->thumb());
  EXPECT_EQ(tile->bitmap->bitmapData, s->thumb()->pixels());
  // The tile pins the thumbnail for as long as it shows the item, and onRemoved gives the pin
  // back. The thumbnail itself stays with the source, which is why it can still be asked
  // afterwards.
  EXPECT_TRUE(s->thumb()->isPinned());
  tile->onRemoved();
  EXPECT_FALSE(s->thumb()->isPinned());
}

TEST_F(TileTest, SecondLineVariantFollowsTheShellSwitches) {
  struct Case {
    const char* what;
    bool training;
    std::optional<std::string> imageClass;
    bool depth;
    std::string expected;  // "" : no second-line object
  };
  const std::vector<Case> cases = {
      {"none", false, std::nullopt, false, ""},
      {"image class", false, "worker-brood", false, "imageClass"},
      {"depth", false, std::nullopt, true, "depthText"},
      {"image class over depth", false, "worker-brood", true, "imageClass"},
  };
  auto s = tree->source(nullptr, "a");
  // The item's class differs on purpose from the "worker-brood" of the switch. The switch only
  // turns the variant on; the text shown has to be the item's own "drone".
  s->setImageClass(std::string("drone"));
  s->setDepth(1.25, 2.5);
  for (const Case& c : cases) {
    pnd::PendryApp::showTraining = c.training;
    pnd::PendryApp::longestImageClass = c.imageClass;
    pnd::PendryApp::depthInTile = c.depth;
    auto tile = sourceTile(s);
    // The switches are static, so they are put back before the first check: a failing ASSERT_TRUE
    // leaves the test at once and would otherwise hand them on to later tests. It also shows that
    // a tile picks its variant while it is created, since the checks below still find it.
    pnd::PendryApp::longestImageClass.reset();
    pnd::PendryApp::depthInTile = false;
    pnd::PendryApp::showTraining = false;
    // Thumbnail, disc, name and count make four children; a second-line object is the fifth.
    EXPECT_EQ(tile->numChildren(), c.expected.empty() ? 4 : 5) << c.what;
    if (c.expected == "imageClass") {
      ASSERT_TRUE(tile->imageClass) << c.what;
      EXPECT_EQ(tile->getChildAt(4), tile->imageClass);
      EXPECT_EQ(tile->imageClass->getText(), "drone");
      EXPECT_FALSE(tile->depthText);
    } else if (c.expected == "depthText") {
      ASSERT_TRUE(tile->depthText) << c.what;
      EXPECT_EQ(tile->depthText->getText(), s->getDepthText());
    } else {
      EXPECT_FALSE(tile->imageClass || tile->depthText || tile->useBitmap) << c.what;
    }
  }
}

TEST_F(TileTest, ModelChangesRefreshTheTileAtOnce) {
  auto s = tree->source(nullptr, "a", pnd::Data::StatusUnprocessed);
  auto tile = sourceTile(s);
  EXPECT_EQ(tile->statusBitmap->bitmapData, ItemTile::getStatusBitmap(1));
  // Nothing is called on the tile here. The setter alone has to reach it through the item's change
  // hook, moving the disc from code 1 to 4 and then to 3.
  s->set_status(pnd::Data::StatusBad);
  EXPECT_EQ(tile->statusBitmap->bitmapData, ItemTile::getStatusBitmap(4));
  s->set_status(pnd::Data::StatusGood);
  EXPECT_EQ(tile->statusBitmap->bitmapData, ItemTile::getStatusBitmap(3));
}

TEST_F(TileTest, RetargetingRelayoutsOnlyForAnotherDepth) {
  auto a = tree->source(nullptr, "a");
  auto b = tree->source(nullptr, "b");
  auto g = tree->group(nullptr, "g");
  auto deep = tree->source(g, "deep");
  auto tile = sourceTile(a);
  // Creating the tile may already have counted layouts, so the steps below are measured against
  // this value.
  const int before = tile->indentRelayouts();
  // Both items are at the top level, so the text changes while the indentation is left alone.
  tile->setSource(b);
  EXPECT_EQ(tile->indentRelayouts(), before);
  EXPECT_EQ(tile->label->getText(), "b");
  // From level 0 to level 1 costs one layout, and the way back to level 0 costs a second.
  tile->setSource(deep);
  EXPECT_EQ(tile->indentRelayouts(), before + 1);
  tile->setSource(b);
  EXPECT_EQ(tile->indentRelayouts(), before + 2);
}

TEST_F(TileTest, AStaleTileLeavesTheHookOfTheTileThatNowShowsTheItem) {
  auto s = tree->source(nullptr, "a", pnd::Data::StatusUnprocessed);
  auto other = tree->source(nullptr, "b");
  // An item has a single hook, and the tile that showed it last owns it. This tile takes it first
  // and loses it to the other one two lines further down.
  auto stale = sourceTile(s);
  auto shown = sourceTile(other);
  shown->setSource(s);  // the item's hook is now the second tile's
  EXPECT_EQ(s->watcher().owner, shown.get());

  // Releasing a tile may clear the hook only if it still belongs to that tile. Clearing it
  // regardless would cut off the second tile, which would then miss the status change below.
  stale->onRemoved();
  EXPECT_EQ(s->watcher().owner, shown.get());
  EXPECT_FALSE(stale->source()) << "a released tile forgets its item";
  // Moving an already released tile on to another item must not touch the hook of its former item
  // either.
  stale->setSource(other);
  EXPECT_EQ(s->watcher().owner, shown.get());

  // Checks that the hook still works, not only that its owner is recorded.
  s->set_status(pnd::Data::StatusGood);
  EXPECT_EQ(shown->statusBitmap->bitmapData, ItemTile::getStatusBitmap(3));

  // Re-targeting to the current item takes the hook back and refreshes.
  stale->setSource(s);
  EXPECT_EQ(s->watcher().owner, stale.get());
  EXPECT_EQ(stale->statusBitmap->bitmapData, ItemTile::getStatusBitmap(3));
  // Setting the same item twice in a row must not lose the hook, as letting go of the old item
  // after taking the new one would do.
  stale->setSource(s);
  EXPECT_EQ(s->watcher().owner, stale.get());
}

TEST_F(TileTest, ATileDoesNotKeepItsItemAliveAfterRelease) {
  auto s = tree->source(nullptr, "a");
  // The weak reference observes the item without being one of its owners, so it expires as soon as
  // the last owner lets go.
  std::weak_ptr<pnd::SourceInfo> weak = s;
  auto tile = sourceTile(s);
  // The tile is released first, then the local reference and the tree are dropped. The tile object
  // itself lives on, so a reference left in it would keep the item from expiring.
  tile->onRemoved();
  s.reset();
  tree.reset();  // the dataset lets its tree go
  EXPECT_TRUE(weak.expired());
  tile->onUpdate();  // a parked tile refreshes nothing
}

TEST_F(TileTest, GroupTilesAreNumberedAndShowTheExpander) {
  auto open = tree->group(nullptr, "open", true);
  tree->source(open, "x");
  auto closed = tree->group(nullptr, "closed", false);
  auto first = GroupTile::create(open, nullptr);
  auto second = GroupTile::create(closed, nullptr);
  const std::string prefix = "groupTile:";
  // Searching backwards from position 0 can only match at the start, so this tests that the name
  // begins with the prefix.
  ASSERT_EQ(first->name.rfind(prefix, 0), 0u);
  // Tiles made by earlier tests may have used up numbers, so only the step is checked: after
  // "groupTile:7" comes "groupTile:8".
  const int n = std::stoi(first->name.substr(prefix.size()));
  EXPECT_EQ(second->name, prefix + std::to_string(n + 1));
  EXPECT_EQ(first->plus->getText(), "[-]");
  EXPECT_EQ(second->plus->getText(), "[+]");
  EXPECT_EQ(first->label->getText(), "open");
}

// Where a click falls is judged by what the row shows: anywhere on the
// expander text is the expander, anywhere on the folder icon the icon, the
// title and beyond the title, also with the kit's padding and spacing
// between them.
TEST_F(TileTest, GroupClickOnTheShownGlyphIconOrTitle) {
  auto outer = tree->group(nullptr, "outer");
  auto g = tree->group(outer, "inner", false);
  tree->source(g, "x");
  std::vector<std::pair<bool, bool>> reports;
  // The two flags say whether the click fell past the expander and past the icon. This handler
  // only records them and leaves the group collapsed, so the expander text is the same for each
  // click.
  auto tile = GroupTile::create(g, [&](nme::MouseEvent&, const pnd::GroupRef&, bool pe, bool pi) {
    reports.emplace_back(pe, pi);
  });
  stage->addChild(tile);
  tile->setWidth(300);
  struct Case {
    const char* part;
    double along;  // fraction of the part's shown width
    bool pastExpander, pastIcon;
  };
  const Case cases[] = {
      {"glyph", 0.1, false, false}, {"glyph", 0.5, false, false}, {"glyph", 0.9, false, false},
      {"icon", 0.1, true, false},   {"icon", 0.5, true, false},   {"icon", 0.9, true, false},
      {"title", 0.1, true, true},   {"title", 0.9, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.part) + " at " + std::to_string(c.along));
    const std::string part = c.part;
    // The casts give all three branches one common type, which the conditional expression needs to
    // bind a reference.
    const nme::DisplayObject& shown = part == "glyph" ? static_cast<nme::DisplayObject&>(*tile->plus)
                                      : part == "icon"  ? static_cast<nme::DisplayObject&>(*tile->icon)
                                                        : static_cast<nme::DisplayObject&>(*tile->label);
    // The point is taken inside the part and then converted to stage coordinates, so indentation
    // and padding need not be known here. For a part 40 wide, 0.9 is 36 from its own left edge.
    const nme::Point at = shown.localToGlobal(nme::Point(gm2d::displaySize(shown).width * c.along, 8));
    reports.clear();
    host->mouse("mouseDown", at.x, at.y);
    host->mouse("mouseUp", at.x, at.y);
    // A press and its release together make exactly one report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_pair(c.pastExpander, c.pastIcon));
  }
}

TEST_F(TileTest, GroupClickReportsWhereItFellAndRefreshes) {
  auto outer = tree->group(nullptr, "outer");
  auto g = tree->group(outer, "inner", false);
  tree->source(g, "x");
  struct Report {
    bool pastExpander, pastIcon;
  };
  std::vector<Report> reports;
  auto tile = GroupTile::create(g, [&](nme::MouseEvent&, const pnd::GroupRef& got, bool pe, bool pi) {
    EXPECT_EQ(got, g);
    reports.push_back({pe, pi});
    // Flipping the group inside the handler lets the loop check that the tile refreshes after the
    // handler has run. The group starts collapsed, so the first click must show "[-]", the second
    // "[+]", and so on.
    got->set_isExpanded(!got->get_isExpanded());
  });
  stage->addChild(tile);
  tile->setWidth(300);
  const double indent = 24;  // one level
  struct Case {
    double x;
    bool pastExpander, pastIcon;
  };
  // The expander text starts after the indentation and the padding; the
  // bounds are the ends of the expander text and of the folder icon as shown.
  ASSERT_GE(tile->plus->x, indent);
  // The cases probe one unit to either side of each bound, so an area that is off by a small
  // padding is noticed.
  const double plusEnd = tile->plus->x + tile->plus->widgetWidth();
  const double iconEnd = tile->icon->x + gm2d::displaySize(*tile->icon).width;
  const std::vector<Case> cases = {
      {plusEnd - 1, false, false},
      {plusEnd + 1, true, false},
      {iconEnd - 1, true, false},
      {iconEnd + 1, true, true},
  };
  for (const Case& c : cases) {
    reports.clear();
    // The height 20 lies within the 48 high row; only x decides which area is hit.
    host->mouse("mouseDown", c.x, 20);
    host->mouse("mouseUp", c.x, 20);
    ASSERT_EQ(reports.size(), 1u) << c.x;
    EXPECT_EQ(reports[0].pastExpander, c.pastExpander) << c.x;
    EXPECT_EQ(reports[0].pastIcon, c.pastIcon) << c.x;
    // The handler flipped the group; the tile followed.
    EXPECT_EQ(tile->plus->getText(), g->get_isExpanded() ? "[-]" : "[+]");
  }
}

TEST_F(TileTest, GroupTileWithoutHandlerStillRefreshesOnClick) {
  auto g = tree->group(nullptr, "g", false);
  tree->source(g, "x");
  auto tile = GroupTile::create(g, nullptr);
  stage->addChild(tile);
  tile->setWidth(300);
  // Writing the field directly bypasses set_isExpanded, so the tile is not told and goes on
  // showing "[+]" until the click makes it read the group again.
  g->expanded = true;  // changed behind the tile's back
  EXPECT_EQ(tile->plus->getText(), "[+]");
  host->mouse("mouseDown", 150, 20);
  host->mouse("mouseUp", 150, 20);
  EXPECT_EQ(tile->plus->getText(), "[-]");
}

}  // namespace
}  // namespace browsertest

namespace browsertest {
namespace {

TEST_F(TileTest, UseIconsAreTheEmbeddedImagesSharedPerCode) {
  struct Case {
    int use;
    const char* asset;
    int size;
  };
  // The training image is 50 pixels wide and high, the others 52.
  const Case cases[] = {{0, "exclude", 52}, {1, "random", 52}, {2, "train", 50},
                        {3, "validation", 52}, {4, "test", 52}, {5, "unknown", 52}};
  for (const Case& c : cases) {
    auto icon = ItemTile::getUseBitmap(c.use);
    ASSERT_TRUE(icon) << c.asset;
    EXPECT_EQ(icon->width(), c.size) << c.asset;
    EXPECT_EQ(icon->height(), c.size) << c.asset;
    EXPECT_EQ(ItemTile::getUseBitmap(c.use), icon) << c.asset;
    auto asset = nme::Assets::getBitmapData(c.asset);
    ASSERT_TRUE(asset) << c.asset;
    // The centre pixel ties the icon to its asset. The corner check below shifts the ARGB value
    // right by 24 bits, which leaves the alpha alone.
    EXPECT_EQ(icon->getPixel32(c.size / 2, c.size / 2), asset->getPixel32(c.size / 2, c.size / 2)) << c.asset;
    EXPECT_EQ(icon->getPixel32(0, 0) >> 24, 0u) << c.asset << ": transparent corner";
  }
  // Codes without an icon of their own show the question mark.
  for (int use : {-1, 6, 42}) EXPECT_EQ(ItemTile::getUseBitmap(use), ItemTile::getUseBitmap(5)) << use;
}

TEST_F(TileTest, TrainingIconVariantShowsTheUseIconSmallAndHalfTransparent) {
  auto s = tree->source(nullptr, "a", pnd::Data::StatusGood);
  pnd::PendryApp::showTraining = true;
  // Both switches are on, so the test also settles which one comes first.
  pnd::PendryApp::longestImageClass = "worker-brood";  // the icon wins
  auto tile = sourceTile(s);
  pnd::PendryApp::showTraining = false;
  pnd::PendryApp::longestImageClass.reset();
  ASSERT_TRUE(tile->useBitmap);
  EXPECT_FALSE(tile->imageClass);
  EXPECT_EQ(tile->numChildren(), 5);
  EXPECT_EQ(tile->getChildAt(4), tile->useBitmap);
  // At a quarter of its size, a 52 pixel icon takes up 13 units.
  EXPECT_EQ(tile->useBitmap->scaleX, 0.25);
  EXPECT_EQ(tile->useBitmap->alpha, 0.5);
  s->set_use(pnd::Data::UseTraining);
  EXPECT_EQ(tile->useBitmap->bitmapData, ItemTile::getUseBitmap(s->get_use()));
  // A bad status overrides the chosen use: the item was just set to training, yet the tile has to
  // show the icon for UseIgnore.
  s->set_status(pnd::Data::StatusBad);
  EXPECT_EQ(tile->useBitmap->bitmapData, ItemTile::getUseBitmap(pnd::Data::UseIgnore));
}

}  // namespace
}  // namespace browsertest
