// Discarding the open image's unsaved edits from the close question: the
// image and its tile in the browser go back to what was last saved.

#include "pnd/browser/ItemTile.h"
#include "pnd/browser/SourceTile.h"
#include "tests/app/WindowFixture.h"

namespace apptest {
namespace {

using gm2d::KeyCode::PAGE_DOWN;
using gm2d::KeyCode::PAGE_UP;
using pnd::Data;

class DiscardedEditsTest : public WindowTest {
 protected:
  // The status disc that the browser shows for the source in the row.
  nme::BitmapDataRef shownStatus(int row) const {
    const auto& tiles = app->srcView->active();
    if (!tiles.count(row)) return nullptr;
    auto* tile = tiles.at(row)->asSourceTile();
    return tile ? tile->statusBitmap->bitmapData : nullptr;
  }
};

// The detector marks the image unverified at once (outside the undo
// history) and its tile follows; discarding the run puts the saved status
// and count back, and the tile says so too.  An image tagged good earlier
// in the session stays good: its tag is what was last saved, not the
// catalog's older "unprocessed" (which the count report would print and
// Batch Process would queue again).
TEST_F(DiscardedEditsTest, TheTileShowsTheSavedStatusAgain) {
  struct Case {
    const char* what;
    bool taggedGood;
  };
  for (const Case& c : {Case{"never saved", false}, Case{"saved as good", true}}) {
    SCOPED_TRACE(c.what);
    showPhotos({{.name = "cells", .green = nme::Rectangle(100, 100, 1000, 500), .cells = {{300, 300}, {600, 300}}},
                {.name = "next"}});
    ASSERT_TRUE(open(0));
    host->step();
    if (c.taggedGood) {
      click(navButton("thumbsup"));
      press(PAGE_UP);
      ASSERT_EQ(app->project->sourceInfo, source(0));
    }
    const int saved = source(0)->get_status();
    const int savedCount = source(0)->getCount();
    clickTool("Run detector");
    ASSERT_EQ(source(0)->get_status(), Data::StatusUnverified);
    EXPECT_EQ(shownStatus(0), pnd::ItemTile::getStatusBitmap(Data::StatusUnverified));
    press(PAGE_DOWN);
    ASSERT_TRUE(gm2d::testing::press("Discard Changes"));
    EXPECT_EQ(app->project->sourceInfo, source(1));
    EXPECT_EQ(source(0)->get_status(), saved);
    EXPECT_EQ(source(0)->getCount(), savedCount);
    EXPECT_EQ(shownStatus(0), pnd::ItemTile::getStatusBitmap(saved));
  }
}

}  // namespace
}  // namespace apptest
