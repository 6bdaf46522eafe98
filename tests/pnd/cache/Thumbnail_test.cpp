/*
 * Checks when a thumbnail owns pixels and how the shared usage count follows them. A new thumbnail
 * has only a size; pixels or fill makes its bitmap, drop or trim gives it back, and one that had
 * been filled then asks for a reload. The count covers the thumbnails of all tests, so a test
 * compares it with a value read beforehand or first empties it with trim(0).
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/nme/Bitmap.h"
#include "pnd/Thumbnail.h"

using pnd::Thumbnail;
using pnd::ThumbnailRef;

namespace {

// Four bytes a pixel: 52 * 40 * 4 = 8320.
constexpr size_t bytesOf52x40 = 52 * 40 * 4;

nme::BitmapDataRef solid(int w, int h, uint32_t argb) { return nme::BitmapData::create(w, h, false, argb); }

}  // namespace

TEST(Thumbnail, MadeWithoutPixels) {
  const Thumbnail::Usage before = Thumbnail::usage();
  std::vector<ThumbnailRef> thumbs;
  thumbs.reserve(100000);
  // If creation made the pixels, these would add 832,000,000 bytes to the count; it must not move
  // at all.
  for (int i = 0; i < 100000; ++i) thumbs.push_back(Thumbnail::create(52, 40));
  const Thumbnail::Usage after = Thumbnail::usage();
  EXPECT_EQ(after.thumbnails, before.thumbnails);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(thumbs.back()->width(), 52);
  EXPECT_EQ(thumbs.back()->height(), 40);
  EXPECT_FALSE(thumbs.back()->hasPixels());
}

TEST(Thumbnail, RefusesEmptySizes) {
  for (auto [w, h] : {std::pair{0, 40}, {52, 0}, {-1, 40}})
    EXPECT_THROW(Thumbnail::create(w, h), std::invalid_argument) << w << "x" << h;
}

TEST(Thumbnail, PixelsAreOneOpaqueBlackBitmapMadeOnce) {
  const Thumbnail::Usage before = Thumbnail::usage();
  ThumbnailRef t = Thumbnail::create(52, 40);
  nme::BitmapDataRef first = t->pixels();
  nme::BitmapDataRef second = t->pixels();
  EXPECT_EQ(first, second);
  EXPECT_FALSE(first->transparent());
  EXPECT_EQ(first->width(), 52);
  EXPECT_EQ(first->height(), 40);
  EXPECT_EQ(first->getPixel32(0, 0), 0xFF000000u);
  EXPECT_EQ(first->getPixel32(51, 39), 0xFF000000u);
  EXPECT_EQ(Thumbnail::usage().thumbnails, before.thumbnails + 1);
  EXPECT_EQ(Thumbnail::usage().bytes, before.bytes + bytesOf52x40);
  // The test still holds the bitmap through first and second, yet the bytes leave the count: usage
  // follows the thumbnail and not the bitmap's last holder.
  t.reset();
  EXPECT_EQ(Thumbnail::usage().bytes, before.bytes);
}

// A tile shows the thumbnail's bitmap through a display object; a fill made
// before or after the tile appeared must land in the bitmap it shows.
TEST(Thumbnail, FillLandsInTheBitmapAlreadyShown) {
  for (bool fillFirst : {true, false}) {
    SCOPED_TRACE(fillFirst ? "fill, then shown" : "shown, then fill");
    ThumbnailRef t = Thumbnail::create(52, 40);
    if (fillFirst) t->fill(*solid(52, 40, 0xFF112233));
    auto shown = nme::Bitmap::create(t->pixels());
    if (!fillFirst) t->fill(*solid(52, 40, 0xFF112233));
    // Must be the same object, not just equal pixels: a fill that swapped in a new bitmap would
    // leave the tile drawing the old one.
    EXPECT_EQ(shown->bitmapData, t->pixels());
    EXPECT_EQ(shown->bitmapData->getPixel32(10, 10), 0xFF112233u);
    EXPECT_TRUE(t->isFilled());
  }
}

TEST(Thumbnail, FillCopiesFromTheTopLeftOverItsOwnArea) {
  ThumbnailRef t = Thumbnail::create(52, 40);
  auto small = solid(20, 10, 0xFF00FF00);
  // The source covers columns 0 to 19 and rows 0 to 9, so (19, 9) is the last pixel copied and its
  // right and lower neighbours stay untouched.
  t->fill(*small);
  EXPECT_EQ(t->pixels()->getPixel32(19, 9), 0xFF00FF00u);
  EXPECT_EQ(t->pixels()->getPixel32(20, 9), 0xFF000000u);  // not covered: stays black
  EXPECT_EQ(t->pixels()->getPixel32(19, 10), 0xFF000000u);

  auto large = solid(80, 60, 0xFF0000FF);
  // Marks the pixel under the thumbnail's last corner. It arrives there only if the copy starts at
  // the top left and does not scale the 80x60 source down.
  large->setPixel32(51, 39, 0xFFFF0000);
  t->fill(*large);
  EXPECT_EQ(t->pixels()->width(), 52);
  EXPECT_EQ(t->pixels()->getPixel32(51, 39), 0xFFFF0000u);
  EXPECT_EQ(t->pixels()->getPixel32(0, 0), 0xFF0000FFu);
}

TEST(Thumbnail, DropGivesPixelsBackAndAsksForReloadOnlyWhenFilled) {
  const Thumbnail::Usage before = Thumbnail::usage();
  ThumbnailRef blank = Thumbnail::create(52, 40);
  ThumbnailRef filled = Thumbnail::create(52, 40);
  // Makes pixels without a fill, so there is something to drop but no image to ask for again.
  blank->pixels();
  filled->fill(*solid(52, 40, 0xFF445566));
  auto shown = filled->pixels();  // a tile still drawing the old bitmap keeps it alive
  blank->drop();
  filled->drop();
  EXPECT_FALSE(blank->hasPixels());
  EXPECT_FALSE(filled->hasPixels());
  EXPECT_FALSE(blank->needsReload());
  EXPECT_TRUE(filled->needsReload());
  EXPECT_EQ(shown->getPixel32(0, 0), 0xFF445566u);
  EXPECT_EQ(Thumbnail::usage().thumbnails, before.thumbnails);
  EXPECT_EQ(Thumbnail::usage().bytes, before.bytes);
  // A new fill makes fresh pixels and clears the reload mark.
  filled->fill(*solid(52, 40, 0xFF778899));
  EXPECT_FALSE(filled->needsReload());
  EXPECT_NE(filled->pixels(), shown);
  filled->drop();
  filled->drop();  // nothing left to drop
  // The second drop must not subtract the same bytes again.
  EXPECT_EQ(Thumbnail::usage().bytes, before.bytes);
}

TEST(Thumbnail, TrimKeepsPinnedAndDropsLeastRecentlyUsed) {
  Thumbnail::trim(0);  // nothing of earlier tests may count against the limit
  std::vector<ThumbnailRef> t;
  for (int i = 0; i < 5; ++i) {
    t.push_back(Thumbnail::create(52, 40));
    t[i]->fill(*solid(52, 40, 0xFF000000u + i));
  }
  t[1]->pin();
  t[3]->pin();
  // Five thumbnails hold pixels and the limit is 2. The pinned pair fills it, so even t[4], filled
  // last, loses its pixels: a pin outweighs recent use.
  Thumbnail::trim(2);
  for (int i = 0; i < 5; ++i) {
    bool pinned = i == 1 || i == 3;
    EXPECT_EQ(t[i]->hasPixels(), pinned) << i;
    EXPECT_EQ(t[i]->needsReload(), !pinned) << i;
  }
  EXPECT_EQ(Thumbnail::usage().thumbnails, 2u);
  EXPECT_EQ(Thumbnail::usage().bytes, 2 * bytesOf52x40);

  // Order of use: of three unpinned holders the one shown last survives.
  t[1]->unpin();
  t[3]->unpin();
  t[3]->pixels();  // shown after t[1]
  t[0]->fill(*solid(52, 40, 0xFFFFFFFF));
  t[1]->pixels();  // shown last
  // Both pixels and fill count as use, so the order from oldest to newest is t[3], t[0], t[1], and
  // a limit of 1 keeps t[1].
  Thumbnail::trim(1);
  EXPECT_TRUE(t[1]->hasPixels());
  EXPECT_FALSE(t[3]->hasPixels());
  EXPECT_FALSE(t[0]->hasPixels());
  // Nothing is pinned any more, so a limit of 0 can bring the count down to zero.
  Thumbnail::trim(0);
  EXPECT_EQ(Thumbnail::usage().thumbnails, 0u);
}
