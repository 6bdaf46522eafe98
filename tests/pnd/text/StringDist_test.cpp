// Edit distance of strings.
#include "pnd/StringDist.h"

#include <gtest/gtest.h>

#include <string>

namespace pnd {
namespace {

TEST(StringDist, DistancesOfATable) {
  const struct {
    const char* a;
    const char* b;
    int dist;
  } cases[] = {{"abc", "abc", 0}, {"", "abcd", 4}, {"abc", "cba", 2}, {"kitten", "sitting", 3},
               {"12.5", "125", 1}, {"flaw", "lawn", 2}, {"", "", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(StringDist::calc(c.a, c.b), c.dist) << c.a << " / " << c.b;
    EXPECT_EQ(StringDist::calc(c.b, c.a), c.dist) << "swapped " << c.a << " / " << c.b;
  }
}

TEST(StringDist, NormalisedByTheLongerStringAndEmptyPairsAreEqual) {
  EXPECT_DOUBLE_EQ(StringDist::calcNorm("", "abc"), 1.0);
  EXPECT_DOUBLE_EQ(StringDist::calcNorm("abcd", "abce"), 0.25);
  EXPECT_DOUBLE_EQ(StringDist::calcNorm("", ""), 0.0);
}

TEST(StringDist, ALaterCallDoesNotSeeWhatALongerCallLeftInTheTable) {
  EXPECT_EQ(StringDist::calc("abcdefghijklmnop", "ponmlkjihgfedcba"), 16);
  EXPECT_EQ(StringDist::calc("ab", "ba"), 2);
  EXPECT_EQ(StringDist::buf[3][0], 3);
  EXPECT_EQ(StringDist::buf[0][7], 7);
}

TEST(StringDist, StringsLongerThanTheTableAreStillMeasured) {
  const std::string a(150, 'a');
  std::string b = a;
  b[10] = 'b';
  b += "cc";
  EXPECT_EQ(StringDist::calc(a, b), 3);
  EXPECT_EQ(StringDist::calc("x", std::string(120, 'x')), 119);
}

}  // namespace
}  // namespace pnd
