// The activation codes: the four-value routine and the single-value code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tessel/native/conv/ConvActivation.h"

namespace {

using tessel::activateValue;
using tessel::applyActivation;

TEST(ConvActivation, LogitsToAlphaRoundsTiesToEven) {
  const float in[4] = {0.5f, -1.0f, 10.0f, 0.0f};
  uint8_t out[4];
  applyActivation(out, in, 4);
  EXPECT_EQ(out[0], 153);
  EXPECT_EQ(out[1], 76);  // 76.5
  EXPECT_EQ(out[2], 255);
  EXPECT_EQ(out[3], 128);  // 127.5
  // A NaN must come out as 0. 2.5 reaches 255 exactly, while 2.49 gives 254.49 and stays at 254.
  const float nan[4] = {std::numeric_limits<float>::quiet_NaN(), -100.0f, 2.5f, 2.49f};
  applyActivation(out, nan, 4);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 255);
  EXPECT_EQ(out[3], 254);  // 253.99 rounds up
}

TEST(ConvActivation, FloatCodes) {
  struct Case {
    int32_t code;
    float in[4];
    float out[4];
  };
  // The comparison is exact, so the expected values are worked out in double and narrowed to float
  // once. Code 9 has no function of its own and passes values through as code 0 does.
  const Case cases[] = {
      {3, {-1, 2, 0, -10}, {-0.1f, 2, 0, -1}},
      {1, {-1, 2, 0, -0.5f}, {0, 2, 0, 0}},
      {9, {-1, 2, 0.25f, -10}, {-1, 2, 0.25f, -10}},
      {0, {-1, 2, 0.25f, -10}, {-1, 2, 0.25f, -10}},
      {2, {0, 1, -1, 20}, {0.5f, static_cast<float>(1 / (1 + std::exp(-1.0))),
                           static_cast<float>(1 / (1 + std::exp(1.0))), static_cast<float>(1 / (1 + std::exp(-20.0)))}},
      {5, {0, 1, -1, 2}, {0, static_cast<float>(1 / (1 + std::exp(-1.0))),
                          static_cast<float>(-1 / (1 + std::exp(1.0))), static_cast<float>(2 / (1 + std::exp(-2.0)))}},
  };
  for (const Case& c : cases) {
    float out[4];
    applyActivation(out, c.in, c.code);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.out[i]) << "code " << c.code << " value " << i;
  }
  const float nan[4] = {std::numeric_limits<float>::quiet_NaN(), 1, 1, 1};
  float out[4];
  applyActivation(out, nan, 1);
  EXPECT_EQ(out[0], 0.0f);
}

// Here the fraction is dropped: 0 gives 127.5 and becomes 127, where the four-value routine gives
// 128. The two paths can therefore differ by one code for the same input.
TEST(ConvActivation, SingleValueCodeTruncatesAlpha) {
  EXPECT_EQ(tessel::truncatedByte(activateValue(-2.6f, 4)), 0);
  EXPECT_EQ(tessel::truncatedByte(activateValue(-2.5f, 4)), 0);
  EXPECT_EQ(tessel::truncatedByte(activateValue(0.0f, 4)), 127);
  EXPECT_EQ(tessel::truncatedByte(activateValue(2.49f, 4)), 254);
  EXPECT_EQ(tessel::truncatedByte(activateValue(2.5f, 4)), 255);
  EXPECT_EQ(activateValue(-2.0f, 3), 0.1f * -2.0f);
  EXPECT_EQ(activateValue(-2.0f, 1), 0.0f);
  EXPECT_EQ(activateValue(-2.0f, 7), -2.0f);
}

}  // namespace
