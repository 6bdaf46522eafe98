// Plain element conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tessel/native/kernels/Convert.h"

using namespace tessel;

namespace {
// Pins the plain scalar conversions: floating point to integers, integer widths, half floats and
// the non-zero test. Tables list an input with its expected result per destination type, and
// further checks cover rounding, sign extension and special values. Out-of-range and NaN inputs
// have fixed results here, although a bare C++ cast would leave them undefined.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// Destinations under 32 bits keep the low bits of a signed 32-bit truncation, while u32 keeps
// those of a signed 64-bit one. That is why 3e9 survives as u32 but gives 0 as u16, and why 40000
// = 0x9C40 gives 0x40 = 64 as u8.
TEST(Convert, FloatToInteger) {
  struct Case {
    double x;
    uint8_t u8;
    int8_t s8;
    int16_t s16;
    uint16_t u16;
    int32_t s32;
    uint32_t u32;
    int64_t s64;
  } cases[] = {
      {300.7, 44, 44, 300, 300, 300, 300, 300},
      {-1.5, 255, -1, -1, 65535, -1, 4294967295u, -1},
      {3e9, 0, 0, 0, 0, INT32_MIN, 3000000000u, 3000000000},
      {40000.0, 64, 64, -25536, 40000, 40000, 40000, 40000},
      {kNaN, 0, 0, 0, 0, INT32_MIN, 0, INT64_MIN},
      {kInf, 0, 0, 0, 0, INT32_MIN, 0, INT64_MIN},
      {-kInf, 0, 0, 0, 0, INT32_MIN, 0, INT64_MIN},
      {-0.9, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(convertValue<uint8_t>(c.x), c.u8);
    EXPECT_EQ(convertValue<int8_t>(c.x), c.s8);
    EXPECT_EQ(convertValue<int16_t>(c.x), c.s16);
    EXPECT_EQ(convertValue<uint16_t>(c.x), c.u16);
    EXPECT_EQ(convertValue<int32_t>(c.x), c.s32);
    EXPECT_EQ(convertValue<uint32_t>(c.x), c.u32);
    EXPECT_EQ(convertValue<int64_t>(c.x), c.s64);
    // Single-precision sources take the same road.
    if (std::isnan(c.x) || static_cast<double>(static_cast<float>(c.x)) == c.x) {
      // Runs for inputs that single precision holds exactly, plus NaN, which compares unequal to
      // itself and needs its own test. 300.7 and -0.9 are skipped because rounding them changes
      // the input.
      EXPECT_EQ(convertValue<int32_t>(static_cast<float>(c.x)), c.s32);
    }
  }
  EXPECT_EQ(convertValue<int16_t>(3e9f), 0);
  EXPECT_EQ(convertValue<uint8_t>(300.7f), 44);
}

// From 2^63 up a signed conversion no longer fits, yet values below 2^64 must come out exact.
// Doubles in that range are 2048 apart, so adding 4096 is exact. Negative input wraps: -1.0 gives
// 64 set bits.
TEST(Convert, ToUInt64) {
  const double two63 = 9223372036854775808.0;
  struct Case {
    double x;
    uint64_t expected;
  } cases[] = {
      {two63, uint64_t{1} << 63},
      {two63 + 4096.0, (uint64_t{1} << 63) + 4096},
      {18446744073709549568.0, 18446744073709549568ull},  // largest double below 2^64
      {18446744073709551616.0, uint64_t{1} << 63},        // 2^64
      {1e30, uint64_t{1} << 63},
      {kNaN, uint64_t{1} << 63},
      {-1.0, 0xFFFFFFFFFFFFFFFFull},
      {12.9, 12},
  };
  for (const Case& c : cases) EXPECT_EQ(convertValue<uint64_t>(c.x), c.expected) << c.x;
}

TEST(Convert, IntegerWidthsAndFloats) {
  EXPECT_EQ(convertValue<uint8_t>(int32_t{-1}), 255);
  // The low byte of 0x1FF is 0xFF, which reads as -1.
  EXPECT_EQ(convertValue<int8_t>(uint16_t{0x1FF}), -1);
  EXPECT_EQ(convertValue<uint32_t>(int8_t{-1}), 0xFFFFFFFFu);    // sign extension
  EXPECT_EQ(convertValue<int64_t>(uint32_t{0xFFFFFFFFu}), 4294967295);
  EXPECT_EQ(convertValue<float>(uint64_t{0xFFFFFFFFFFFFFFFFull}), 18446744073709551616.0f);
  EXPECT_EQ(convertValue<float>(int32_t{16777217}), 16777216.0f);  // ties to even
  EXPECT_EQ(convertValue<float>(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(convertValue<double>(uint32_t{4000000000u}), 4000000000.0);
}

TEST(Convert, HalfPassesThroughSinglePrecision) {
  EXPECT_EQ(convertValue<Half>(1.0).bits, 0x3C00);
  EXPECT_EQ(convertValue<Half>(int32_t{-2}).bits, 0xC000);
  EXPECT_EQ(convertValue<int32_t>(Half{0xC100}), -2);            // -2.5 truncates
  EXPECT_EQ(convertValue<uint8_t>(Half{0x7C00}), 0);             // infinity
  // Widening single to double is exact, so the two sides must be equal.
  EXPECT_EQ(convertValue<double>(Half{0x3555}), static_cast<double>(halfToFloat(uint16_t{0x3555})));
  EXPECT_EQ(convertValue<Half>(Half{0x7E01}).bits, 0x7E01);      // same type: bits kept
}

TEST(Convert, NonZeroTest) {
  EXPECT_FALSE(isNonZero(-0.0));
  EXPECT_TRUE(isNonZero(kNaN));
  EXPECT_TRUE(isNonZero(std::numeric_limits<float>::denorm_min()));
  EXPECT_FALSE(isNonZero(Half{0x8000}));  // -0
  EXPECT_TRUE(isNonZero(Half{0x7E00}));   // NaN
  // A test that first narrowed to 32 bits would see zero here.
  EXPECT_TRUE(isNonZero(uint64_t{1} << 63));
  EXPECT_FALSE(isNonZero(int8_t{0}));
}
