#include "tessel/native/core/QuantizationData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CoreTestSupport.h"

namespace tessel {
namespace {

TEST(QuantizationData, PositiveMinimumClampsToZero) {
  Ref<QuantizationData> q = new QuantizationData({0.5f}, {2.0f});
  EXPECT_EQ(q->typeId(), RefQuantizationData);
  ASSERT_EQ(q->step.size(), 1u);
  EXPECT_FLOAT_EQ(q->step[0], 2.0f / 255.0f);
  EXPECT_FLOAT_EQ(q->inverseStep[0], 255.0f / 2.0f);
  EXPECT_EQ(q->offset[0], 0.0f);
  EXPECT_EQ(q->allMinimumsZero, 1);
  EXPECT_EQ(q->minimums, std::vector<float>{0.5f});
  EXPECT_EQ(q->maximums, std::vector<float>{2.0f});
}

TEST(QuantizationData, ZeroPointRoundsHalfAwayFromZero) {
  Ref<QuantizationData> q = new QuantizationData({-1.0f}, {1.0f});
  const float step = 2.0f / 255.0f;
  EXPECT_EQ(q->step[0], step);
  EXPECT_EQ(q->offset[0], -128.0f * step);  // 127.5 rounds to 128
  EXPECT_EQ(q->allMinimumsZero, 0);
}

TEST(QuantizationData, SmallMaximumAndSeveralChannels) {
  // A maximum below 0.0001 is raised to it; the flag drops for any channel
  // with a negative minimum.
  Ref<QuantizationData> q = new QuantizationData({0.0f, -2.0f, 3.0f}, {0.0f, 0.0f, 4.0f});
  ASSERT_EQ(q->step.size(), 3u);
  EXPECT_EQ(q->step[0], 0.0001f / 255.0f);
  EXPECT_EQ(q->offset[0], 0.0f);
  EXPECT_EQ(q->step[1], (0.0001f + 2.0f) / 255.0f);
  EXPECT_EQ(q->offset[1], -255.0f * q->step[1]);
  EXPECT_EQ(q->step[2], 4.0f / 255.0f);
  EXPECT_EQ(q->allMinimumsZero, 0);
}

TEST(QuantizationData, EmptyAndDegenerateLists) {
  Ref<QuantizationData> empty = new QuantizationData({}, {});
  EXPECT_TRUE(empty->step.empty());
  EXPECT_EQ(empty->allMinimumsZero, 1);
  // Extra minimums are kept but give no channel.
  Ref<QuantizationData> extra = new QuantizationData({-1.0f, -1.0f}, {1.0f});
  EXPECT_EQ(extra->step.size(), 1u);
  // Fewer minimums than maximums would read past the list.
  EXPECT_EQ(coretest::failureOf([] { QuantizationData q({0.0f}, {1.0f, 2.0f}); }),
            "QuantizationData - fewer minimums than maximums");
  // A NaN passes through without undefined conversions.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Ref<QuantizationData> q = new QuantizationData({nan}, {1.0f});
  EXPECT_EQ(q->allMinimumsZero, 0);
  EXPECT_TRUE(std::isnan(q->step[0]));
}

}  // namespace
}  // namespace tessel
