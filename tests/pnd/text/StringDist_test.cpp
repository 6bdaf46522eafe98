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

TEST(StringDist, CharactersNotBytesAreCompared) {
  // Each accented or CJK letter is one character, however many bytes it takes.
  const struct {
    const char* a;
    const char* b;
    int dist;
    double norm;
  } cases[] = {{"\u00e9", "e", 1, 1.0},
               {"caf\u00e9", "cafe", 1, 0.25},
               {"\u65e5\u672c", "\u65e5\u672c\u8a9e", 1, 1.0 / 3},
               {"\u00e9\u00e8", "\u00e8\u00e9", 2, 1.0},
               {"\u00e9", "\u00e8", 1, 1.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(StringDist::calc(c.a, c.b), c.dist) << c.a << " / " << c.b;
    EXPECT_EQ(StringDist::calc(c.b, c.a), c.dist) << "swapped " << c.a << " / " << c.b;
    EXPECT_DOUBLE_EQ(StringDist::calcNorm(c.a, c.b), c.norm) << c.a << " / " << c.b;
  }
  // 60 two-byte letters fit the table as 60 characters.
  std::string accents;
  for (int i = 0; i < 60; ++i) accents += "\u00e9";
  EXPECT_EQ(StringDist::calc(accents, accents + "e"), 1);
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
