// Tabular column descriptions read from information records.
#include "tessel/host/ColumnInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "TensorTestSupport.h"
#include "platform/json/Json.h"

namespace {

using namespace tensortest;
using tessel::ColumnData;
using tessel::ColumnInfo;

// One row of the table below: a record's JSON text, the two further arguments of fromDynamic, and
// then the fields it should leave in the ColumnInfo. The record is a bare pointer, so the string
// it points into must outlive the row. In values, nullopt means that no list was set, which is not
// the same as an empty list.
struct Case {
  const char* record;
  bool input;
  int first;
  int tensor, c0, reps, repStyle, colCount;
  bool category;
  double min, max, invScale;
  std::optional<std::vector<std::string>> values;
};

const char* const kBase = R"("min": 0, "max": 90, "scale": 45, "offset": 45)";

// The comma goes in only when there is something to add, since a trailing one would make the JSON
// invalid. The additions come last, so a record may name min and max a second time.
std::string with(const std::string& extra) { return std::string("{") + kBase + (extra.empty() ? "" : ", " + extra) + "}"; }

TEST(ColumnInfo, FromDynamicCases) {
  // These strings are named locals because the rows keep their c_str() pointers until the loop has
  // parsed them.
  const std::string plain = with(""), w8 = with(R"("w": 8)"), c8 = with(R"("c": 8)"), w1 = with(R"("w": 1)"),
                    wNull = with(R"("w": null, "c": 4)"), enumNoValues = with(R"("type": "enum32")"),
                    three = with(R"("values": ["a", "b", "c"], "min": 5, "max": 9)"),
                    binned = with(R"("tensor": 1, "cid": 5, "b": [0.5, 1.5, 2.5])"),
                    emptyBins = with(R"("b": [], "c": 4)"), scale0 = R"({"scale": 0})", noScale = "{}";
  const double inv45 = 1.0 / 45;
  // The third value is the start column used when the record has no cid: the first row passes 3
  // and gets c0 = 3, while the binned row passes 9 but its cid gives 5. A width of 8 makes 8
  // columns as input and 1 as output, and w differs from c just in setting repStyle to 1. A null w
  // counts as absent, so c gives 4. Three values make a category with range 0 to 3, whatever min
  // and max say, and three bins give an output 3 columns. A scale that is zero or absent gives
  // invScale 1.
  const std::vector<Case> cases = {
      {plain.c_str(), true, 3, 0, 3, 0, 0, 1, false, 0, 90, inv45, std::nullopt},
      {w8.c_str(), true, 0, 0, 0, 8, 1, 8, false, 0, 90, inv45, std::nullopt},
      {w8.c_str(), false, 0, 0, 0, 8, 1, 1, false, 0, 90, inv45, std::nullopt},
      {c8.c_str(), true, 0, 0, 0, 8, 0, 8, false, 0, 90, inv45, std::nullopt},
      {c8.c_str(), false, 0, 0, 0, 8, 0, 1, false, 0, 90, inv45, std::nullopt},
      {w1.c_str(), true, 0, 0, 0, 1, 1, 1, false, 0, 90, inv45, std::nullopt},
      {wNull.c_str(), true, 0, 0, 0, 4, 0, 4, false, 0, 90, inv45, std::nullopt},
      {enumNoValues.c_str(), true, 0, 0, 0, 0, 0, 1, true, 0, 0, inv45, std::nullopt},
      {three.c_str(), true, 0, 0, 0, 0, 0, 3, true, 0, 3, inv45, std::vector<std::string>{"a", "b", "c"}},
      {binned.c_str(), false, 9, 1, 5, 0, 0, 3, false, 0, 90, inv45, std::nullopt},
      {emptyBins.c_str(), true, 0, 0, 0, 4, 0, 4, false, 0, 90, inv45, std::nullopt},
      {scale0.c_str(), true, 0, 0, 0, 0, 0, 1, false, 0, 0, 1, std::nullopt},
      {noScale.c_str(), true, 0, 0, 0, 0, 0, 1, false, 0, 0, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh object for each row, because fromDynamic leaves an earlier values list in place when
    // the new record is no category.
    ColumnInfo info;
    info.fromDynamic(corvane::json::parse(c.record), c.input, c.first);
    // Both the text and the direction are needed to tell rows apart, as w8 and c8 appear once as
    // input and once as output.
    SCOPED_TRACE(std::string(c.record) + (c.input ? " as input" : " as output"));
    EXPECT_EQ(info.tensor, c.tensor);
    EXPECT_EQ(info.c0, c.c0);
    EXPECT_EQ(info.reps, c.reps);
    EXPECT_EQ(info.repStyle, c.repStyle);
    EXPECT_EQ(info.colCount, c.colCount);
    EXPECT_EQ(info.catOutput, c.category);
    EXPECT_EQ(info.min, c.min);
    EXPECT_EQ(info.max, c.max);
    EXPECT_DOUBLE_EQ(info.invScale, c.invScale);
    EXPECT_EQ(info.values, c.values);
  }
}

TEST(ColumnInfo, NumbersIntoIntegerFieldsTruncateAndNaNScaleIsNotZero) {
  ColumnInfo info;
  // Truncation goes toward zero: -1.7 becomes -1, where rounding down would give -2.
  info.fromDynamic(corvane::json::parse(R"({"tensor": 2.9, "cid": -1.7, "c": 3.5, "name": "x"})"), false);
  EXPECT_EQ(info.tensor, 2);
  EXPECT_EQ(info.c0, -1);
  EXPECT_EQ(info.reps, 3);
  Dyn record = hostrt::makeObject();
  // JSON has no way to write NaN, so this record is built by hand. NaN does not compare equal to
  // 0, so it misses the fallback to 1 and carries through the division.
  hostrt::setField(record, "scale", hostrt::makeFloat(std::nan("")));
  info.fromDynamic(record, true);
  EXPECT_TRUE(std::isnan(info.invScale));
  // Values are written only for category columns.
  info.values = std::vector<std::string>{"kept"};
  info.fromDynamic(corvane::json::parse("{}"), true);
  EXPECT_EQ(info.values, (std::vector<std::string>{"kept"}));
}

TEST(ColumnInfo, Text) {
  ColumnInfo colour;
  colour.fromDynamic(corvane::json::parse(R"({"name": "colour", "values": ["red", "green"]})"), true);
  // The range 0 to 2 comes from the number of values, as the record gives no min or max.
  EXPECT_EQ(colour.toString(), "ColumnInfo(colour:true,0,2,[red,green])");
  ColumnInfo plain;
  plain.max = 1.5;
  EXPECT_EQ(plain.toString(), "ColumnInfo(null:false,0,1.5,null)");
  // Numbers as C's "%.15g", the not-finite ones included.
  plain.min = -std::numeric_limits<double>::infinity();
  plain.max = std::nan("");
  EXPECT_EQ(plain.toString(), "ColumnInfo(null:false,-inf,nan,null)");
}

class ColumnInfoBins : public LibraryTest {};

TEST_F(ColumnInfoBins, TheBinTensorIsMadeOnceAndMissingBinsFail) {
  ColumnInfo info;
  info.fromDynamic(corvane::json::parse(R"({"tensor": 1, "cid": 5, "b": [0.5, 1.5, 2.5]})"), false);
  Tensor bins = info.getBinTensor();
  EXPECT_EQ(bins.toString(), "Tensor([3,1] x Float32)");
  // These three bins have exact float forms, so they can be compared as doubles without a
  // tolerance.
  EXPECT_EQ(values(bins), (std::vector<double>{0.5, 1.5, 2.5}));
  EXPECT_TRUE(info.getBinTensor() == bins);

  ColumnInfo none;
  EXPECT_EQ(errorOf([&] { none.getBinTensor(); }), "ColumnInfo - no bins");
  // A failed call must leave the cached tensor null, or a later call could take it for a finished
  // one.
  EXPECT_TRUE(none.binTensor.isNull());
}

TEST(ColumnData, Cases) {
  EXPECT_EQ(ColumnData::IntData(ints({1, 2})).index(), 0);
  const ColumnData f = ColumnData::FloatData(floats({0.5f}));
  EXPECT_EQ(f.kind(), ColumnData::Kind::FloatData);
  EXPECT_EQ(items<hostrt::FloatArray>(f.values()), (std::vector<float>{0.5f}));
}

}  // namespace
