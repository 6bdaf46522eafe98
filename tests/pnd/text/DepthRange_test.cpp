// Working out a tray's depth range from its read marks.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/nme/Number.h"
#include "pnd/TextCall.h"
#include "TextTestSupport.h"

namespace pnd {
namespace {

using texttest::coreRow;
using texttest::mark;

struct DepthRangeCase {
  const char* name;
  int cores;
  std::vector<TextDet> marks;
  double depth0;
  double depth1;  // <= 0: no range found
  int dps;
  bool matched;
};

// The range calibrated from the case's marks on a row of its cores.
void expectRange(const DepthRangeCase& c) {
  TextCall call(TextOptions{}, 100);
  call.setCores(coreRow(c.cores));
  call.calibrateRange(c.marks);
  if (c.depth1 > 0) {
    EXPECT_NEAR(call.depth0, c.depth0, 1e-9) << c.name;
    EXPECT_NEAR(call.depth1, c.depth1, 1e-9) << c.name;
    EXPECT_EQ(call.dps, c.dps) << c.name;
  } else {
    EXPECT_LE(call.depth1, 0) << c.name << ": " << call.depth0 << " .. " << call.depth1;
  }
  EXPECT_EQ(call.matched, c.matched) << c.name;
  EXPECT_TRUE(std::isfinite(call.depth0) && std::isfinite(call.depth1)) << c.name;
}

TEST(DepthRange, MethodsInTurn) {
  const DepthRangeCase cases[] = {
      {"two big texts", 3,
       {mark(TextType::TTBig, "100.0", 0.0), mark(TextType::TTBig, "101.0", 1.0)}, 100.0, 101.0, 1, false},
      {"whiteboards need a wider span", 3,
       {mark(TextType::TTWhiteboard, "100.0", 0.0), mark(TextType::TTWhiteboard, "101.0", 1.0)}, 0, 0, 0, false},
      {"an edge with a stray leading digit", 4,
       {mark(TextType::TTEdge, "7102.5", 0.05), mark(TextType::TTEdge, "105.0", 0.95)}, 102.5, 105.0, 1, false},
      {"three blocks agree on a line", 3,
       {mark(TextType::TTBlock, "10.5", 0.2), mark(TextType::TTBlock, "11.4", 0.5),
        mark(TextType::TTBlock, "12.3", 0.8)},
       9.9, 12.9, 1, true},
      {"depth falling along the tray", 3,
       {mark(TextType::TTBlock, "12.3", 0.2), mark(TextType::TTBlock, "11.4", 0.5),
        mark(TextType::TTBlock, "10.5", 0.8)},
       0, 0, 0, false},
      {"no cores", 0,
       {mark(TextType::TTBig, "100.0", 0.0), mark(TextType::TTBig, "101.0", 1.0),
        mark(TextType::TTEdge, "100.5", 0.9)},
       0, 0, 0, false},
  };
  for (const auto& c : cases) expectRange(c);
}

TEST(DepthRange, AlternateReadingsOfBlocksAreTriedInBothDirections) {
  // The first mark reads 1.5 (below 10) but one of its alternates, 2011.5
  // without its first characters, gives 11.5.
  std::vector<TextDet> marks{mark(TextType::TTBlock, "1.5", 0.2, {"2011.5"}), mark(TextType::TTBlock, "13.3", 0.8)};
  TextCall call(TextOptions{}, 100);
  call.setCores(coreRow(3));
  call.calibrateRange(marks);
  EXPECT_TRUE(call.matched);
  EXPECT_NEAR(call.depth0, 10.9, 1e-9);
  EXPECT_NEAR(call.depth1, 13.9, 1e-9);
}

TEST(DepthRange, AGreatestSpanPerCoreFollowsTheCoreCount) {
  TextCall call(TextOptions{}, 100);
  call.setCores(coreRow(3));
  EXPECT_EQ(call.maxSpan, NNText::LONG_MAX_CORE);
  call.setCores(coreRow(4));
  EXPECT_EQ(call.maxSpan, NNText::MAX_CORE);
}


TEST(DepthRange, MarksOutOfOrderRepeatedAtOnePlaceOrAlone) {
  // No pair of marks at one position (no slope) nor of equal depths is
  // taken; marks listed against the tray's run still fit a rising line.
  const DepthRangeCase cases[] = {
      {"listed against the tray", 3,
       {mark(TextType::TTBlock, "12.3", 0.8), mark(TextType::TTBlock, "11.4", 0.5),
        mark(TextType::TTBlock, "10.5", 0.2)},
       9.9, 12.9, 1, true},
      {"a mark read twice", 3,
       {mark(TextType::TTBlock, "10.5", 0.2), mark(TextType::TTBlock, "10.5", 0.2),
        mark(TextType::TTBlock, "12.3", 0.8)},
       9.9, 12.9, 1, true},
      {"two readings at one place", 3, {mark(TextType::TTBlock, "10.5", 0.5), mark(TextType::TTBlock, "12.3", 0.5)},
       0, 0, 0, false},
      {"all equal", 3,
       {mark(TextType::TTBlock, "11.0", 0.2), mark(TextType::TTBlock, "11.0", 0.5),
        mark(TextType::TTBlock, "11.0", 0.8)},
       0, 0, 0, false},
      {"a single mark", 3, {mark(TextType::TTBlock, "11.0", 0.5, {"2011.0"})}, 0, 0, 0, false},
      {"a single big text", 3, {mark(TextType::TTBig, "100.0", 0.0)}, 0, 0, 0, false},
      {"edges at one place", 4, {mark(TextType::TTEdge, "102.5", 0.05), mark(TextType::TTEdge, "7105.0", 0.05)}, 0, 0,
       0, false},
  };
  for (const auto& c : cases) expectRange(c);
}

TEST(DepthRange, TheRangeLabelGivesARangeOnlyWhenBothReadingsAreNumbers) {
  // A reading of points alone is no number: the range is then worked out
  // from the marks as if the label had not been read.
  const struct {
    const char* name;
    std::vector<std::string> texts;
    double depth0, depth1;  // depth1 <= 0: no range from the label
  } cases[] = {
      {"both numbers", {"102.5", "105.0"}, 102.5, 105.0},
      {"a start of points", {".", "105.0"}, 0, 0},
      {"an end of points", {"102.5", ".."}, 0, 0},
      {"one reading", {"102.5"}, 0, 0},
  };
  for (const auto& c : cases) {
    TextCall call(TextOptions{}, 100);
    call.setCores(coreRow(3));
    call.texts = c.texts;
    call.rangeFromLabel();
    if (c.depth1 > 0) {
      EXPECT_EQ(call.depth0, c.depth0) << c.name;
      EXPECT_EQ(call.depth1, c.depth1) << c.name;
      EXPECT_EQ(call.dps, 1) << c.name;
      continue;
    }
    EXPECT_EQ(call.depth0, 0) << c.name;
    EXPECT_EQ(call.depth1, 0) << c.name;
    call.calibrateRange({mark(TextType::TTBlock, "10.5", 0.2), mark(TextType::TTBlock, "12.3", 0.8)});
    EXPECT_NEAR(call.depth0, 9.9, 1e-9) << c.name;
    EXPECT_NEAR(call.depth1, 12.9, 1e-9) << c.name;
  }
}

// A mark whose text may hold letters of several bytes: its depth is the
// text's leading number (none, NaN, when it starts with a letter).
TextDet markOfText(TextType type, const std::string& text, double position, std::vector<std::string> alternates = {}) {
  TextDet m = texttest::mark(type, "", position, std::move(alternates));
  m.text = text;
  m.depth = text.empty() ? -1.0 : nme::parseFloat(text);
  return m;
}

TEST(DepthRange, ShiftedReadingsDropWholeCharactersNotBytes) {
  const DepthRangeCase cases[] = {
      {"an edge mark led by a degree sign", 4,
       {markOfText(TextType::TTEdge, "\u00b0102.5", 0.05), markOfText(TextType::TTEdge, "105.0", 0.95)}, 102.5,
       105.0, 1, false},
      {"a core mark's alternate led by a degree sign", 3,
       {markOfText(TextType::TTCore, "1.5", 0.2, {"\u00b011.5"}), markOfText(TextType::TTCore, "13.3", 0.8)}, 10.9,
       13.9, 1, true},
      {"two characters are too few to shift", 3,
       {markOfText(TextType::TTCore, "1", 0.2, {"\u00b05"}), markOfText(TextType::TTCore, "6.5", 0.8)}, 0, 0, 0,
       false},
  };
  for (const auto& c : cases) expectRange(c);
}

}  // namespace
}  // namespace pnd
