// The saturating conversions beside the plain ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "tessel/native/kernels/Saturate.h"

namespace tessel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwo63 = 9223372036854775808.0;

// One row per value: what every integer destination stores.
struct SaturationCase {
  double v;
  int8_t s8;
  uint8_t u8;
  int16_t s16;
  uint16_t u16;
  int32_t s32;
  uint32_t u32;
  int64_t s64;
  uint64_t u64;
};

TEST(Saturate, IntegerDestinations) {
  const SaturationCase cases[] = {
      // Truncation toward zero inside the range, not rounding and not the bound.
      {-127.5, -127, 0, -127, 0, -127, 0, -127, 0},
      {-0.7, 0, 0, 0, 0, 0, 0, 0, 0},
      {254.99, 127, 254, 254, 254, 254, 254, 254, 254},
      {300.0, 127, 255, 300, 300, 300, 300, 300, 300},
      // The bounds themselves.
      {-128.0, -128, 0, -128, 0, -128, 0, -128, 0},
      {255.0, 127, 255, 255, 255, 255, 255, 255, 255},
      {65535.0, 127, 255, 32767, 65535, 65535, 65535, 65535, 65535},
      {-2147483648.0, -128, 0, -32768, 0, INT32_MIN, 0, -2147483648LL, 0},
      {4294967294.9, 127, 255, 32767, 65535, INT32_MAX, 4294967294u, 4294967294LL, 4294967294u},
      {4294967295.0, 127, 255, 32767, 65535, INT32_MAX, UINT32_MAX, 4294967295LL, 4294967295u},
      // 64-bit: 2^63 is the first value s64 cannot hold; the largest double
      // below it is kept exactly.
      {kTwo63, 127, 255, 32767, 65535, INT32_MAX, UINT32_MAX, INT64_MAX, uint64_t{1} << 63},
      {9223372036854774784.0, 127, 255, 32767, 65535, INT32_MAX, UINT32_MAX, 9223372036854774784LL,
       9223372036854774784ull},
      {1.5 * kTwo63, 127, 255, 32767, 65535, INT32_MAX, UINT32_MAX, INT64_MAX, 13835058055282163712ull},
      {18446744073709551616.0, 127, 255, 32767, 65535, INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX},
      {-kTwo63, -128, 0, -32768, 0, INT32_MIN, 0, INT64_MIN, 0},
      {kInf, 127, 255, 32767, 65535, INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX},
      {-kInf, -128, 0, -32768, 0, INT32_MIN, 0, INT64_MIN, 0},
      // NaN fails both tests and takes the truncating conversion's invalid result.
      {kNaN, 0, 0, 0, 0, INT32_MIN, 0, INT64_MIN, uint64_t{1} << 63},
  };
  for (const SaturationCase& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(saturateValue<int8_t>(c.v), c.s8);
    EXPECT_EQ(saturateValue<uint8_t>(c.v), c.u8);
    EXPECT_EQ(saturateValue<int16_t>(c.v), c.s16);
    EXPECT_EQ(saturateValue<uint16_t>(c.v), c.u16);
    EXPECT_EQ(saturateValue<int32_t>(c.v), c.s32);
    EXPECT_EQ(saturateValue<uint32_t>(c.v), c.u32);
    EXPECT_EQ(saturateValue<int64_t>(c.v), c.s64);
    EXPECT_EQ(saturateValue<uint64_t>(c.v), c.u64);
  }
}

TEST(Saturate, FloatingDestinationsHaveNoBound) {
  EXPECT_EQ(saturateValue<float>(1e39), std::numeric_limits<float>::infinity());
  EXPECT_EQ(saturateValue<float>(0.1), 0.1f);
  EXPECT_EQ(saturateValue<double>(-1e300), -1e300);
  EXPECT_TRUE(std::isnan(saturateValue<float>(kNaN)));
  EXPECT_EQ(saturateValue<Half>(300.0).bits, 0x5CB0);    // 300
  EXPECT_EQ(saturateValue<Half>(1e6).bits, 0x7C00);      // infinity
  // Rounded to single precision first, then to half precision: 1 + 2^-11
  // + 2^-30 becomes 1 + 2^-11 in single precision, a tie that half precision
  // breaks away from zero.
  EXPECT_EQ(saturateValue<Half>(1.0 + 0x1p-11 + 0x1p-30).bits, 0x3C01);
}

TEST(Saturate, ClampToUInt8) {
  EXPECT_EQ(clampToUInt8(int8_t{-5}), 0);
  EXPECT_EQ(clampToUInt8(int8_t{100}), 100);
  EXPECT_EQ(clampToUInt8(uint16_t{300}), 255);
  EXPECT_EQ(clampToUInt8(int16_t{-300}), 0);
  EXPECT_EQ(clampToUInt8(int64_t{INT64_MIN}), 0);
  EXPECT_EQ(clampToUInt8(int64_t{256}), 255);
  EXPECT_EQ(clampToUInt8(uint64_t{UINT64_MAX}), 255);
  EXPECT_EQ(clampToUInt8(uint32_t{255}), 255);
  EXPECT_EQ(clampToUInt8(255.9f), 255);
  EXPECT_EQ(clampToUInt8(255.5), 255);
  EXPECT_EQ(clampToUInt8(-0.5f), 0);
  EXPECT_EQ(clampToUInt8(2.9), 2);
  EXPECT_EQ(clampToUInt8(kNaN), 0);
  EXPECT_EQ(clampToUInt8(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(clampToUInt8(Half{0x5BF8}), 255);  // 255
  EXPECT_EQ(clampToUInt8(Half{0xBC00}), 0);    // -1
  EXPECT_EQ(clampToUInt8(Half{0x4170}), 2);    // 2.71875
}

}  // namespace
}  // namespace tessel
