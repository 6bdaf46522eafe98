#include "platform/json/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/DynValues.h"

namespace {

using corvane::json::JsonError;
using corvane::json::parse;
using corvane::json::stringify;
using hostrt::Dyn;

using testsupport::record;

TEST(Json, WritesMembersInInsertionOrderAndKeepsIntegersAndFloatsApart) {
  Dyn list = hostrt::makeArray();
  hostrt::as<hostrt::ArrayValue>(list)->push(hostrt::makeInt(1));
  hostrt::as<hostrt::ArrayValue>(list)->push(hostrt::makeFloat(1.0));
  hostrt::as<hostrt::ArrayValue>(list)->push(Dyn());
  Dyn v = record({{"z", hostrt::makeInt(3)},
                  {"a", hostrt::makeString("t\"x")},
                  {"f", hostrt::makeFunction(0, [](const Dyn&, const Dyn&) { return Dyn(); })},
                  {"l", list},
                  {"n", Dyn()},
                  {"b", hostrt::makeBool(true)}});
  EXPECT_EQ(stringify(v), R"({"z":3,"a":"t\"x","l":[1,1.0,null],"n":null,"b":true})");
  EXPECT_EQ(stringify(record({{"a", hostrt::makeInt(1)}}), nullptr, 1), "{\n \"a\": 1\n}");
}

TEST(Json, ReplacerSeesTheTopLevelMembersAndElements) {
  int calls = 0;
  auto replacer = [&calls](const Dyn& v) -> Dyn {
    ++calls;
    if (v.type() == htInt) return hostrt::makeInt(hostrt::toInt(v) * 10);
    return v;
  };
  Dyn list = hostrt::makeArray();
  hostrt::as<hostrt::ArrayValue>(list)->push(hostrt::makeInt(2));
  EXPECT_EQ(stringify(record({{"a", hostrt::makeInt(1)}, {"l", list}}), replacer), R"({"a":10,"l":[20]})");
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(stringify(hostrt::makeInt(7), replacer), "70");
}

TEST(Json, TypedArraysBecomeArrays) {
  EXPECT_EQ(stringify(hostrt::makeTyped<hostrt::IntArray>({1, -2})), "[1,-2]");
  EXPECT_EQ(stringify(hostrt::makeTyped<hostrt::FloatArray>({0.5f})), "[0.5]");
}

TEST(Json, ReadsRecordsListsAndNumbers) {
  Dyn v = parse(R"({"a": [1, 2.5, "é", null, true], "big": 3000000000, "o": {}})");
  Dyn a = hostrt::getField(v, "a");
  auto* list = hostrt::as<hostrt::ValueArray>(a);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->length(), 5);
  EXPECT_EQ(list->items[0].type(), htInt);
  EXPECT_EQ(list->items[1].type(), htFloat);
  EXPECT_EQ(hostrt::toText(list->items[2]), "é");
  EXPECT_TRUE(list->items[3].isNull());
  EXPECT_EQ(hostrt::getField(v, "big").type(), htFloat);
  EXPECT_EQ(hostrt::getField(v, "o").type(), htObject);
  // Written back in the order read.
  EXPECT_EQ(stringify(v), R"({"a":[1,2.5,"é",null,true],"big":3000000000.0,"o":{}})");
}

