// Region masks to and from alpha bitmaps.
#include <gtest/gtest.h>

#include "platform/nme/BitmapData.h"
#include "pnd/geom/SegBitmap.h"

using namespace pnd;

TEST(SegBitmap, MaskRoundTripsThroughAnAlphaBitmap) {
  AlphaMask mask(4, 3);
  // The twelve bytes 0, 20 ... 220 all differ, so a swapped row or column would show.
  for (int i = 0; i < 12; ++i) mask.data()[i] = static_cast<uint8_t>(i * 20);
  auto bitmap = maskToBitmap(mask);
  EXPECT_EQ(bitmap->width(), 4);
  EXPECT_EQ(bitmap->height(), 3);
  // Alpha sits in the top byte. Pixel (1, 2) is byte 2 * 4 + 1 = 9 of the mask, hence 9 * 20 =
  // 180.
  EXPECT_EQ(bitmap->getPixel32(1, 2) >> 24, 180u);
  AlphaMaskRef back = maskFromBitmap(*bitmap);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(back->data()[i], mask.data()[i]) << i;
}

TEST(SegBitmap, TraceMasksLeavesTheBitmapUnchanged) {
  auto bitmap = nme::BitmapData::create(10, 10, true, 0, nme::pfAlpha);
  bitmap->fillRect(nme::Rectangle(2, 5, 4, 3), 0xFF000000);
  auto polygons = traceMasks(*bitmap, 100, 50);
  ASSERT_EQ(polygons.size(), 1u);
  ASSERT_EQ(polygons[0].size(), 14u);
  EXPECT_EQ(polygons[0][0]->x, 102);
  EXPECT_EQ(polygons[0][0]->y, 55);
  // Seg::traceByteMask zeroes the bytes it traces, so the bitmap's own alpha must not be what it
  // works on.
  EXPECT_EQ(bitmap->getPixel32(3, 6) >> 24, 255u);
}
