#include "tessel/native/core/Half.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tessel {
namespace {

// The value of a half pattern computed arithmetically, independently of
// the bit manipulation under test.
double halfValue(uint16_t h) {
  const int sign = (h & 0x8000) ? -1 : 1;
  const int exp = (h >> 10) & 0x1F;
  const int frac = h & 0x3FF;
  if (exp == 0) return sign * std::ldexp(frac, -24);
  return sign * std::ldexp(1024 + frac, exp - 25);
}

TEST(Half, HalfToFloatIsExactForAllPatterns) {
  for (uint32_t h = 0; h <= 0xFFFF; ++h) {
    const float f = halfToFloat(static_cast<uint16_t>(h));
    const uint32_t bits = std::bit_cast<uint32_t>(f);
    const int exp = (h >> 10) & 0x1F;
    const int frac = h & 0x3FF;
    ASSERT_EQ(bits >> 31, h >> 15) << h;
    if (exp == 31 && frac == 0) {
      ASSERT_TRUE(std::isinf(f)) << h;
    } else if (exp == 31) {
      ASSERT_TRUE(std::isnan(f)) << h;
      ASSERT_EQ(bits & 0x7FFFFF, static_cast<uint32_t>(frac) << 13) << h;  // the payload moves along
    } else {
      ASSERT_EQ(static_cast<double>(f), halfValue(static_cast<uint16_t>(h))) << h;
    }
  }
}

TEST(Half, FloatToHalfCases) {
  struct Case {
    float in;
    uint16_t out;
  };
  const Case cases[] = {
      {65504.0f, 0x7BFF},
      {65519.0f, 0x7BFF},
      {65520.0f, 0x7C00},
      {65536.0f, 0x7C00},
      {std::numeric_limits<float>::infinity(), 0x7C00},
      {-std::numeric_limits<float>::infinity(), 0xFC00},
      {std::ldexp(1.0f, -24), 0x0001},
      {std::ldexp(1.0f, -25), 0x0001},         // a tie, away from zero
      {std::ldexp(1.5f, -26), 0x0000},
      {std::ldexp(1.0f, -26), 0x0000},
      {1.0f + std::ldexp(1.0f, -11), 0x3C01},  // a tie, away from zero
      {1.0f + std::ldexp(1.0f, -12), 0x3C00},
      {-0.0f, 0x8000},
      {0.0f, 0x0000},
      {std::bit_cast<float>(0x7F800001u), 0x7C01},  // NaN keeps being a NaN
      {std::bit_cast<float>(0xFFC00000u), 0xFE00},
      {0.1f, 0x2E66},
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {std::ldexp(1.0f, -14), 0x0400},  // the smallest normal half
      {1e-30f, 0x0000},
  };
  for (const auto& c : cases) EXPECT_EQ(floatToHalf(c.in), c.out) << c.in;
}

TEST(Half, EveryFiniteHalfRoundTrips) {
  for (uint32_t h = 0; h <= 0xFFFF; ++h) {
    if (((h >> 10) & 0x1F) == 31) continue;
    ASSERT_EQ(floatToHalf(halfToFloat(static_cast<uint16_t>(h))), h) << h;
  }
}

TEST(Half, TiesGoAwayFromZeroAndNeighboursToTheNearest) {
  // Between every two neighbouring finite positive halves the midpoint is a
  // float; it rounds up, and the float just below it rounds down.
  for (uint32_t h = 0; h < 0x7BFF; ++h) {
    const float lo = halfToFloat(static_cast<uint16_t>(h));
    const float hi = halfToFloat(static_cast<uint16_t>(h + 1));
    const float mid = (lo + hi) / 2;  // exact: 12 significant bits
    ASSERT_EQ(floatToHalf(mid), h + 1) << h;
    ASSERT_EQ(floatToHalf(-mid), (h + 1) | 0x8000) << h;
    ASSERT_EQ(floatToHalf(std::nextafter(mid, 0.0f)), h) << h;
  }
}

}  // namespace
}  // namespace tessel
