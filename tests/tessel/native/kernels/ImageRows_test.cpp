// Pixel row conversions: the vector forms against the scalar rule.
#include "tessel/native/kernels/ImageRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace tessel;

TEST(ImageRows, FloatsToBytesFollowTheScalarRuleEverywhere) {
  // Edge values around 0 and 255 in both modes, NaN, infinities, -0, and
  // values that truncate; lengths that leave tails after the vector blocks.
  std::vector<float> edges{0.0f, -0.0f, 1e-9f, -1e-9f, 0.5f, 0.999f, 1.0f, 1.0001f, 254.9f / 255, 255.0f / 255,
                           -5.12f, -5.16f, 5.07f, 5.08f, 5.2f, 100.0f, -100.0f, std::nanf(""),
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           3e38f, -3e38f, 0.2f, 0.3f};
  // Adds 200 evenly spaced values from -6 to about 6.14, past the values near -5.12 and 5.08
  // listed above, for 224 in all.
  for (int k = 0; k < 200; ++k) edges.push_back(-6.0f + 0.061f * k);
  for (bool centred : {false, true}) {
    // 224 is a multiple of 16, while 15, 17 and 33 are not. The short runs see only the front of
    // the list, so the full length alone reaches the whole sweep.
    for (size_t n : {edges.size(), size_t{15}, size_t{16}, size_t{17}, size_t{33}}) {
      std::vector<uint8_t> out(n, 0xAB);
      floatsToBytes(edges.data(), out.data(), static_cast<int64_t>(n), centred);
      for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(out[i], floatToPixelByte(edges[i], centred)) << "value " << edges[i] << " centred " << centred;
    }
  }
  // The loop only shows that the two forms agree, so these literals pin the scalar rule itself:
  // 127.5 truncates to 127.
  EXPECT_EQ(floatToPixelByte(std::nanf(""), true), 0);
  EXPECT_EQ(floatToPixelByte(0.5f, false), 127);
  EXPECT_EQ(floatToPixelByte(-1.0f, true), 103);
}

TEST(ImageRows, BytesToFloatsIsExact) {
  std::vector<uint8_t> in(256 + 7);
  // 37 is odd, so the first 256 elements take every byte value once, and the last 7 repeat the
  // start.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37);
  std::vector<float> out(in.size(), -1.0f);
  bytesToFloats(in.data(), out.data(), static_cast<int64_t>(in.size()));
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], static_cast<float>(in[i])) << i;
}

}  // namespace