TEST(Json, ARepeatedKeyReplacesTheEarlierValueInPlace) {
  // Small and large records (the latter are indexed while read).
  for (int members : {3, 40, 20000}) {
    std::string text = "{";
    for (int i = 0; i < members; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    text += "\"k1\": \"again\", \"k0\": null}";
    const Dyn v = parse(text);
    const auto& fields = hostrt::as<hostrt::ObjectValue>(v)->fields;
    ASSERT_EQ(static_cast<int>(fields.size()), members) << members;
    EXPECT_EQ(hostrt::fieldName(fields[1].first), "k1");
    EXPECT_EQ(hostrt::toText(fields[1].second), "again");
    EXPECT_TRUE(fields[0].second.isNull());
    EXPECT_EQ(hostrt::toInt(fields[members - 1].second), members - 1);
  }
}

// Writers that leave control characters other than \b \f \n \r \t unescaped
// in strings (as the catalog's form allows) still give texts that read:
// inside a string every byte below 32 is taken as itself.
TEST(Json, ReadsControlCharactersLeftRawInStrings) {
  struct Case {
    std::string text;
    std::string member;  // "" for the top value
    std::string expected;
  } cases[] = {
      {"\"a\x01b\"", "", "a\x01b"},
      {"{\"n\": \"x\x1f\x7f\"}", "n", "x\x1f\x7f"},
      {"{\"n\": \"tab\tline\nend\r\"}", "n", "tab\tline\nend\r"},
      {std::string("{\"n\": \"nul\0here\"}", 17), "n", std::string("nul\0here", 8)},
      {"{\"n\": \"q\\\"\x02\\\\\", \"o\x03\": 1}", "n", "q\"\x02\\"},
      {"{\"k\x0b\": \"v\"}", "k\x0b", "v"},
      {"{\"n\": \"\\u0001 and \x01\"}", "n", "\x01 and \x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    Dyn v;
    ASSERT_NO_THROW(v = parse(c.text));
    Dyn s = c.member.empty() ? v : hostrt::getField(v, c.member);
    ASSERT_EQ(s.type(), htString);
    EXPECT_EQ(hostrt::as<hostrt::StringValue>(s)->text, c.expected);
  }
  // Outside strings a control character is still no JSON.
  EXPECT_THROW(parse("{\"a\": 1\x01}"), JsonError);
  EXPECT_THROW(parse("\x01[1]"), JsonError);
  // An unterminated string stays a failure.
  EXPECT_THROW(parse("{\"a\": \"x\x01"), JsonError);
}

// The grammar allows a \u escape of half a surrogate pair: such an escape
// reads as the replacement character U+FFFD instead of making the whole
// text unreadable; pairs, escaped backslashes and other escapes stay.
TEST(Json, LoneSurrogateEscapesReadAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {R"("\ud800")", fffd},
      {R"("a\uDBFFb")", "a" + fffd + "b"},
      {R"("\udc00x")", fffd + "x"},
      {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
      {R"("\ud83d\udc1d \uD83D\uDC1D")", "\xF0\x9F\x90\x9D \xF0\x9F\x90\x9D"},
      {R"("\udc1d\ud83d")", fffd + fffd},
      {R"("\ud83d\n\udc1d")", fffd + "\n" + fffd},
      {R"("\ud83d)" "\x01" R"(")", fffd + "\x01"},
      {R"("\\ud800")", "\\ud800"},
      {R"("\u00e9\u20ac")", "\xC3\xA9\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Dyn v;
    ASSERT_NO_THROW(v = parse(c.text));
    ASSERT_EQ(v.type(), htString);
    EXPECT_EQ(hostrt::as<hostrt::StringValue>(v)->text, c.expected);
  }
  // In a member name and beside a number beyond the double range too.
  const Dyn v = parse(R"({"n\ud800": [1e400, "\udfff"]})");
  EXPECT_EQ(stringify(v), "{\"n" + fffd + "\":[null,\"" + fffd + "\"]}");
  // A broken escape stays a failure of the text.
  EXPECT_THROW(parse(R"("\ud80")"), JsonError);
  EXPECT_THROW(parse(R"("\ud800\u12")"), JsonError);
}

// JSON puts no bound on a number: one beyond the range of a double reads as
// the infinity of its sign, one too small for it as 0, and the rest of the
// text as it stands.
TEST(Json, NumbersBeyondTheDoubleRangeReadAsInfinities) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::string digits400 = "1" + std::string(400, '0');
  struct Case {
    std::string text;
    std::vector<double> numbers;  // of the list read
  } cases[] = {
      {"[1e400, -1e400, 2, 1E+999, -2.5e9999999999999]", {inf, -inf, 2, inf, -inf}},
      {"[1.7976931348623157e308, 1.8e308, -1.8e308, 1e-400, -1e-400, 0e999999]",
       {1.7976931348623157e308, inf, -inf, 0, -0.0, 0}},
      {"[" + digits400 + ", -" + digits400 + ", " + digits400 + "e-300]", {inf, -inf, 1e100}},
      {"[0.0001e310, 1000e306, 0.1e309]", {1e306, inf, 1e308}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Dyn v;
    ASSERT_NO_THROW(v = parse(c.text));
    auto* list = hostrt::as<hostrt::ValueArray>(v);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->length(), static_cast<int>(c.numbers.size()));
    for (size_t i = 0; i < c.numbers.size(); ++i) {
      const double got = hostrt::toNumber(list->items[i]);
      EXPECT_EQ(got, c.numbers[i]) << i;
      EXPECT_EQ(std::signbit(got), std::signbit(c.numbers[i])) << i;
    }
  }
  // Strings, escaped quotes and member names that look like numbers are
  // left alone, and the numbers after them still find their places.
  const Dyn v = parse(R"({"1e400": "1e400 \"2e999", "a": [3, 1e400, "-1e400"], "b": {"c": -1e999, "d": 4.5}})");
  EXPECT_EQ(stringify(v), R"({"1e400":"1e400 \"2e999","a":[3,null,"-1e400"],"b":{"c":null,"d":4.5}})");
  EXPECT_EQ(hostrt::toNumber(hostrt::getField(hostrt::getField(v, "b"), "c")), -inf);
  EXPECT_EQ(hostrt::toNumber(hostrt::as<hostrt::ValueArray>(hostrt::getField(v, "a"))->items[1]), inf);
  // A text that is no JSON stays a failure, overflow or not.
  EXPECT_THROW(parse("[1e400, ]"), JsonError);
  EXPECT_THROW(parse("[1e400 1]"), JsonError);
  EXPECT_THROW(parse("{\"a\": 1e400"), JsonError);
}

TEST(Json, RefusesBadTextDeepNestingCyclesAndNativeValues) {
  EXPECT_THROW(parse("{\"a\": "), JsonError);
  EXPECT_THROW(parse("[1] x"), JsonError);
  EXPECT_THROW(parse(std::string(100000, '[')), JsonError);
  EXPECT_NO_THROW(parse(std::string(200, '[') + std::string(200, ']')));

  Dyn cyclic = hostrt::makeObject();
  hostrt::setField(cyclic, "self", cyclic);
  EXPECT_THROW(stringify(cyclic), JsonError);
  hostrt::setField(cyclic, "self", Dyn());  // break the cycle so it is freed

  EXPECT_THROW(stringify(hostrt::makeOpaque(hostrt::shareKind("Thing"), nullptr)), JsonError);
  EXPECT_THROW(stringify(hostrt::makeString("\xff")), JsonError);
}

}  // namespace
