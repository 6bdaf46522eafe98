// Edit distance of strings.
#include "pnd/StringDist.h"

#include <gtest/gtest.h>

#include <string>

namespace pnd {
namespace {

// Insertions, deletions and substitutions cost 1 each: "flaw" to "lawn" drops the f and adds an n.
// Every pair is also measured swapped, since the distance must not depend on the order.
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

// The divisor is the longer length: one change in four characters gives 0.25. Two empty strings
// would divide zero by zero, so that case is fixed at 0.
TEST(StringDist, NormalisedByTheLongerStringAndEmptyPairsAreEqual) {
  EXPECT_DOUBLE_EQ(StringDist::calcNorm("", "abc"), 1.0);
  EXPECT_DOUBLE_EQ(StringDist::calcNorm("abcd", "abce"), 0.25);
  EXPECT_DOUBLE_EQ(StringDist::calcNorm("", ""), 0.0);
}

TEST(StringDist, ALaterCallDoesNotSeeWhatALongerCallLeftInTheTable) {
  EXPECT_EQ(StringDist::calc("abcdefghijklmnop", "ponmlkjihgfedcba"), 16);
  EXPECT_EQ(StringDist::calc("ab", "ba"), 2);
  // The table is shared between calls. Its first row and column hold the distances from an empty
  // string, buf[i][0] = i and buf[0][j] = j, and must survive every call because later ones build
  // on them.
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
  // In bytes these strings would be 120 and 121 long.
  EXPECT_EQ(StringDist::calc(accents, accents + "e"), 1);
}

TEST(StringDist, StringsLongerThanTheTableAreStillMeasured) {
  const std::string a(150, 'a');
  std::string b = a;
  b[10] = 'b';
  b += "cc";
  // One substitution at index 10 plus two appended letters.
  EXPECT_EQ(StringDist::calc(a, b), 3);
  // Here only one of the two strings is long.
  EXPECT_EQ(StringDist::calc("x", std::string(120, 'x')), 119);
}

TEST(StringDist, LettersOfFourBytesNulsAndLongTextsOfLetters) {
  // Distances measured separately on the texts' code points.
  const auto times = [](const std::string& part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
  };
  const struct {
    const char* what;
    // Strings with a length, not C strings, which would end at the NUL and lose the b after it.
    std::string a, b;
    int dist;
    double norm;
  } cases[] = {
      {"a letter of four bytes moved", "\U0001F600a", "a\U0001F600", 2, 1.0},
      {"a degree sign kept", "12.5\u00b0", "125\u00b0C", 2, 0.4},
      {"a NUL is a character", std::string("a\0b", 3), "ab", 1, 1.0 / 3},
      {"two letters of four bytes", "\U0001F600\U0001F601", "\U0001F601", 1, 0.5},
      {"past the table, letters", times("\u00e9", 120), times("\u00e9", 118) + "e\U0001F600", 2, 2.0 / 120},
      {"past the table, mixed", times("x\u00e9", 55), times("x", 110), 55, 0.5},
  };
  // In the mixed row every second character differs, 55 of 110, hence 0.5; the degree sign row
  // drops the point and adds a C, 2 of 5 characters, hence 0.4.
  for (const auto& c : cases) {
    EXPECT_EQ(StringDist::calc(c.a, c.b), c.dist) << c.what;
    EXPECT_EQ(StringDist::calc(c.b, c.a), c.dist) << c.what << ", swapped";
    EXPECT_DOUBLE_EQ(StringDist::calcNorm(c.a, c.b), c.norm) << c.what;
  }
}

}  // namespace
}  // namespace pnd
