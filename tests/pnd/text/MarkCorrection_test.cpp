// Correcting read marks against the depth range, making up texts for unread
// marks, and the results every mark with a text gives.
#include <gtest/gtest.h>

#include <numbers>

#include "pnd/TextCall.h"
#include "TextTestSupport.h"

namespace pnd {
namespace {

using texttest::coreRow;
using texttest::mark;

// Sets the depth range on the call itself, not in its options, which is how these tests stand for
// a range the caller did not give. The photograph is 1000 rows high, hence the 1000 - y in the
// expectations below.
TextCall markCall(TextOptions options, double depth0, double depth1, int dps = 1) {
  TextCall call(options, 1000);
  call.depth0 = depth0;
  call.depth1 = depth1;
  call.dps = dps;
  return call;
}

// The text is the depth at the mark's share of the range: 100 + 0.5 * (104 - 100) = 102. A block
// mark gets dps decimals, while a core mark gets none at 102 but one at 7. Without a range (0 to
// 0) the pixel size decides: 450 is enough for a text, 449 is not.
TEST(MarkCorrection, UnreadMarksGetADepthTextFromTheirPosition) {
  const struct {
    TextType kind;
    double depth0, depth1, position;
    int dps, pixels;
    const char* text;
  } cases[] = {
      {TextType::TTCore, 100, 104, 0.5, 1, 600, "102"},     {TextType::TTBlock, 100, 104, 0.5, 1, 600, "102.0"},
      {TextType::TTBlock, 100, 104, 0.5, 2, 600, "102.00"}, {TextType::TTBlock, 0, 1, 0.04, 1, 600, "0.0"},
      {TextType::TTBlock, 0, 1, 0.56, 1, 600, "0.6"},       {TextType::TTCore, 0, 0, 0.5, 1, 450, "12.0"},
      {TextType::TTCore, 0, 0, 0.5, 1, 449, ""},            {TextType::TTCore, 5, 9, 0.5, 1, 600, "7.0"},
      // Depths past the range of 64-bit integers keep all their digits.
      {TextType::TTBlock, 0, 1e19, 0.5, 1, 600, "5000000000000000000.0"},
      {TextType::TTCore, 0, 4e19, 0.5, 1, 600, "20000000000000000000"},
  };
  for (const auto& c : cases) {
    TextOptions options;
    options.textId = 1;
    TextCall call = markCall(options, c.depth0, c.depth1, c.dps);
    std::vector<TextDet> marks{mark(c.kind, "", c.position)};
    marks[0].pixelSize = c.pixels;
    call.correctMarks(marks);
    EXPECT_EQ(marks[0].text, c.text) << c.position << " " << c.pixels;
    // Only textId is set, so a mark with a text gives a single result and no outline; the mark
    // left without one gives nothing.
    EXPECT_EQ(call.results.size(), *c.text ? 1u : 0u);
  }
}

TEST(MarkCorrection, NoIdsMeansNoSynthesisAndNoResults) {
  TextOptions options;
  options.depthId = 4;
  TextCall call = markCall(options, 100, 104);
  call.setCores(coreRow(2));
  std::vector<TextDet> marks{mark(TextType::TTBlock, "", 0.5)};
  // Well over the 450 pixels that suffice elsewhere, so the text can only stay empty because
  // neither textId nor polyId is set. A depthId alone does not ask for made-up texts.
  marks[0].pixelSize = 1000;
  call.correctMarks(marks);
  EXPECT_EQ(marks[0].text, "");
  EXPECT_TRUE(call.results.empty());
}

// All three ids and a row of cores are present, so a text placed on the cores would show up as a
// further result with id 4. The two results expected are the outline, then the free text.
TEST(MarkCorrection, ASynthesisedTextIsFreeTextNeverPlacedOnCores) {
  TextOptions options;
  options.polyId = 2;
  options.depthId = 4;
  options.textId = 3;
  TextCall call = markCall(options, 0, 0);
  call.setCores(coreRow(2));
  std::vector<TextDet> marks{mark(TextType::TTBlock, "", 0.5)};
  marks[0].pixelSize = 450;
  call.correctMarks(marks);
  ASSERT_EQ(call.results.size(), 2u);
  ASSERT_TRUE(call.results[0].poly());
  EXPECT_EQ(call.results[0].poly()->id, 2);
  ASSERT_TRUE(call.results[1].text());
  EXPECT_EQ(call.results[1].text()->id, 3);
  EXPECT_EQ(call.results[1].text()->text, "12.0");
}

TEST(MarkCorrection, MarksFarFromTheRangeAreReadAgain) {
  const struct {
    const char* text;
    std::vector<std::string> alternates;
    const char* corrected;
  } cases[] = {
      {"104.0", {"1102.0"}, "102.0"},  // 2.0 away: the alternates are searched (a tail of "1102.0")
      {"104.0", {"104.0"}, ""},        // the nearest variant, a 4 read as 2, is over the tolerance
      {"103.7", {"103.7"}, "103.7"},   // 1.7 away: kept as read
  };
  for (const auto& c : cases) {
    TextOptions options;
    options.textId = 1;
    TextCall call = markCall(options, 100, 104);
    // Each row expects 102, the middle of 100 to 104. The alternates are passed apart from the
    // text, so the first row can recover 102.0 from a reading that the text itself does not hold.
    std::vector<TextDet> marks{mark(TextType::TTBlock, c.text, 0.5, c.alternates)};
    call.correctMarks(marks);
    EXPECT_EQ(marks[0].text, c.corrected) << c.text;
  }
}

TEST(MarkCorrection, EdgeMarksAreDroppedWhenTheCallerGaveTheRange) {
  TextOptions options;
  options.textId = 1;
  // Here the range goes in through the options, which marks it as given by the caller; markCall
  // would not show that.
  options.depth0 = 100;
  options.depth1 = 104;
  TextCall call(options, 1000);
  // Both marks read exactly the depth their position predicts (102 at 0.5, 101 at 0.25), so no
  // mismatch explains the loss of the first. They differ in that only the first carries alternate
  // readings.
  std::vector<TextDet> marks{mark(TextType::TTEdge, "102.0", 0.5, {"102.0"}), mark(TextType::TTEdge, "101.0", 0.25)};
  call.correctMarks(marks);
  ASSERT_EQ(call.results.size(), 1u);
  EXPECT_EQ(call.results[0].text()->text, "101.0");
}

TEST(MarkCorrection, WithoutRangeReadingsLoseLeadingZeros) {
  TextOptions options;
  options.textId = 1;
  // A range of 0 to 0 counts as no range, so there is no expected depth to search for and only the
  // leading zero goes.
  TextCall call = markCall(options, 0, 0);
  std::vector<TextDet> marks{mark(TextType::TTBlock, "07.25", 0.5, {"07.25"})};
  call.correctMarks(marks);
  EXPECT_EQ(marks[0].text, "7.25");
}

TEST(MarkCorrection, OutlineIsTheGlyphBoxAroundTheMarkCentre) {
  TextOptions options;
  options.textId = 1;
  options.polyId = 2;
  options.invertY = false;
  TextCall call = markCall(options, 0, 0);
  std::vector<TextDet> marks{mark(TextType::TTBlock, "12.5", 0.5, {"12.5"})};
  marks[0].rect = std::make_shared<nme::Rectangle>(100, 200, 40, 20);  // centre (120, 210)
  // The glyph box is relative to the mark's centre: 120 - 10 = 110 and 210 - 5 = 205 give the
  // first corner, and its size of 20 x 10 gives the opposite one, (130, 215).
  marks[0].glyphRect = std::make_shared<nme::Rectangle>(-10, -5, 20, 10);
  marks[0].channel = 3;
  call.correctMarks(marks);
  ASSERT_EQ(call.results.size(), 2u);
  const auto& pts = call.results[0].poly()->points;
  // With y downward the corners run top left, bottom left, bottom right, top right. The order
  // matters because the text is anchored at the first corner.
  const double expected[4][2] = {{110, 205}, {110, 215}, {130, 215}, {130, 205}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(pts[i].x, expected[i][0], 1e-9);
    EXPECT_NEAR(pts[i].y, expected[i][1], 1e-9);
  }
  EXPECT_NEAR(call.results[1].text()->x, 110, 1e-9);
  EXPECT_NEAR(call.results[1].text()->y, 205, 1e-9);

  // Turned a quarter and scaled by 2, with y measured upward.
  options.invertY = true;
  // A new call starts with an empty result list, so index 0 is again this mark's outline. The
  // marks are reused with the text they already have.
  TextCall turned = markCall(options, 0, 0);
  marks[0].angle = std::numbers::pi / 2;
  marks[0].extractionScale = 2;
  turned.correctMarks(marks);
  const auto& tp = turned.results[0].poly()->points;
  // Corner 0: dx -20, dy -10; k = cos(-pi/2) = 0, s = -1: X = 120 + 10, Y = 210 - 20.
  EXPECT_NEAR(tp[0].x, 130, 1e-9);
  EXPECT_NEAR(tp[0].y, 1000 - 190, 1e-9);
}

TEST(MarkCorrection, ReadTextsArePlacedOnTheCores) {
  TextOptions options;
  options.depthId = 4;
  TextCall call = markCall(options, 100, 104);
  call.setCores(coreRow(2));  // axis y = 110, x from 0 to 200
  // Both range readings are passed the position (0, 0) yet must land at opposite ends of the run,
  // x 0 and x 200.
  call.emitText(0, "100", 0, 0, false);
  call.emitText(1, "104", 0, 0, false);
  call.emitText(3, "103", 150, 40, false);
  call.emitText(3, "103", 150, 40, true);  // made up: free text only, and there is no textId
  ASSERT_EQ(call.results.size(), 3u);
  // The made-up text is still recorded in texts, although it gives no result.
  EXPECT_EQ(call.texts.size(), 4u);
  const DetectedText* first = call.results[0].text();
  EXPECT_EQ(first->id, 4);
  EXPECT_NEAR(first->x, 0, 1e-9);
  EXPECT_NEAR(first->y, 1000 - 110, 1e-9);
  EXPECT_NEAR(call.results[1].text()->x, 200, 1e-9);
  // 103 lies at fraction 0.75: the second core, three quarters along the run.
  EXPECT_NEAR(call.results[2].text()->x, 150, 1e-9);
  // The x passed in, 150, equals the placed one, so only y tells them apart: it must come from the
  // core axis at 110, not from the 40 passed in.
  EXPECT_NEAR(call.results[2].text()->y, 1000 - 110, 1e-9);
}

}  // namespace
}  // namespace pnd
