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

TEST(Number, ParseInt) {
  struct Case { const char* text; std::optional<int> v; } cases[] = {
      {"12", 12}, {" -7x", -7}, {"+3", 3}, {"0x1F", 31}, {"0XffFFffFF", -1}, {"12.9", 12},
      {"", std::nullopt}, {"abc", std::nullopt}, {"0x", std::nullopt}, {"-", std::nullopt},
      {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (auto c : cases) EXPECT_EQ(parseInt(c.text), c.v) << c.text;
}

TEST(Number, ParseFloatTakesLongestLeadingNumber) {
  struct Case { const char* text; double v; } cases[] = {
      {"12.5cm", 12.5}, {"-3", -3}, {"+.5", 0.5}, {"7.", 7}, {"1e3x", 1000}, {"1e", 1},
      {"2E-2", 0.02}, {" 4", 4}, {"1e999", INFINITY}, {"-1e999", -INFINITY}, {"1e-999", 0},
  };
  for (auto c : cases) EXPECT_EQ(parseFloat(c.text), c.v) << c.text;
  for (const char* t : {"", "abc", ".", "-", "e5", "inf", "nan"}) EXPECT_TRUE(std::isnan(parseFloat(t))) << t;
}

}  // namespace
}  // namespace nme
