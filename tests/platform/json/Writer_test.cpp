// The writer's text: the round-trip form other files rely on byte for byte,
// the "%.15g" forms, indentation texts, escapes, replacers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "platform/json/Json.h"
#include "support/DynValues.h"

namespace {

using corvane::json::JsonError;
using corvane::json::NumberRule;
using corvane::json::stringify;
using corvane::json::WriteOptions;
using hostrt::Dyn;

using testsupport::function;
using testsupport::list;
using testsupport::record;

// A random document built twice: as host values and as the reference
// library's document, which wrote the program's JSON before this writer.
class Twin {
 public:
  // Equal seeds give equal documents, because mt19937 has a fixed output sequence, so the seed
  // printed by a failing run is enough to build that document again.
  explicit Twin(unsigned seed) : rng_(seed) {}

  // Both halves come from the same draws, so they can differ only in how they are written. Below
  // depth 5 the pick covers nine kinds, including lists, typed arrays and records. At depth 5 it
  // covers only the first six, which are scalars, and that ends the recursion.
  std::pair<Dyn, nlohmann::ordered_json> value(int depth) {
    const int kind = pick(depth < 5 ? 9 : 6);
    switch (kind) {
      case 0: return {Dyn(), nullptr};
      case 1: {
        const bool b = pick(2) == 1;
        return {hostrt::makeBool(b), b};
      }
      case 2: {
        // The full 32-bit draw is kept, so about half of the integers come out negative.
        const int i = static_cast<int>(rng_());
        return {hostrt::makeInt(i), i};
      }
      case 3: {
        const double d = number();
        return {hostrt::makeFloat(d), d};
      }
      case 4:
      case 5: {
        const std::string s = text();
        return {hostrt::makeString(s), s};
      }
      case 6: {
        Dyn a = hostrt::makeArray();
        nlohmann::ordered_json j = nlohmann::ordered_json::array();
        for (int n = pick(4); n > 0; --n) {
          auto [v, w] = value(depth + 1);
          hostrt::as<hostrt::ArrayValue>(a)->push(v);
          j.push_back(w);
        }
        return {a, j};
      }
      case 7: {
        // The elements are plain doubles drawn from number(), so a typed array can hold NaN or
        // infinity too, and the reference gets the same values as an ordinary list.
        std::vector<double> items;
        nlohmann::ordered_json j = nlohmann::ordered_json::array();
        for (int n = pick(4); n > 0; --n) {
          items.push_back(number());
          j.push_back(items.back());
        }
        return {hostrt::makeTyped<hostrt::DoubleArray>(items), j};
      }
      default: {
        Dyn o = hostrt::makeObject();
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        for (int n = pick(4); n > 0; --n) {
          // Up to three members share six names, so repeats do occur. Both sides must then replace
          // the value where the name first stood: k2, k5, k2 has to leave two members with k2
          // still in front.
          const std::string name = "k" + std::to_string(pick(6));
          auto [v, w] = value(depth + 1);
          hostrt::setField(o, name, v);
          j[name] = w;
        }
        return {o, j};
      }
    }
  }

 private:
  // Gives 0 to n - 1. n must be positive, since the draw is taken modulo n.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  // About one draw in three takes a listed edge value, the rest take random bits. NaN and infinity
  // can come only from the list, because the loop rejects non-finite patterns.
  double number() {
    static const double kEdges[] = {0.0, -0.0, 30.0, 0.1 + 0.2, 1e15, 1e16, 1e-5, 1e-4, 5e-324, 1.7976931348623157e308,
                                    123456789012345678.0, -2.5, NAN, INFINITY};
    if (pick(3) == 0) return kEdges[pick(std::size(kEdges))];
    for (;;) {  // any finite bit pattern
      // The generator yields 32 bits a call, so two calls fill the 64 bits of a double. The memcpy
      // then reads them as a double without breaking the aliasing rules.
      const std::uint64_t bits = (static_cast<std::uint64_t>(rng_()) << 32) | rng_();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (std::isfinite(d)) return d;
    }
  }

  // Each piece is a complete UTF-8 sequence of one to four bytes, so pieces joined in any order
  // stay valid and neither writer has cause to refuse the text. A piece cut in the middle of a
  // character would break that.
  std::string text() {
    static const char* kPieces[] = {"a", "\"", "\\", "\n", "\t", "\r", "\b", "\f", "\x01", "\x1f", "\x7f", "é", "€", "𝄞", " ", "/"};
    std::string s;
    for (int n = pick(5); n > 0; --n) s += kPieces[pick(std::size(kPieces))];
    return s;
  }

