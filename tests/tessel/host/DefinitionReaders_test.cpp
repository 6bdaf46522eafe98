/*
 * Checks how fields of a JSON definition are read as integers, numbers, booleans, text and integer
 * lists, whatever kind of JSON value holds them. The record helper parses the JSON, and the
 * readers take the result with a field name and, for single integers, numbers and booleans, a
 * default. The last test calls the decimal text reader directly, without a definition.
 */
#include "tessel/host/DefinitionReaders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/json/Json.h"
#include "tessel/host/Layer.h"

namespace tessel {
namespace {

RecordDefinition record(const char* json) { return RecordDefinition(corvane::json::parse(json)); }

TEST(DefinitionReaders, IntegersFromEveryFieldKind) {
  const RecordDefinition d = record(
      R"({"i": 7, "f": -2.9, "big": 3e10, "t": " 12", "hex": "0x10", "word": "x", "b": true, "n": null})");
  // The default 99 is no field's own value, so it marks a fallback: for 3e10, which is beyond
  // int32, for text without a number, for null and for a missing field. A fraction is cut toward
  // zero, -2.9 to -2.
  struct Case {
    const char* name;
    int32_t expected;
  } cases[] = {{"i", 7}, {"f", -2}, {"big", 99}, {"t", 12}, {"hex", 16}, {"word", 99}, {"b", 1}, {"n", 99}, {"none", 99}};
  for (const Case& c : cases) EXPECT_EQ(definition::asInteger(d, c.name, 99), c.expected) << c.name;
}

TEST(DefinitionReaders, NumbersTextAndBools) {
  const RecordDefinition d = record(R"({"a": "1.08, 1.19", "x": "x", "v": 2.5, "s": "true", "z": 0, "l": [1, 2.7, "3"]})");
  EXPECT_DOUBLE_EQ(definition::asNumber(d, "a", 0), 1.08);
  // Text that holds no number gives NaN, not the default; the default is for a missing field.
  // asInteger differs and falls back in both cases.
  EXPECT_TRUE(std::isnan(definition::asNumber(d, "x", 0)));
  EXPECT_DOUBLE_EQ(definition::asNumber(d, "v", 0), 2.5);
  EXPECT_DOUBLE_EQ(definition::asNumber(d, "none", 4), 4);
  EXPECT_TRUE(definition::asBool(d, "s", false));
  // The default is the opposite of the expected value, so a reader that ignored the field would
  // fail.
  EXPECT_FALSE(definition::asBool(d, "z", true));
  EXPECT_TRUE(definition::asBool(d, "none", true));
  EXPECT_EQ(definition::asText(d, "v").value(), "2.5");
  EXPECT_FALSE(definition::asText(d, "none").has_value());
  EXPECT_EQ(definition::asIntegerList(d, "l").value(), (std::vector<int32_t>{1, 2, 3}));
  // A single number reads as a list of one, cut to an integer like the 2.7 in the list above.
  EXPECT_EQ(definition::asIntegerList(d, "v").value(), (std::vector<int32_t>{2}));
  EXPECT_DOUBLE_EQ(definition::readDouble(" -1e2x"), -100);
  EXPECT_TRUE(std::isnan(definition::readDouble("")));
}

// A number's text read as a decimal parser reads it: the longest leading
// number, values beyond the double range as infinities or signed zeros, and
// nothing (NaN) where no number starts.
TEST(DefinitionReaders, DecimalTextAtTheRangeEnds) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    double value;  // NaN: no number
  } cases[] = {
      {"1e999", inf},   {"-1e999", -inf}, {"1e-999", 0.0}, {"-1e-999", -0.0},      {"+2.5", 2.5},
      {"+-1", NAN},     {"++1", NAN},     {".5x", 0.5},    {"\t 3,4", 3},         {"1e", 1},
      {"1e99999", inf}, {"-1e-99999", -0.0}, {"2e308x", inf},
  };
  for (const auto& c : cases) {
    const double v = definition::readDouble(c.text);
    // NaN compares unequal even to itself, so these cases need their own check.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(v)) << c.text << " gives " << v;
      continue;
    }
    EXPECT_EQ(v, c.value) << c.text;
    // 0.0 and -0.0 compare equal, so the sign of an underflowed value needs a separate look.
    EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.text;
  }
}

}  // namespace
}  // namespace tessel
