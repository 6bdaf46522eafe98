/*
 * Pins down the conversions between doubles, ints and text with tables of inputs and exact
 * results. Formatting and parsing are tested apart, and the rows lean towards the edges: NaN,
 * infinities, the ends of int and text that is only partly a number.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/nme/Number.h"

namespace nme {
namespace {

TEST(Number, Text) {
  struct Case { double v; const char* text; } cases[] = {
      {20, "20"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e21, "1e+21"}, {1.0 / 3, "0.333333333333333"},
      {NAN, "NaN"}, {INFINITY, "Infinity"}, {-INFINITY, "-Infinity"},
  };
  for (auto c : cases) EXPECT_EQ(formatNumber(c.v), c.text);
}

TEST(Number, IntegerPartTextHoldsAnyMagnitude) {
  struct Case { double v; const char* text; } cases[] = {
      {0, "0"}, {2.9, "2"}, {-2.9, "-2"}, {123456789012.7, "123456789012"},
      {9.3e18, "9300000000000000000"}, {1e19, "10000000000000000000"}, {-1e19, "-10000000000000000000"},
      {INFINITY, "Infinity"}, {NAN, "NaN"},
  };
  for (auto c : cases) EXPECT_EQ(integerPartText(c.v), c.text) << c.v;
}

// Hexadecimal covers all 32 bits and wraps, so 0XffFFffFF is -1, whereas decimal text past the int
// range gives nullopt.
TEST(Number, ParseInt) {
  struct Case { const char* text; std::optional<int> v; } cases[] = {
      {"12", 12}, {" -7x", -7}, {"+3", 3}, {"0x1F", 31}, {"0XffFFffFF", -1}, {"12.9", 12},
      {"", std::nullopt}, {"abc", std::nullopt}, {"0x", std::nullopt}, {"-", std::nullopt},
      {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (auto c : cases) EXPECT_EQ(parseInt(c.text), c.v) << c.text;
}

TEST(Number, SaturatingIntTruncatesAndStopsAtTheEnds) {
  // The minimum is written as a difference because 2147483648 does not fit an int literal.
  constexpr int kMax = 2147483647, kMin = -2147483647 - 1;
  struct Case { double v; int i; } cases[] = {
      {2.9, 2}, {-1.7, -1}, {-0.5, 0}, {-0.0, 0}, {7, 7}, {NAN, 0}, {-NAN, 0},
      {1e12, kMax}, {-1e12, kMin}, {INFINITY, kMax}, {-INFINITY, kMin},
      {2147483647.0, kMax}, {2147483647.9, kMax}, {2147483648.0, kMax},
      {-2147483648.0, kMin}, {-2147483648.9, kMin}, {-2147483647.5, -2147483647},
  };
  // Truncation comes before the limit: -2147483647.5 gives -2147483647, not kMin.
  for (auto c : cases) EXPECT_EQ(saturatingInt(c.v), c.i) << c.v;
}

TEST(Number, ParseFloatTakesLongestLeadingNumber) {
  struct Case { const char* text; double v; } cases[] = {
      {"12.5cm", 12.5}, {"-3", -3}, {"+.5", 0.5}, {"7.", 7}, {"1e3x", 1000}, {"1e", 1},
      {"2E-2", 0.02}, {" 4", 4}, {"1e999", INFINITY}, {"-1e999", -INFINITY}, {"1e-999", 0},
  };
  for (auto c : cases) EXPECT_EQ(parseFloat(c.text), c.v) << c.text;
  // NaN never equals itself, so these rows need isnan instead of the table above. The words inf
  // and nan are not accepted as numbers.
  for (const char* t : {"", "abc", ".", "-", "e5", "inf", "nan"}) EXPECT_TRUE(std::isnan(parseFloat(t))) << t;
}

}  // namespace
}  // namespace nme
