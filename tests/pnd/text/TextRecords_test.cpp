// The records of read text areas and the detection values.
#include <gtest/gtest.h>

#include <any>

#include "pnd/Detection.h"
#include "pnd/TextDet.h"

namespace pnd {
namespace {

// Checks the record kept for a read text area and the tagged Detection values built from a case
// name and loosely typed arguments. A fresh record marks missing values with -1 for depth and
// channel, and prints null for its kind until one is set.
TEST(TextRecords, AFreshRecordPrintsWithoutKindAndHasNoDepth) {
  TextDet det;
  EXPECT_EQ(det.toString(), "TextDet(null:)");
  EXPECT_EQ(det.depth, -1.0);
  EXPECT_EQ(det.channel, -1);
  EXPECT_EQ(det.extractionScale, 1.0);
  EXPECT_FALSE(det.alternate);
  det.type = TextType::TTCore;
  det.text = "12.35";
  EXPECT_EQ(det.toString(), "TextDet(TTCore:12.35)");
}

// The list does not exist until the first addAlt creates it, hence the assertion before it is
// dereferenced.
TEST(TextRecords, AlternatesStartAsOneEntryAndGrowBehind) {
  TextDet det;
  det.addAlt("12");
  ASSERT_TRUE(det.alternate);
  EXPECT_EQ(*det.alternate, std::vector<std::string>{"12"});
  det.addAlt("21");
  EXPECT_EQ(*det.alternate, (std::vector<std::string>{"12", "21"}));
}

// The names depend on the enum's order, so reordering TextType breaks this.
TEST(TextRecords, KindNamesFollowTheirIndices) {
  const char* names[] = {"TTBig", "TTWhiteboard", "TTEdge", "TTCore", "TTBlock"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(textTypeName(static_cast<TextType>(i)), names[i]);
}

TEST(TextRecords, DetectionsByCaseName) {
  EXPECT_EQ(Detection::caseIndex("Text"), Detection::Text);
  EXPECT_EQ(Detection::caseIndex("Poly"), Detection::Poly);
  EXPECT_EQ(Detection::caseIndex("SubImage"), Detection::SubImage);
  EXPECT_FALSE(Detection::caseIndex("Other"));
  EXPECT_EQ(Detection::argumentCount(Detection::Poly), 2);

  // The integer 4 is accepted for x and read back as 4.0.
  const Detection text = Detection::fromName("Text", {3, std::string("12.5"), 4, 7.5});
  ASSERT_EQ(text.index(), Detection::Text);
  EXPECT_EQ(text.text()->id, 3);
  EXPECT_EQ(text.text()->text, "12.5");
  EXPECT_EQ(text.text()->x, 4.0);
  EXPECT_EQ(text.text()->y, 7.5);
  // Asking for the wrong case yields null rather than throwing.
  EXPECT_FALSE(text.poly());

  const Detection poly = Detection::fromName("Poly", {2, std::vector<nme::Point>{{1, 2}, {3, 4}}});
  ASSERT_EQ(poly.index(), Detection::Poly);
  EXPECT_EQ(poly.poly()->points.size(), 2u);

  EXPECT_THROW(Detection::fromName("Text", {3}), std::invalid_argument);
  // The count is right here; the number 4 in place of the string is what throws.
  EXPECT_THROW(Detection::fromName("Text", {3, 4, 5.0, 6.0}), std::invalid_argument);
  EXPECT_THROW(Detection::fromName("Line", {}), std::invalid_argument);
}

}  // namespace
}  // namespace pnd
