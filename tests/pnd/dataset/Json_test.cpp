// The catalog's JSON text.
#include "pnd/dataset/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/DynValues.h"

namespace pnd {
namespace {

using hostrt::Dyn;

using testsupport::function;
using testsupport::list;
using testsupport::record;

// Pins the exact text that Json::encode writes for Dyn values, by comparing whole strings rather
// than parsed results. Tables of cases cover number formatting, layouts and string escapes; the
// last two tests add a replacer callback and a trip through corvane::json::parse. Every test
// builds its own values, so none depends on another having run.
TEST(CatalogJson, NumberText) {
  struct Case {
    Dyn value;
    const char* text;
  } cases[] = {
      {hostrt::makeFloat(0.5), "0.5"},
      {hostrt::makeFloat(0.1 + 0.2), "0.3"},
      {hostrt::makeFloat(2.0), "2"},
      {hostrt::makeFloat(-0.0), "0"},
      {hostrt::makeFloat(-1.0), "-1"},
      {hostrt::makeFloat(255.0), "255"},
      {hostrt::makeFloat(256.0), "256"},
      {hostrt::makeFloat(1024.0), "1024"},
      {hostrt::makeFloat(-2.0), "-2"},
      {hostrt::makeFloat(123456789012345.0), "123456789012345"},
      {hostrt::makeFloat(1e15), "1e+15"},
      {hostrt::makeFloat(1e-7), "1e-07"},
      {hostrt::makeFloat(12.25), "12.25"},
      {hostrt::makeFloat(NAN), "null"},
      {hostrt::makeFloat(-INFINITY), "null"},
      {hostrt::makeInt(7), "7"},
      {hostrt::makeInt(-2147483647 - 1), "-2147483648"},
      {hostrt::makeInt(100000), "100000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json::encode(c.value), c.text) << c.text;
    // An indent only affects containers, so a bare number must give the same text with and without
    // one.
    EXPECT_EQ(Json::encode(c.value, nullptr, " "), c.text) << c.text;
  }
  // A field holding NaN stays in the object as null; it is not dropped the way a function field
  // is.
  EXPECT_EQ(Json::encode(record({{"depth0", hostrt::makeFloat(NAN)}, {"w", hostrt::makeFloat(4000.0)}})),
            R"({"depth0":null,"w":4000})");
}

// A function is left out as an object field, and an object with no other field closes up to {}. As
// a list element or the top value it becomes "<fun>" instead, so list positions do not shift.
TEST(CatalogJson, Layouts) {
  const Dyn sample = record({{"a", hostrt::makeInt(1)}, {"b", list({hostrt::makeBool(true), Dyn()})}, {"c", hostrt::makeObject()}});
  const Dyn fn = function();
  struct Case {
    Dyn value;
    // Absent and empty differ: nullopt gives compact text, while "" still breaks lines and puts a
    // space after each colon, just without indentation.
    std::optional<std::string> space;
    std::string text;
  } cases[] = {
      {sample, " ", "{\n \"a\": 1,\n \"b\": [\n  true,\n  null\n ],\n \"c\": {}\n}"},
      {sample, std::nullopt, R"({"a":1,"b":[true,null],"c":{}})"},
      {sample, "", "{\n\"a\": 1,\n\"b\": [\ntrue,\nnull\n],\n\"c\": {}\n}"},
      {sample, "\t", "{\n\t\"a\": 1,\n\t\"b\": [\n\t\ttrue,\n\t\tnull\n\t],\n\t\"c\": {}\n}"},
      {Dyn(), " ", "null"},
      {hostrt::makeString(""), std::nullopt, "\"\""},
      {list({}), " ", "[]"},
      {hostrt::makeObject(), " ", "{}"},
      {record({{"f", fn}}), " ", "{}"},
      {record({{"a", hostrt::makeInt(1)}, {"f", fn}}), " ", "{\n \"a\": 1\n}"},
      {record({{"o", record({{"a", hostrt::makeInt(1)}, {"f", fn}})}, {"z", hostrt::makeInt(2)}}), " ",
       "{\n \"o\": {\n  \"a\": 1\n },\n \"z\": 2\n}"},
      {list({fn}), std::nullopt, "[\"<fun>\"]"},
      {fn, " ", "\"<fun>\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Json::encode(c.value, nullptr, c.space), c.text) << c.text;
}

TEST(CatalogJson, Strings) {
  // The control character case is split into two literals because a hex escape takes every hex
  // digit that follows, and "b" is one.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"line\nfeed\ttab\"quote\\back", R"("line\nfeed\ttab\"quote\\back")"},
      {"\r\b\f", R"("\r\b\f")"},
      // Control characters without a short escape stay valid JSON.
      {"a\x01" "b", R"("a\u0001b")"},
      {"\x1f", R"("\u001f")"},
      {"del\x7f", "\"del\x7f\""},
      {"Größe 蜂巢", "\"Größe 蜂巢\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json::encode(hostrt::makeString(c.in)), c.out) << c.in;
    // Field names must follow the same escaping rules as values. The key is passed through
    // c_str(), so a case with an embedded NUL would be cut short here.
    EXPECT_EQ(Json::encode(record({{c.in.c_str(), Dyn()}})), "{" + c.out + ":null}") << c.in;
  }
  // What the writer does not take is refused, not written half.
  EXPECT_THROW(Json::encode(record({{"imageName", hostrt::makeString("bad\xe9.jpg")}})), corvane::json::JsonError);
}

// The replacer sees the root first, under an empty key, then each container before its contents.
// The "skipped" field is dropped before the replacer is asked, yet a function the replacer itself
// returns is written as "<fun>", even for an object field.
TEST(CatalogJson, ReplacerSeesEveryKeyAndItsAnswerIsWritten) {
  std::vector<std::string> keys;
  const Dyn fn = function();
  auto replacer = [&](const Dyn& key, const Dyn& v) -> Dyn {
    // Integer keys are list positions; the different marks keep position 0 apart from a field
    // named "0".
    keys.push_back(key.type() == htInt ? "#" + std::to_string(hostrt::toInt(key)) : "'" + hostrt::toText(key) + "'");
    if (v.type() == htString && hostrt::toText(v) == "secret") return fn;
    // Doubling shows that the answer is written, not the original: 0.75 comes out as 1.5.
    if (v.type() == htFloat) return hostrt::makeFloat(hostrt::toNumber(v) * 2);
    return v;
  };
  const Dyn v = record({{"files", list({hostrt::makeFloat(0.75), hostrt::makeString("secret")})},
                        {"skipped", fn},
                        {"aws_secret_access_key", hostrt::makeString("secret")}});
  EXPECT_EQ(Json::encode(v, replacer), R"({"files":[1.5,"<fun>"],"aws_secret_access_key":"<fun>"})");
  EXPECT_EQ(keys, (std::vector<std::string>{"''", "'files'", "#0", "#1", "'aws_secret_access_key'"}));
}

TEST(CatalogJson, WrittenTextReadsBack) {
  const Dyn v = record({{"version", hostrt::makeInt(1)},
                        {"files", list({record({{"type", hostrt::makeString("group")},
                                                {"depth0", hostrt::makeFloat(12.5)},
                                                {"srcWidth", hostrt::makeFloat(4000.0)},
                                                {"items", list({})}})})}});
  const std::string text = Json::encode(v, nullptr, " ");
  // Comparing text instead of values leaves open which number type 4000 is read back as, but
  // requires field order to survive.
  EXPECT_EQ(Json::encode(corvane::json::parse(text), nullptr, " "), text);
}

}  // namespace
}  // namespace pnd
