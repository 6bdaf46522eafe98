// Decoding, drawing and encoding on four threads at once, each with its own
// bitmaps.  Meant for the ThreadSanitizer configuration as well.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/nme/BitmapData.h"

namespace nme {
namespace {

TEST(Concurrent, DecodeDrawEncodeOnFourThreads) {
  BitmapData source(96, 64, false, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) source.setPixel32(x, y, 0xFF000000u | (x * 2 << 16) | (y * 3 << 8) | 77);
  const ByteArray jpg = source.encode("jpg", 0.9);
  const ByteArray png = source.encode("png");

  std::vector<uint32_t> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        std::vector<std::pair<int, ByteArray>> seen;
        auto img = BitmapData::loadFromBytes(t % 2 ? jpg : png, [&](int c, const ByteArray& b) {
          seen.emplace_back(c, b);
        });
        ASSERT_TRUE(img);
        BitmapData out(48, 32, false, 0);
        Matrix half(0.5, 0, 0, 0.5, 0, 0);
        out.draw(*img, &half, nullptr, nullptr, nullptr, true);
        BitmapData mask(48, 32, true, 0, pfAlpha);
        mask.draw(*img, &half);
        ByteArray again = out.encode(round % 2 ? "png" : "jpg");
        ASSERT_TRUE(BitmapData::loadFromBytes(again));
        img->dispose();
        results[t] = out.getPixel32(10, 10);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Same input, same output: the PNG threads agree, and so do the JPEG threads.
  EXPECT_EQ(results[0], results[2]);
  EXPECT_EQ(results[1], results[3]);
}

}  // namespace
}  // namespace nme
