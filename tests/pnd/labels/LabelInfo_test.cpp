/*
 * Checks label descriptions and the enumerations behind them, then the repair of a label list with
 * gaps. Expected values are written out as literals, so a change to a default, an index or the
 * text form shows up as a failed comparison. The enumeration tests go from index to value and back
 * to index and name, and also step just past the ends. The list test runs the repair twice on one
 * list, capturing the trace each time, because the second run must find nothing left to do.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pnd/labels/LabelInfo.h"
#include "support/TraceCapture.h"

using namespace pnd;

namespace {

// One table row: a label built in the initializer, then what its accessors must report. The text
// form is name, id, type and export mode, so alpha and shape need columns of their own.
struct CategoryCase {
  const char* what;
  LabelInfo info;
  // 0.2 when the argument is omitted or nullopt; an explicit 0.0 must survive, so zero cannot
  // stand for "not given".
  double alpha;
  Export exportMode;
  LabelShape shape;
  bool text;
  std::string toString;
};

}  // namespace

TEST(LabelInfo, ConstructionDefaultsAndTextForm) {
  const CategoryCase cases[] = {
      {"defaults filled in, shape last",
       LabelInfo("Missing", LabelType::LabelTextPoint, 0xFF0000, 2, std::nullopt, std::nullopt,
                 LabelShape::SmallCircleLabel),
       0.2, Export::ExpNone, LabelShape::SmallCircleLabel, true, "LabelInfo(Missing:2:LabelTextPoint,ExpNone)"},
      {"explicit alpha 0 stays 0", LabelInfo("Cell", LabelType::LabelPoly, 0x00FFFF, 1, 0.0), 0.0,
       Export::ExpNone, LabelShape::CircleLabel, false, "LabelInfo(Cell:1:LabelPoly,ExpNone)"},
      {"parameter of ExpTSeg", LabelInfo("Seg", LabelType::LabelLineSeg, 1, 3, 0.5, Export::ExpTSeg(2.5)), 0.5,
       Export::ExpTSeg(2.5), LabelShape::CircleLabel, false, "LabelInfo(Seg:3:LabelLineSeg,ExpTSeg(2.5))"},
      {"empty name", LabelInfo("", LabelType::LabelDepthReg, 0, 0), 0.2, Export::ExpNone,
       LabelShape::CircleLabel, true, "LabelInfo(:0:LabelDepthReg,ExpNone)"},
      {"negative id keeps its sign", LabelInfo("n", LabelType::LabelNone, 0, -7, std::nullopt, Export::ExpBinary),
       0.2, Export::ExpBinary, LabelShape::CircleLabel, false, "LabelInfo(n:-7:LabelNone,ExpBinary)"},
      {"whole parameter without a point", LabelInfo("w", LabelType::LabelQuad, 0, 4, 1.0, Export::ExpTSeg(30.0)),
       1.0, Export::ExpTSeg(30), LabelShape::CircleLabel, false, "LabelInfo(w:4:LabelQuad,ExpTSeg(30))"},
  };
  for (const auto& c : cases) {
    // Names the failing row, since every row shares the same assertions.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.info.alpha, c.alpha);
    EXPECT_EQ(c.info.export_, c.exportMode);
    EXPECT_EQ(c.info.shape, c.shape);
    EXPECT_EQ(c.info.isText(), c.text);
    EXPECT_EQ(c.info.toString(), c.toString);
  }
  // Built with the four required arguments only, to check the fields that the table does not
  // compare directly.
  LabelInfo missing("Missing", LabelType::LabelTextPoint, 0xFF0000, 2);
  EXPECT_EQ(missing.colour, 0xFF0000);
  EXPECT_EQ(missing.id, 2);
  EXPECT_EQ(missing.name, "Missing");
}

TEST(LabelInfo, OnlyTextKindsAreText) {
  // No upper bound is written here: the loop ends at the first index without a type, so types
  // added later are covered too and are expected not to be text.
  for (int i = 0;; ++i) {
    auto type = labelTypeAt(i);
    if (!type) break;
    bool expected = *type == LabelType::LabelTextPoint || *type == LabelType::LabelDepthReg;
    EXPECT_EQ(LabelInfo("x", *type, 0, 0).isText(), expected) << name(*type);
  }
}

TEST(LabelEnumerations, IndicesNamesAndLookup) {
  // The index is what files store.
  EXPECT_EQ(index(LabelType::LabelDepthReg), 6);
  EXPECT_EQ(Export::ExpBinary.index(), 2);
  EXPECT_EQ(index(LabelShape::SquareLabel), 1);

  // Position in this vector is the expected index, so the order matters as much as the spelling.
  const std::vector<std::string> types{"LabelNone",   "LabelPoint",   "LabelQuad",    "LabelRect",
                                       "LabelTextPoint", "LabelQRect", "LabelDepthReg", "LabelAABBDir",
                                       "LabelCircle", "LabelPoly",    "LabelLineSeg"};
  for (int i = 0; i < int(types.size()); ++i) {
    // Stops the test before the lookups below dereference an empty result.
    ASSERT_TRUE(labelTypeAt(i));
    EXPECT_EQ(index(*labelTypeAt(i)), i);
    EXPECT_EQ(name(*labelTypeAt(i)), types[size_t(i)]);
  }
  // Both neighbours of the valid range, -1 and 11, give an empty result.
  EXPECT_FALSE(labelTypeAt(-1));
  EXPECT_FALSE(labelTypeAt(int(types.size())));

  const std::vector<std::string> shapes{"CircleLabel", "SquareLabel", "SmallCircleLabel"};
  for (int i = 0; i < int(shapes.size()); ++i) EXPECT_EQ(name(*labelShapeAt(i)), shapes[size_t(i)]);
  EXPECT_FALSE(labelShapeAt(3));

  // The last entry reads ExpTSeg(0) because the lookup below passes no parameter, which then
  // counts as 0.
  const std::vector<std::string> exports{"ExpNone", "ExpBordered", "ExpBinary", "ExpAABBDir", "ExpTSeg(0)"};
  for (int i = 0; i < int(exports.size()); ++i) {
    auto e = Export::at(i);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->index(), i);
    EXPECT_EQ(e->toString(), exports[size_t(i)]);
  }
  EXPECT_FALSE(Export::at(5));
  EXPECT_EQ(Export::at(4, 1.25)->value(), 1.25);
  EXPECT_EQ(Export::at(2, 1.25)->value(), 0);  // plain cases carry no parameter
}

TEST(LabelEnumerations, ExportEquality) {
  EXPECT_EQ(Export::ExpNone, Export::ExpNone);
  EXPECT_NE(Export::ExpNone, Export::ExpBordered);
  EXPECT_EQ(Export::ExpTSeg(2.5), Export::ExpTSeg(2.5));
  EXPECT_NE(Export::ExpTSeg(2.5), Export::ExpTSeg(3));
  // The kind ignores the parameter, while equality takes it into account.
  EXPECT_EQ(Export::ExpTSeg(2.5).kind(), Export::ExpTSeg(3).kind());
  // A large parameter switches to exponent form, whereas 30.0 prints as plain 30.
  EXPECT_EQ(Export::ExpTSeg(1e20).toString(), "ExpTSeg(1e+20)");
}

TEST(LabelList, EmptyPositionsBecomePlaceholders) {
  auto a = LabelInfo::make("a", LabelType::LabelPoint, 1, 0);
  // Id 2 matches its position in the list, leaving 1 as the gap.
  auto c = LabelInfo::make("c", LabelType::LabelPoint, 3, 2);
  LabelInfoList list{a, nullptr, c};
  {
    // Scoped so that this capture ends before the second one below begins.
    testsupport::TraceCapture trace;
    completeLabelList(list);
    // Exactly one warning for the one gap; it must exist before its text is read.
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_NE(trace.lines[0].find(": Warning: missing label 1"), std::string::npos) << trace.lines[0];
  }
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], a);
  EXPECT_EQ(list[2], c);
  ASSERT_TRUE(list[1]);
  EXPECT_EQ(list[1]->name, "Unknown 1");
  EXPECT_EQ(list[1]->type, LabelType::LabelNone);
  EXPECT_EQ(list[1]->colour, 0xFF00FF);
  // The placeholder takes its id, like the number in its name, from the empty position.
  EXPECT_EQ(list[1]->id, 1);
  EXPECT_EQ(list[1]->alpha, 0.2);
  EXPECT_EQ(list[1]->export_, Export::ExpNone);
  EXPECT_EQ(list[1]->shape, LabelShape::CircleLabel);

  // A complete list is left as it is, silently.
  testsupport::TraceCapture trace;
  // The placeholder from the first run now counts as an entry, so position 1 is not reported
  // again.
  completeLabelList(list);
  EXPECT_TRUE(trace.lines.empty());
  EXPECT_EQ(list[1]->name, "Unknown 1");
}