  // The single source of randomness for the whole document. An extra draw anywhere shifts every
  // later value, so a seed noted earlier would then stand for another document.
  std::mt19937 rng_;
};

// Compares whole texts for each seed at four indents. In the reference library -1 means compact
// and 0 means line breaks without indentation. The assertion stops at the first mismatch and names
// the seed and indent to replay.
TEST(JsonWriter, DefaultTextIsTheTextFilesWereWrittenWith) {
  for (unsigned seed = 1; seed <= 400; ++seed) {
    Twin twin(seed);
    auto [v, reference] = twin.value(0);
    for (int indent : {-1, 0, 1, 3})
      ASSERT_EQ(stringify(v, nullptr, indent), reference.dump(indent)) << "seed " << seed << " indent " << indent;
  }
}

// Writes one float with everything but the number rule left at its default, so a difference
// between two results can come only from the rule.
std::string number(double v, NumberRule rule) {
  WriteOptions o;
  o.numbers = rule;
  return stringify(hostrt::makeFloat(v), o);
}

// Each row gives one value under the three rules. Round trip keeps ".0" on whole numbers and as
// many digits as it takes to read the same double back. The other two stop at 15 digits, so 0.1 +
// 0.2 becomes 0.3, and in this table they part only at -0.0, written as -0 by one and 0 by the
// other.
TEST(JsonWriter, NumberRules) {
  struct Case {
    double v;
    const char* roundTrip;
    const char* digits15;
    const char* smallWhole;
  } cases[] = {
      {30.0, "30.0", "30", "30"},
      {10.5, "10.5", "10.5", "10.5"},
      {0.5, "0.5", "0.5", "0.5"},
      {0.1 + 0.2, "0.30000000000000004", "0.3", "0.3"},
      {2.0, "2.0", "2", "2"},
      {-0.0, "-0.0", "-0", "0"},
      {-1.0, "-1.0", "-1", "-1"},
      {-2.0, "-2.0", "-2", "-2"},
      {255.0, "255.0", "255", "255"},
      {256.0, "256.0", "256", "256"},
      {1024.0, "1024.0", "1024", "1024"},
      {123456789012345.0, "123456789012345.0", "123456789012345", "123456789012345"},
      {1e15, "1e+15", "1e+15", "1e+15"},
      {1e-7, "1e-07", "1e-07", "1e-07"},
      {1.0 / 3, "0.3333333333333333", "0.333333333333333", "0.333333333333333"},
      {-1e300, "-1e+300", "-1e+300", "-1e+300"},
      {NAN, "null", "null", "null"},
      {INFINITY, "null", "null", "null"},
      {-INFINITY, "null", "null", "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number(c.v, NumberRule::RoundTrip), c.roundTrip) << c.v;
    EXPECT_EQ(number(c.v, NumberRule::Digits15), c.digits15) << c.v;
    EXPECT_EQ(number(c.v, NumberRule::Digits15SmallWholeAsInteger), c.smallWhole) << c.v;
  }
  // "%.15g" exactly as the C library formats it, over any finite double.
  for (double d : {5e-324, -4.9e-320, 2.2250738585072014e-308, 999999999999999.9, 99999999999999.99, 1e15 - 1,
                   123456789012345.6, 0.0001, 0.00001, 0.000123456789012345, 1e-5 * 3, 9.9999999999999995e-5,
                   1e21, 1.7976931348623157e308, 100.0, 1e14, 0.1, 1234.5, -0.0, 0.0}) {
    // The longest "%.15g" text has a sign, 15 digits, a point and an exponent such as e-308, 22
    // characters in all, so 64 bytes are ample.
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.15g", d);
    EXPECT_EQ(number(d, NumberRule::Digits15), expected) << expected;
  }
  // The fixed seed makes all 40000 values the same on each run, so a failure can be repeated.
  std::mt19937_64 rng(15);
  std::uniform_real_distribution<double> coordinate(-1e5, 1e5);
  for (int i = 0; i < 40000; ++i) {
    // Even rounds keep the raw bits and so reach all magnitudes. Odd rounds use coordinates,
    // rounded in turn to four and to ten decimals. Five whole digits plus ten decimals make 15,
    // right at the edge where "%.15g" begins to round.
    const std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (i % 2) d = coordinate(rng);  // the label file's usual values
    if (i % 4 == 1) d = std::round(d * 1e4) / 1e4;  // and rounded ones
    if (i % 4 == 3) d = std::round(d * 1e10) / 1e10;  // about 15 digits
    // The C library prints nan or inf for these while the writer gives null, so the two cannot be
    // compared.
    if (!std::isfinite(d)) continue;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.15g", d);
    ASSERT_EQ(number(d, NumberRule::Digits15), expected);
  }
  // Integers stay integers under every rule, and typed floats follow the rule.
  WriteOptions o = corvane::json::labelFileOptions();
  // Dropping the indent gives compact text that fits on one line here, while the label file's
  // number rule stays in force.
  o.indent.reset();
  // The lowest int is spelled as a subtraction because 2147483648 does not fit an int, so negating
  // that literal would give a wider type.
  EXPECT_EQ(stringify(list({hostrt::makeInt(-2147483647 - 1), hostrt::makeInt(7)}), o), "[-2147483648,7]");
  // A float is widened to double before it is written: 0.1f is 0.10000000149011612 as a double,
  // which 15 digits cut to 0.100000001490116.
  EXPECT_EQ(stringify(hostrt::makeTyped<hostrt::FloatArray>({0.1f, 30.0f}), o), "[0.100000001490116,30]");
}

// Pins the layout byte for byte: one space per level, a space after each colon, and empty lists
// and records closed on the line they open, even inside another list. NaN comes out as null and
// 30.0 as 30.
TEST(JsonWriter, LabelFileLayout) {
  Dyn v = record({{"status", hostrt::makeInt(3)},
                  {"points", list({record({{"t", hostrt::makeInt(0)},
                                           {"x", hostrt::makeFloat(30.0)},
                                           {"y", hostrt::makeFloat(NAN)}})})},
                  {"polys", list({list({})})},
                  {"e", hostrt::makeObject()},
                  {"imageName", hostrt::makeString("")}});
  EXPECT_EQ(stringify(v, corvane::json::labelFileOptions()),
            "{\n"
            " \"status\": 3,\n"
            " \"points\": [\n"
            "  {\n"
            "   \"t\": 0,\n"
            "   \"x\": 30,\n"
            "   \"y\": null\n"
            "  }\n"
            " ],\n"
            " \"polys\": [\n"
            "  []\n"
            " ],\n"
            " \"e\": {},\n"
            " \"imageName\": \"\"\n"
            "}");
}

// An absent indent gives compact text with no space after the colon. A present one is repeated
// once per level whatever its characters, so "ab" puts abab before the elements of the inner list.
TEST(JsonWriter, IndentationIsAnyText) {
  Dyn v = record({{"a", hostrt::makeInt(1)}, {"b", list({hostrt::makeBool(true), Dyn()})}, {"c", hostrt::makeObject()}});
  struct Case {
    std::optional<std::string> indent;
    const char* text;
  } cases[] = {
      {std::nullopt, R"({"a":1,"b":[true,null],"c":{}})"},
      {" ", "{\n \"a\": 1,\n \"b\": [\n  true,\n  null\n ],\n \"c\": {}\n}"},
      {"", "{\n\"a\": 1,\n\"b\": [\ntrue,\nnull\n],\n\"c\": {}\n}"},
      {"\t", "{\n\t\"a\": 1,\n\t\"b\": [\n\t\ttrue,\n\t\tnull\n\t],\n\t\"c\": {}\n}"},
      {"ab", "{\nab\"a\": 1,\nab\"b\": [\nababtrue,\nababnull\nab],\nab\"c\": {}\n}"},
  };
  for (const Case& c : cases) {
    WriteOptions o;
    o.indent = c.indent;
    EXPECT_EQ(stringify(v, o), c.text) << (c.indent ? "[" + *c.indent + "]" : "none");
    // Null and empty containers have nothing to break over lines, so their text is the same for
    // each indent in the table.
    EXPECT_EQ(stringify(Dyn(), o), "null");
    EXPECT_EQ(stringify(list({}), o), "[]");
    EXPECT_EQ(stringify(hostrt::makeObject(), o), "{}");
  }
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"\x01\x1f\x0b", R"("\u0001\u001f\u000b")"},
      {"\x7f", "\"\x7f\""},
      {"é € 𝄞 /", "\"é € 𝄞 /\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stringify(hostrt::makeString(c.in)), c.out) << c.in;
    EXPECT_EQ(stringify(record({{c.in, hostrt::makeInt(1)}})), std::string("{") + c.out + ":1}") << c.in;
  }
  // Text that is not UTF-8 is refused, in values and in member names.
  for (const char* bad : {"\xff", "a\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82x", "\x80"}) {
    // The bad inputs cover an impossible byte, a sequence cut short, an overlong form, an encoded
    // surrogate, a value above U+10FFFF, a wrong continuation byte and a continuation byte with no
    // lead.
    EXPECT_THROW(stringify(hostrt::makeString(bad)), JsonError) << bad;
    EXPECT_THROW(stringify(record({{bad, Dyn()}})), JsonError) << bad;
  }
  try {
    stringify(hostrt::makeString("ab\xff"));
  } catch (const JsonError& e) {
    // The index counts bytes from zero: a is 0, b is 1, so the bad byte is at 2.
    EXPECT_STREQ(e.what(), "JSON - invalid UTF-8 byte at index 2: 0xFF");
  }
}

TEST(JsonWriter, KeyedReplacerSeesTopPositionsAndNames) {
  std::vector<std::string> keys;
  WriteOptions o;
  o.keyedReplacer = [&keys](const Dyn& key, const Dyn& v) -> Dyn {
    // List positions arrive as integers and member names as text. The "#" keeps position 0 apart
    // from a member named "0" in the record of calls.
    keys.push_back(key.type() == htInt ? "#" + std::to_string(hostrt::toInt(key)) : hostrt::toText(key));
    if (v.type() == htInt) return hostrt::makeInt(hostrt::toInt(v) + 1);
    return v;
  };
  Dyn v = record({{"a", hostrt::makeInt(1)}, {"f", function()}, {"l", list({hostrt::makeInt(5), hostrt::makeInt(6)})}});
  // The integers 1, 5 and 6 each gain one, while the record and the list are handed back as they
  // are. A container is shown to the replacer before its contents, hence "l" ahead of "#0" and
  // "#1".
  EXPECT_EQ(stringify(v, o), R"({"a":2,"l":[6,7]})");
  // The function member is left out before the replacer sees it.
  EXPECT_EQ(keys, (std::vector<std::string>{"", "a", "l", "#0", "#1"}));
}

// A function already in a record is dropped in both modes, but in a list or at the top it must
// leave something, null or the placeholder, so that positions hold. A function returned by the
// replacer is dropped only when placeholders are off.
TEST(JsonWriter, FunctionsAndNativeValues) {
  Dyn fn = function();
  auto toFunction = [fn](const Dyn& key, const Dyn& v) { return v.type() == htString ? fn : v; };
  struct Case {
    Dyn value;
    bool placeholders;
    bool replace;
    const char* text;
  } cases[] = {
      {fn, false, false, "null"},
      {fn, true, false, "\"<fun>\""},
      {list({fn, hostrt::makeInt(1)}), false, false, "[null,1]"},
      {list({fn, hostrt::makeInt(1)}), true, false, "[\"<fun>\",1]"},
      {record({{"f", fn}}), true, false, "{}"},
      {record({{"a", hostrt::makeInt(1)}, {"f", fn}}), true, false, "{\"a\":1}"},
      {record({{"s", hostrt::makeString("x")}, {"a", hostrt::makeInt(1)}}), false, true, "{\"a\":1}"},
      {record({{"s", hostrt::makeString("x")}, {"a", hostrt::makeInt(1)}}), true, true, "{\"s\":\"<fun>\",\"a\":1}"},
      {hostrt::makeOpaque(hostrt::shareKind("Thing"), nullptr), true, false, "\"???\""},
  };
  for (const Case& c : cases) {
    WriteOptions o;
    o.placeholders = c.placeholders;
    if (c.replace) o.keyedReplacer = toFunction;
    EXPECT_EQ(stringify(c.value, o), c.text) << c.text;
  }
  EXPECT_THROW(stringify(hostrt::makeOpaque(hostrt::shareKind("Thing"), nullptr), WriteOptions{}), JsonError);
  // A last member left out closes the record like one never there.
  WriteOptions pretty;
  pretty.indent = " ";
  pretty.placeholders = true;
  EXPECT_EQ(stringify(record({{"a", hostrt::makeInt(1)}, {"f", fn}}), pretty), "{\n \"a\": 1\n}");
}

// The list itself passes the replacer, then its element throws from inside the nesting. The caller
// must get the std::out_of_range it threw, not a JsonError wrapped around it.
TEST(JsonWriter, ReplacerFailurePassesOutUnchanged) {
  WriteOptions o;
  o.keyedReplacer = [](const Dyn&, const Dyn& v) -> Dyn {
    if (v.type() == htInt) throw std::out_of_range("no ints here");
    return v;
  };
  EXPECT_THROW(stringify(list({hostrt::makeInt(1)}), o), std::out_of_range);
}

// nested(1) is a single empty list, and each further level wraps one more around it, so the
// argument equals the bracket depth.
TEST(JsonWriter, NestingLimitMatchesTheReader) {
  auto nested = [](int levels) {
    Dyn v = list({});
    for (int i = 1; i < levels; ++i) v = list({v});
    return v;
  };
  const std::string text = stringify(nested(corvane::json::kMaxDepth));
  EXPECT_NO_THROW(corvane::json::parse(text));
  // The extra level is added to the text by hand, because the writer refuses to produce a value
  // that deep.
  EXPECT_THROW(corvane::json::parse("[" + text + "]"), JsonError);
  EXPECT_THROW(stringify(nested(corvane::json::kMaxDepth + 1)), JsonError);
}

}  // namespace
