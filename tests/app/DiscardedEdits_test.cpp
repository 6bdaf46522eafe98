// Discarding the open image's unsaved edits from the close question: the
// image and its tile in the browser go back to what was last saved.

#include <optional>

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

  // A photograph with cells (and one after it) open, tagged good and saved
  // first when asked (the tag's "Go Next", then back).
  void openCells(bool taggedGood) {
    showPhotos({{.name = "cells", .green = nme::Rectangle(100, 100, 1000, 500), .cells = {{300, 300}, {600, 300}}},
                {.name = "next"}});
    ASSERT_TRUE(open(0));
    host->step();
    if (taggedGood) {
      click(navButton("thumbsup"));
      press(PAGE_UP);
      ASSERT_EQ(app->project->sourceInfo, source(0));
    }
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
    ASSERT_NO_FATAL_FAILURE(openCells(c.taggedGood));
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

// Undoing the detector's run is the other way back: the status it gave goes
// with its points, so a good tag is good again in the tile (and so in the
// report and the catalog, which read the source), and the image leaves
// without a question.  Redone, the run marks the image unverified again.  A
// status given after the run or after its undo (a tag over a selection that
// holds the open image) is the user's and stays, through undo and redo.
TEST_F(DiscardedEditsTest, UndoingARunPutsBackTheStatusItReplaced) {
  struct Case {
    const char* what;
    bool taggedGood;
    std::optional<int> tagAfterRun, tagBeforeRedo;
  };
  // A good tag after the run was lost when the run was redone: it is the
  // status the run replaced, so the redo took it for the one its undo had
  // put back.
  for (const Case& c : {Case{"never saved", false}, Case{"saved as good", true},
                        Case{"tagged bad after the run", true, Data::StatusBad},
                        Case{"tagged good again after the run", true, Data::StatusGood},
                        Case{"tagged bad after the undo", true, {}, Data::StatusBad}}) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(openCells(c.taggedGood));
    const int saved = source(0)->get_status();
    clickTool("Run detector");
    ASSERT_EQ(source(0)->get_status(), Data::StatusUnverified);
    if (c.tagAfterRun) source(0)->set_status(*c.tagAfterRun);
    const int expected = c.tagAfterRun.value_or(saved);

    // The run's steps: the frame it located, then its points.
    auto undoRun = [&] {
      press('Z', {.ctrl = true});
      press('Z', {.ctrl = true});
      host->step();
    };
    undoRun();
    EXPECT_FALSE(app->project->isEdited());
    EXPECT_EQ(source(0)->get_status(), expected);
    EXPECT_EQ(app->project->data->status, expected);
    EXPECT_EQ(shownStatus(0), pnd::ItemTile::getStatusBitmap(expected));
    if (c.tagBeforeRedo) source(0)->set_status(*c.tagBeforeRedo);
    press('Y', {.ctrl = true});
    press('Y', {.ctrl = true});
    host->step();
    const int redone = c.tagBeforeRedo.value_or(c.tagAfterRun.value_or(Data::StatusUnverified));
    EXPECT_EQ(source(0)->get_status(), redone);
    EXPECT_EQ(app->project->data->status, redone);
    EXPECT_EQ(shownStatus(0), pnd::ItemTile::getStatusBitmap(redone));
    undoRun();
    const int left = c.tagBeforeRedo.value_or(expected);

    press(PAGE_DOWN);
    EXPECT_FALSE(gm2d::testing::press("Discard Changes")) << "no question for an image as it was saved";
    EXPECT_EQ(app->project->sourceInfo, source(1));
    EXPECT_EQ(source(0)->get_status(), left);
    EXPECT_EQ(shownStatus(0), pnd::ItemTile::getStatusBitmap(left));
  }
}

}  // namespace
}  // namespace apptest
