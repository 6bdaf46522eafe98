// The string rules of depth texts: sanity trimming, leading zeros and the
// search for the variant nearest an expected depth.
#include <gtest/gtest.h>

#include "pnd/NNText.h"

namespace pnd {
namespace {

TEST(DepthText, SanityRulesPerKind) {
  const struct {
    const char* raw;
    TextType kind;
    const char* sane;
  } cases[] = {
      {"1", TextType::TTBlock, ""},         {"5.", TextType::TTBlock, ""},       {"0.5", TextType::TTBlock, "0.5"},
      {"07", TextType::TTBlock, "07"},      {"012.5", TextType::TTBlock, "12.5"}, {"12.345", TextType::TTBlock, "12.34"},
      {"12345.6", TextType::TTBlock, "345.6"}, {"1012.5", TextType::TTBlock, "12.5"}, {".25", TextType::TTBlock, "25"},
      {".2", TextType::TTBlock, ""},        {"123456", TextType::TTBlock, "234"}, {"2341", TextType::TTCore, "234"},
      {"1231", TextType::TTCore, "231"},    {"23456", TextType::TTCore, "345"},  {"2341", TextType::TTEdge, "234"},
      {"12.", TextType::TTBig, "12"},       {"", TextType::TTBig, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NNText::makeSane(c.raw, c.kind), c.sane) << c.raw;
}

TEST(DepthText, LeadingZerosAndTwoDecimalPlaces) {
  const struct {
    const char* text;
    const char* fixed;
  } cases[] = {{"007.5", "7.5"}, {"0.5", "0.5"}, {"000", "0"}, {"", "0"}, {".", "0"},
               {"12.3456", "12.34"}, {".123", "0.12"}, {"12", "12"},
               // Places are characters: a letter of two bytes is one place.
               {"1.23\u00e9", "1.23"}, {"1.\u00e92\u00e9", "1.\u00e92"}, {"1.2\u00e9", "1.2\u00e9"}};
  for (const auto& c : cases) EXPECT_EQ(NNText::fixZeros(c.text), c.fixed) << c.text;
}

TEST(DepthText, AdjustingFindsTheNearestVariantWithinTheError) {
  const struct {
    std::vector<std::string> texts;
    double expected;
    double maxError;
    const char* result;
  } cases[] = {
      {{"173"}, 113, 1, "113"},       // a 7 read for a 1, penalised 0.75
      {{"173"}, 113, 0.5, ""},        // the penalty is over the limit
      {{"12.3"}, 12.3, 0.5, "12.3"},  // the reading itself is exact
      {{"1025"}, 102.5, 0.1, "102.5"},  // the point moved
      {{"02.5"}, 102.5, 0.1, "102.5"},  // a lost leading digit from the expected depth
      {{"8102.5"}, 102.5, 0.1, "102.5"},  // a stray leading character
      {{"abc"}, 5, 0.1, "abc"},       // no number: nothing can replace the first text
  };
  for (const auto& c : cases) EXPECT_EQ(NNText::adjustText(c.texts, c.expected, c.maxError), c.result) << c.texts[0];
  EXPECT_THROW(NNText::adjustText({}, 1, 1), std::invalid_argument);
}

// Readings may hold letters of several bytes (a degree sign, digits of
// other scripts): the rules count, cut and drop whole characters, so no
// result holds part of a letter.
TEST(DepthText, RulesWorkOnCharactersNotBytes) {
  const struct {
    const char* raw;
    TextType kind;
    const char* sane;
  } sane[] = {
      {"\u00b0", TextType::TTBlock, ""},                                   // one character is too short
      {"12.5\u00b0C", TextType::TTBlock, "12.5\u00b0"},                   // the point and two characters
      {"\uff11\uff12.\uff15", TextType::TTBlock, "\uff11\uff12.\uff15"},  // two wide digits are a short whole part
      {"\u0663\u0664\u0665", TextType::TTBlock, "\u0663\u0664\u0665"},  // three characters stay
      {"7\u0663\u0664\u0665", TextType::TTBlock, "7\u0663\u0664"},  // the middle three of four
      {"\u0663\u0664\u06651", TextType::TTCore, "\u0663\u0664\u0665"},  // a core mark's trailing 1
  };
  for (const auto& c : sane) EXPECT_EQ(NNText::makeSane(c.raw, c.kind), c.sane) << c.raw;

  const struct {
    std::vector<std::string> texts;
    double expected;
    const char* result;
  } adjusted[] = {
      {{"2.\u00b06"}, 2.6, "2.6"},      // the stray sign dropped as one character
      {{"1", ".8\u00b0"}, 0.8, "0.8"},  // a window ends before the sign, not inside it
      {{"12.5\u00b0"}, 12.5, "12.5\u00b0"},
  };
  for (const auto& c : adjusted) EXPECT_EQ(NNText::adjustText(c.texts, c.expected, 0.5), c.result) << c.texts.back();
}

TEST(DepthText, EqualErrorsPreferTheLongerCandidate) {
  // The tail "15" of the first text is exact; the second text's own form
  // "15.0", found later by moving its point, is as exact and longer.
  EXPECT_EQ(NNText::adjustText({"915", "15.0"}, 15, 0.1), "15.0");
}

}  // namespace
}  // namespace pnd
