// The serialization text: exact texts written, values read, every failure.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "TestTypes.h"
#include "settings/Error.h"
#include "settings/Serializer.h"
#include "settings/Unserializer.h"

namespace settings {
namespace {

using testing::objectOf;
using testing::read;

// deepEquals has to treat NaN as equal to NaN for the read cases below to pass, although == on
// doubles does not.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct WriteCase {
  const char* what;
  Value value;
  const char* text;
};

TEST(SerializerTest, WritesExactTexts) {
  // A length counts the escaped text, so "a b" has length 5 as a%20b. Whole floats from -1 to 255
  // are written like ints and come back as ints, while -2.0 and 256.0 stay floats. Bytes use
  // base64 without padding, with % and : for the values 62 and 63: FB FF splits into 62, 63 and
  // 60, which gives "%:8". A single null element is n, and a longer run is u with its count.
  const std::vector<WriteCase> cases = {
      {"null", Value(), "n"},
      {"true", true, "t"},
      {"false", false, "f"},
      {"first-run record", objectOf({{"dataCreated", true}}), "oy11:dataCreatedtg"},
      {"empty object", Value::object(), "og"},
      {"repeated string", objectOf({{"a", "a"}}), "oy1:aR0g"},
      {"space", "a b", "y5:a%20b"},
      {"tilde", "~", "y3:%7E"},
      {"two-byte character", "\xC3\xA9", "y6:%C3%A9"},
      {"kept punctuation", "A-z_0.!", "y7:A-z_0.!"},
      {"all kept", "'()*", "y4:'()*"},
      {"empty string", "", "y0:"},
      {"zero", 0, "z"},
      {"negative int", -5, "i-5"},
      {"int min", std::numeric_limits<int32_t>::min(), "i-2147483648"},
      {"float 3", 3.0, "i3"},
      {"float -1", -1.0, "i-1"},
      {"negative zero", -0.0, "z"},
      {"float 255", 255.0, "i255"},
      {"float -2", -2.0, "d-2"},
      {"float 256", 256.0, "d256"},
      {"half", 0.5, "d0.5"},
      {"0.1 + 0.2", 0.1 + 0.2, "d0.3"},
      {"1e20", 1e20, "d1e+20"},
      {"1.5e-7", 1.5e-7, "d1.5e-07"},
      {"15 digits", 1.0 / 3.0, "d0.333333333333333"},
      {"NaN", kNaN, "k"},
      {"-inf", -kInf, "m"},
      {"+inf", kInf, "p"},
      {"no bytes", Value::bytes({}), "s0:"},
      {"00", Value::bytes({0x00}), "s2:AA"},
      {"FF FF", Value::bytes({0xFF, 0xFF}), "s3:::8"},
      {"FB FF", Value::bytes({0xFB, 0xFF}), "s3:%:8"},
      {"01 02 03", Value::bytes({1, 2, 3}), "s4:AQID"},
      {"hello", Value::bytes({'h', 'e', 'l', 'l', 'o'}), "s7:aGVsbG8"},
      {"null, 1, null", Value::array({Value(), 1, Value()}), "ani1nh"},
      {"four nulls", Value::array({Value(), Value(), Value(), Value()}), "au4h"},
      {"trailing run", Value::array({1, Value(), Value()}), "ai1u2h"},
      {"empty array", Value::array(), "ah"},
      {"date", Value::date(1702651234567.0), "v1702651234567"},
      {"list", Value::list({1, "x"}), "li1y1:xh"},
  };
  for (const auto& c : cases) EXPECT_EQ(Serializer::run(c.value), c.text) << c.what;
}

TEST(SerializerTest, WritesMapsAndSharedStrings) {
  Value sm = Value::stringMap();
  // "k" enters the string table first as a key, with index 0, and "v" follows as 1, so the value
  // "k" is written as R0.
  sm.asStringMap().entries.set("k", 1);
  sm.asStringMap().entries.set("v", "k");
  EXPECT_EQ(Serializer::run(sm), "by1:ki1y1:vR0h");

  Value im = Value::intMap();
  // Entries come out in ascending key order, not in order of insertion: -3 is set last but written
  // first.
  im.asIntMap().entries[5] = Value();
  im.asIntMap().entries[-3] = true;
  EXPECT_EQ(Serializer::run(im), "q:-3t:5nh");

  Value om = Value::objectMap();
  const Value key = Value::object();
  om.asObjectMap().set(key, 1);
  om.asObjectMap().set(key, 2);  // the same key: one entry
  // Object keys are told apart by identity, so a second empty object makes a second entry although
  // both are written as og.
  om.asObjectMap().set(Value::object(), 3);
  EXPECT_EQ(Serializer::run(om), "Mogi2ogi3h");

  // Field names, values, keys and type names share one string table.
  Value o = objectOf({{"name", "x"}, {"x", Value::array({"name", "x"})}});
  // "name" gets index 0 and "x" index 1. The second field name is then R1, and the array elements
  // are R0 and R1.
  EXPECT_EQ(Serializer::run(o), "oy4:namey1:xR1aR0R1hg");
}

TEST(SerializerTest, FloatTextIgnoresTheLocale) {
  // A locale with a decimal comma must change nothing (when the machine has one).
  const std::string old = std::setlocale(LC_ALL, nullptr);
  // setlocale returns null and leaves the locale alone when de_DE is not installed. The checks
  // then still run, but under the old locale.
  const bool switched = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  EXPECT_EQ(Serializer::run(0.5), "d0.5");
  EXPECT_EQ(read("d2.25").asFloat(), 2.25);
  // The locale belongs to the whole process, so it is put back before the skip below leaves the
  // test.
  std::setlocale(LC_ALL, old.c_str());
  if (!switched) GTEST_SKIP() << "no de_DE locale on this machine";
}

TEST(SerializerTest, RefusesFunctionsCyclesAndOverdeepNesting) {
  // Returns the error text, or "no failure", so that a value wrongly accepted shows up as a plain
  // text mismatch.
  auto message = [](const Value& v) {
    try {
      Serializer::run(v);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(message(Value::function([](const std::vector<Value>&) { return Value(); })),
            "Cannot serialize function");

  Value o = Value::object();
  // The array holds a handle to the same object, not a copy, so this closes a cycle from o through
  // the array back to o.
  o.setField("self", Value::array({o}));
  EXPECT_EQ(message(o), "Cannot serialize a value that contains itself");
  o.setField("self", Value());  // break the cycle so the object is freed

  Value deep = Value::array();
  // The innermost array is level 1 and the loop wraps it 256 times, which makes 257 levels, one
  // more than allowed.
  for (int i = 0; i < TextLimits::kMaxDepth; ++i) deep = Value::array({deep});
  EXPECT_EQ(message(deep), "Cannot serialize values nested deeper than 256 levels");

  // A value shared without a cycle is written twice.
  const Value shared = Value::object();
  // Only a value met again inside itself is a cycle. Here the first og is finished before the
  // second begins, and without cache mode no reference is written.
  EXPECT_EQ(Serializer::run(Value::array({shared, shared})), "aogogh");
}

struct ReadCase {
  const char* text;
  Value value;
  int position;  // where the reader stops
};

TEST(UnserializerTest, ReadsValuesAndStopsBehindThem) {
  // Lenient cases are fixed here as well. 4294967297 is 2^32 + 1 and wraps to 1. In %4G the bad
  // digit counts as 0, which leaves hex 40, the "@". A lone base64 character holds 6 bits, too few
  // for a byte, so s1:A gives no bytes. A null run of length 0 adds no element.
  const std::vector<ReadCase> cases = {
      {"ntail", Value(), 1},
      {"ix", 0, 1},              // no digits: 0, the "x" stays
      {"i-5z", -5, 3},
      {"i--5", 0, 2},            // a second "-" ends the number
      {"i4294967297", 1, 11},    // 32-bit wrap
      {"i2147483648", std::numeric_limits<int32_t>::min(), 11},
      {"d1,5", 1.0, 4},          // consumes ",5", converts the prefix
      {"d+1.5e3", 1500.0, 7},
      {"d-2", -2.0, 3},
      {"d1e999", kInf, 6},
      {"d", kNaN, 1},
      {"de5/g", kNaN, 4},
      {"k", kNaN, 1},
      {"m", -kInf, 1},
      {"p", kInf, 1},
      {"y0:", "", 3},
      {"y2:%4", "%4", 5},
      {"y3:%4G", "@", 6},
      {"y3:%zz", std::string(1, '\0'), 6},
      {"y3:a+b", "a b", 6},
      {"y6:%C3%A9", "\xC3\xA9", 9},
      {"y3:%FF", "\xEF\xBF\xBD", 6},     // no UTF-8: replacement character
      {"y1:\xC3\xA9", "?", 4},            // a raw character above 127
      {"ay1:aR0h", Value::array({"a", "a"}), 8},
      {"au1h", Value::array({Value()}), 4},
      {"au0i1h", Value::array({1}), 6},
      {"oy1:ai1R0i2g", objectOf({{"a", 2}}), 12},  // the last value of a name wins
      {"s3:%:8", Value::bytes({0xFB, 0xFF}), 6},
      {"s1:A", Value::bytes({}), 4},
      {"s4:!!!!", Value::bytes({0, 0, 0}), 7},
      {"v10", Value::date(10), 3},
      {"lzth", Value::list({0, true}), 4},
  };
  for (const auto& c : cases) {
    Unserializer u(c.text);
    Value v;
    try {
      v = u.unserialize();
    } catch (const Error& e) {
      ADD_FAILURE() << c.text << ": " << e.what();
      // v is still null here, so comparing it would only add misleading failures for the same row.
      continue;
    }
    EXPECT_TRUE(deepEquals(v, c.value)) << c.text << " gave " << toText(v);
    // The kind is checked on its own so that an int 1 cannot pass for a float 1.0, however
    // deepEquals treats mixed numbers.
    EXPECT_EQ(v.kind(), c.value.kind()) << c.text;
    EXPECT_EQ(u.position(), c.position) << c.text;
  }
}

TEST(UnserializerTest, ReadsMaps) {
  const Value sm = read("by1:ai1i5y1:bh");
  EXPECT_EQ(sm.asStringMap().entries.get("a").asInt(), 1);
  EXPECT_EQ(sm.asStringMap().entries.get("5").asString(), "b");  // a key that is no string: its text

  const Value im = read("q:1i2:-3nh");
  EXPECT_EQ(im.asIntMap().entries.at(1).asInt(), 2);
  EXPECT_TRUE(im.asIntMap().entries.at(-3).isNull());

  const Value om = read("Mi1zoy1:kzgth");
  ASSERT_EQ(om.asObjectMap().size(), 2u);
  EXPECT_EQ(om.asObjectMap().get(1).asInt(), 0);
  // The object key is a fresh object with its own identity, so no key made here could find it. The
  // entry is reached by its place in the text instead.
  EXPECT_TRUE(om.asObjectMap().entries()[1].second.asBool());
}

TEST(UnserializerTest, ReadsLocalDateTexts) {
  // The date texts carry no zone and are read as local time, so the expected milliseconds hold
  // only while this object lives.
  testing::PinnedZone zone;
  Unserializer u("v2023-05-01 10:20:30z");
  EXPECT_EQ(u.unserialize().asDate().ms, 1682929230000.0);  // 08:20:30 UTC in summer time
  // The v and the 19 characters of the date are consumed. The z behind them is left for the next
  // call, which reads it as 0.
  EXPECT_EQ(u.position(), 20);
  EXPECT_EQ(u.unserialize().asInt(), 0);

  EXPECT_EQ(read("v2023-05-01").asDate().ms, 1682892000000.0);  // local midnight, at the end of the text
  EXPECT_EQ(read("v1702651234567").asDate().ms, 1702651234567.0);
}

TEST(UnserializerTest, KeepsIdentityOfRepeatedComposites) {
  const Value a = read("aoy1:xzgr1h");
  const auto& items = a.asArray().items;
  ASSERT_EQ(items.size(), 2u);
  // The array takes reference index 0 and the object 1, so r1 must yield the same object. An equal
  // copy would pass deepEquals but not this check.
  EXPECT_TRUE(sameValue(items[0], items[1]));
}

struct FailCase {
  const char* text;
  const char* message;
};

TEST(UnserializerTest, FailsWithTheExactMessage) {
  // At the end of the text the reported character is empty, which leaves two spaces in the
  // message. A failing two-byte character is shown whole. Null elements are counted across nested
  // arrays: two runs of 40000 are each under the cap of 65536, but fail together.
  const std::vector<FailCase> cases = {
      {"", "Invalid char  at position 0"},
      {"g", "Invalid char g at position 0"},
      {"h", "Invalid char h at position 0"},
      {"ai1", "Invalid char  at position 3"},
      {"oy1:a", "Invalid char  at position 5"},
      {"\xC3\xA9", "Invalid char \xC3\xA9 at position 0"},
      {"y3:ab", "Invalid string length"},
      {"y2", "Invalid string length"},
      {"y-1:", "Invalid string length"},
      {"y4294967295:", "Invalid string length"},  // wraps to -1
      {"R0", "Invalid string reference"},
      {"ay1:aR1h", "Invalid string reference"},
      {"R-1", "Invalid string reference"},
      {"r0", "Invalid reference"},
      {"ar0h", "Invalid reference"},  // the array itself, still being read
      {"oy1:ar0g", "Invalid reference"},
      {"oi1i2g", "Invalid object key"},
      {"o", "Invalid object"},
      {"oy1:az", "Invalid object"},
      {"q1", "Invalid IntMap format"},
      {"q:1z", "Invalid IntMap format"},
      {"s3:AB", "Invalid bytes length"},
      {"s2AA", "Invalid bytes length"},
      {"s-4:AAAA", "Invalid bytes length"},
      {"v2023-05-01 10:2", "Invalid date format : 2023-05-01 10:2"},
      {"v2023-05-01T10:20:30", "Invalid date format : 2023-05-01T10:20:30"},
      {"v1234-", "Invalid date format : 1234-"},
      {"cy3:Foog", "Class not found Foo"},
      {"Cy3:Foog", "Class not found Foo"},
      {"Ay3:Foo", "Class not found Foo"},
      {"ci5g", "Class not found 5"},
      {"wy3:Fooy1:a:0", "Enum not found Foo"},
      {"jy3:Foo:0:0", "Enum not found Foo"},
      {"By3:Foo", "Enum not found Foo"},
      {"xy4:boom", "boom"},
      {"xi5", "5"},
      {"au-1h", "Invalid array null run"},
      {"au65536nh", "Invalid array null run"},
      {"au40000au40000hh", "Invalid array null run"},
  };
  for (const auto& c : cases) {
    try {
      const Value v = read(c.text);
      ADD_FAILURE() << c.text << " gave " << toText(v);
    } catch (const Error& e) {
      // A raised value arrives as an Error too, with the text of the value as its message: xi5
      // gives "5".
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
}

TEST(UnserializerTest, RaisedValueCarriesTheValue) {
  try {
    read("xoy1:ai1g");
    FAIL();
  } catch (const RaisedValue& e) {
    // Beyond the message, the exception hands over the raised value itself, so its fields can
    // still be read.
    EXPECT_EQ(e.value().field("a").asInt(), 1);
  }
}

TEST(UnserializerTest, LimitsNestingInsteadOfOverflowingTheStack) {
  auto failure = [](const std::string& text) {
    try {
      read(text);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  const int limit = TextLimits::kMaxDepth;
  const std::string ok = std::string(limit, 'a') + std::string(limit, 'h');
  EXPECT_EQ(failure(ok), "no failure");
  const std::string tooDeep = "Invalid nesting: values nested deeper than 256 levels";
  EXPECT_EQ(failure(std::string(limit + 1, 'a') + std::string(limit + 1, 'h')), tooDeep);
  // The text also lacks its closing h marks, but the depth error comes first because the reader
  // stops at level 257, long before the end.
  EXPECT_EQ(failure(std::string(100000, 'a')), tooDeep);
  EXPECT_EQ(failure(std::string(100000, 'x')), tooDeep);
  // The writer's limit is the same: what it writes can be read.
  Value v = Value::array();
  // Starting at 1 gives exactly 256 arrays, the deepest value the writer accepts.
  for (int i = 1; i < limit; ++i) v = Value::array({v});
  EXPECT_EQ(Serializer::run(v), ok);
}

// Arrays at the deepest level the writer allows, holding null elements
// (which the writer puts into the array without a level of their own): the
// text reads back.
TEST(UnserializerTest, NullElementsAtTheDeepestLevelReadBack) {
  // One, two and three nulls cover both written forms, the single n and the runs u2 and u3.
  const std::vector<std::vector<Value>> innermost = {{Value()}, {Value(), Value()}, {Value(), Value(), Value()}};
  for (const auto& items : innermost) {
    Value v = Value::array(items);
    for (int i = 1; i < TextLimits::kMaxDepth; ++i) v = Value::array({v});
    const std::string text = Serializer::run(v);
    // Drops the first 255 of the 256 opening a marks, so a failure shows just the innermost array
    // and the closing marks.
    SCOPED_TRACE(text.substr(static_cast<size_t>(TextLimits::kMaxDepth) - 1));
    Value back;
    ASSERT_NO_THROW(back = read(text));
    EXPECT_TRUE(deepEquals(v, back));
    // One more array around the text puts the innermost one at level 257, which proves the text
    // was at the limit.
    EXPECT_THROW(read("a" + text + "h"), Error);
  }
}

TEST(UnserializerTest, NullElementsAreCappedAlikeInWriterAndReader) {
  const auto cap = static_cast<size_t>(TextLimits::kMaxNullElements);
  // The 1 splits the nulls into a run of 65535 and a single one. Together they are exactly the cap
  // of 65536, so the cap counts the sum and not the longest run. The 1 itself does not count,
  // hence cap + 1 elements.
  std::vector<Value> items(cap - 1);
  items.push_back(1);
  items.push_back(Value());
  const std::string text = Serializer::run(Value::array(items));
  EXPECT_EQ(text, "au65535i1nh");
  EXPECT_EQ(read(text).asArray().items.size(), cap + 1);
  // This is null number 65537, which the writer must refuse because the reader would not take it
  // back.
  items.push_back(Value());
  EXPECT_THROW(Serializer::run(Value::array(std::move(items))), Error);
}

}  // namespace
}  // namespace settings
