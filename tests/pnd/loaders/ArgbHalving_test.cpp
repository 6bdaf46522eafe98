// The loader's halving of 32-bit pixels against the library's tensor
// halving of the same colours (the loader's way for other bitmaps), pixel
// for pixel: one pixel, one row or column, odd and even sides, sizes wide
// enough for the paired inner steps, random colours and alpha.
#include "pnd/dataset/ArgbHalving.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "tessel/host/NmeTools.h"
#include "tessel/host/TensorTestSupport.h"

namespace {

using ArgbHalvingTest = tensortest::LibraryTest;

std::vector<uint32_t> halvedThroughTensor(const nme::BitmapData& bitmap) {
  const tessel::Tensor bytes = tessel::NmeTools::toTensorRgb8(bitmap);
  const tessel::Tensor half = bytes.downscale();
  bytes.release();
  const nme::BitmapDataRef result = tessel::NmeTools::toBitmapData(half);
  half.release();
  return result->getPixels();
}

}  // namespace

TEST_F(ArgbHalvingTest, SameColoursAsTheTensorHalving) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 3}, {2, 5}, {5, 4}, {6, 6}, {7, 7},
                        {8, 3}, {10, 11}, {13, 9}, {64, 33}, {101, 77}};
  std::mt19937 rng(4242);
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
    const nme::BitmapDataRef image = nme::BitmapData::create(s.w, s.h, true, 0);
    std::vector<uint32_t> pixels(size_t(s.w) * size_t(s.h));
    for (uint32_t& p : pixels) p = static_cast<uint32_t>(rng());
    image->setPixels(pixels);
    const std::vector<uint32_t> halved = pnd::halveArgb([&](int y) { return image->argbRow(y); }, s.w, s.h);
    EXPECT_EQ(halved, halvedThroughTensor(*image));
  }
}
