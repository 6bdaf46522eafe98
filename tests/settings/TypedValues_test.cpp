// Class instances, enum values, type references and cache mode, through a
// registry of test types.
#include <gtest/gtest.h>

#include "TestTypes.h"
#include "settings/Error.h"
#include "settings/Serializer.h"
#include "settings/Unserializer.h"

namespace settings {
namespace {

using testing::objectOf;
using testing::point;
using testing::read;
using testing::TestTypes;

const TestTypes& types() { return TestTypes::get(); }

Value rgb(int r, int g, int b) { return types().color->create("Rgb", {r, g, b}); }

// Switches the writer's modes for one test.
class WriterModes {
 public:
  WriterModes(bool cache, bool enumIndex) {
    Serializer::USE_CACHE = cache;
    Serializer::USE_ENUM_INDEX = enumIndex;
  }
  ~WriterModes() {
    Serializer::USE_CACHE = false;
    Serializer::USE_ENUM_INDEX = false;
  }
};

TEST(TypedValuesTest, WritesInstancesEnumsAndReferencesExactly) {
  Value blob = Value::instance(*types().blob);
  blob.setField("data", "hi");
  const std::vector<std::pair<Value, const char*>> cases = {
      {point(1, 2), "cy10:test.Pointy1:xi1y1:yi2y2:idng"},
      {blob, "Cy9:test.Bloby2:hig"},
      {types().color->create("Red", {}), "wy10:test.Colory3:Red:0"},
      {rgb(1, 2, 3), "wy10:test.Colory3:Rgb:3i1i2i3"},
      {Value::classRef(*types().point), "Ay10:test.Point"},
      {Value::enumRef(*types().color), "By10:test.Color"},
      {Value::array({Value::classRef(*types().point), point(0, 0)}), "aAy10:test.PointcR0y1:xzy1:yzy2:idngh"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(Serializer::run(v), text);

  WriterModes byIndex(false, true);
  EXPECT_EQ(Serializer::run(rgb(1, 2, 3)), "jy10:test.Color:2:3i1i2i3");
}

// One value of every kind.
Value everyKind() {
  Value sm = Value::stringMap();
  sm.asStringMap().entries.set("k", Value::list({1, "two", 3.5}));
  Value im = Value::intMap();
  im.asIntMap().entries[-7] = Value::bytes({1, 2, 3, 4});
  Value om = Value::objectMap();
  om.asObjectMap().set(Value::object(), "object key");
  om.asObjectMap().set("string key", 1);
  Value blob = Value::instance(*types().blob);
  blob.setField("data", Value::array({point(3, 4), Value(), Value(), Value()}));
  Value p = point(5, -6);
  p.setField("id", "p1");
  return objectOf({
      {"null", Value()}, {"int", 42}, {"float", 2.5}, {"bool", false}, {"string", "é ~ \xE2\x82\xAC"},
      {"object", objectOf({{"inner", true}})}, {"array", Value::array({Value(), 1, Value()})},
      {"list", Value::list({"a"})}, {"date", Value::date(1702651234567.0)}, {"stringMap", sm},
      {"intMap", im}, {"objectMap", om}, {"bytes", Value::bytes({'h', 'e', 'l', 'l', 'o'})},
      {"instance", p}, {"custom", blob}, {"enum", rgb(1, 2, 3)},
      {"enumNoArgs", types().color->create("Green", {})},
      {"classRef", Value::classRef(*types().point)}, {"enumRef", Value::enumRef(*types().color)},
  });
}

TEST(TypedValuesTest, EveryKindRoundTrips) {
  for (const bool cache : {false, true}) {
    for (const bool enumIndex : {false, true}) {
      WriterModes modes(cache, enumIndex);
      const Value v = everyKind();
      const std::string text = Serializer::run(v);
      Value back;
      ASSERT_NO_THROW(back = read(text)) << text;
      EXPECT_TRUE(deepEquals(v, back)) << text << "\n" << toText(back);
      EXPECT_EQ(Serializer::run(back), text);
      // Printable ASCII only.
      for (const char c : text) EXPECT_TRUE(c > 32 && c < 127) << text;
    }
  }
}

TEST(TypedValuesTest, CacheModeWritesRepeatedCompositesAsReferences) {
  WriterModes modes(true, false);
  const Value o = objectOf({{"a", 1}});
  const Value e = types().color->create("Red", {});
  const Value d = Value::date(5);
  const Value p = point(1, 1);
  const Value v = Value::array({o, o, e, e, d, d, p, p});
  const std::string text = Serializer::run(v);
  // array 0, object 1, enum 2 (after its arguments), date 3, instance 4
  EXPECT_EQ(text, "aoy1:ai1gr1wy10:test.Colory3:Red:0r2v5r3cy10:test.Pointy1:xi1y1:yi1y2:idngr4h");
  const Value back = read(text);
  const auto& items = back.asArray().items;
  for (size_t i = 0; i < items.size(); i += 2) EXPECT_TRUE(sameValue(items[i], items[i + 1])) << i;

  // An enum's arguments are registered before the enum itself.
  const Value withArgs = Value::array({types().color->create("Rgb", {o, 2, 3}), o});
  EXPECT_EQ(Serializer::run(withArgs), "awy10:test.Colory3:Rgb:3oy1:ai1gi2i3r1h");

  // A cycle is refused in cache mode too: it could not be freed.
  Value self = Value::object();
  self.setField("me", self);
  EXPECT_THROW(Serializer::run(self), Error);
  self.setField("me", Value());
}

TEST(TypedValuesTest, InstanceFieldsAreDeclaredOnesThenBaseOnes) {
  EXPECT_EQ(types().point->allFields(), (std::vector<std::string>{"x", "y", "id"}));
  const Value p = read("cy10:test.Pointy2:idi9g");  // fields missing from the text stay null
  EXPECT_EQ(p.field("id").asInt(), 9);
  EXPECT_TRUE(p.field("x").isNull());
  EXPECT_EQ(p.asInstance().type, types().point);
}

TEST(TypedValuesTest, FailuresOfTypedReads) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"wy10:test.Colory3:Red0", "Invalid enum format"},
      {"jy10:test.Color:3:0", "Unknown enum index test.Color@3"},
      {"jy10:test.Color:-1:0", "Unknown enum index test.Color@-1"},
      {"wy10:test.Colory4:Pink:0", "No case Pink in enum test.Color"},
      {"wy10:test.Colory3:Red:1i1", "Case test.Color.Red takes 0 arguments, not 1"},
      {"wy10:test.Colory3:Rgb:0", "Case test.Color.Rgb takes 3 arguments, not 0"},
      {"wy10:test.Colori1:0", "No case 1 in enum test.Color"},
      {"cy10:test.Pointy1:zzg", "Class test.Point has no field z"},
      {"cy10:test.Pointi1zg", "Invalid object key"},
      {"cy10:test.Pointy1:xz", "Invalid object"},
      {"Cy9:test.Blobi1i2g", "Invalid custom data"},
      {"Cy10:test.Pointg", "Invalid custom data"},  // a class with no custom form
      {"cy10:test.Colorg", "Class not found test.Color"},  // an enum is no class
      {"By10:test.Point", "Enum not found test.Point"},
  };
  for (const auto& [text, message] : cases) {
    try {
      read(text);
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), message) << text;
    }
  }
}

// A value named by its type (a class or enum reference, an enum case
// without arguments) at the deepest level the writer allows: its name is
// part of it, so the reader takes it at the same level and what was
// written reads back.
TEST(TypedValuesTest, NamedValuesAtTheDeepestLevelReadBack) {
  const std::vector<std::pair<const char*, Value>> leaves = {
      {"class reference", Value::classRef(*types().point)},
      {"enum reference", Value::enumRef(*types().color)},
      {"enum case by name", types().color->create("Red", {})},
  };
  for (const bool enumIndex : {false, true}) {
    WriterModes modes(false, enumIndex);
    for (const auto& [what, leaf] : leaves) {
      SCOPED_TRACE(std::string(what) + (enumIndex ? ", enum by index" : ""));
      Value v = leaf;
      for (int i = 1; i < TextLimits::kMaxDepth; ++i) v = Value::array({v});
      const std::string text = Serializer::run(v);
      Value back;
      ASSERT_NO_THROW(back = read(text)) << text.substr(static_cast<size_t>(TextLimits::kMaxDepth) - 1);
      EXPECT_TRUE(deepEquals(v, back));
      // One level more is refused by both.
      const std::string deeper = "a" + text + "h";
      EXPECT_THROW(read(deeper), Error);
      EXPECT_THROW(Serializer::run(Value::array({v})), Error);
    }
  }
  // A name that is no string is a value of its own, a level deeper: a chain
  // of them ends at the limit instead of overflowing the stack.
  for (const char tag : {'A', 'B', 'c', 'C', 'w', 'j'}) {
    try {
      read(std::string(100000, tag));
      ADD_FAILURE() << tag;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid nesting: values nested deeper than 256 levels") << tag;
    }
  }
}

TEST(TypedValuesTest, ResolversDecideWhatNamesExist) {
  const std::string text = "cy10:test.Pointg";
  // The program's registry does not hold the test types.
  EXPECT_THROW(Unserializer::run(text), Error);
  Unserializer withNull(text);
  withNull.setResolver(nullptr);
  EXPECT_THROW(withNull.unserialize(), Error);
  EXPECT_EQ(Unserializer::run(text, &types().resolver).asInstance().type, types().point);
}

TEST(TypedValuesTest, RegistryRefusesDuplicatesAndUnregisteredBases) {
  TypeRegistry r;
  r.addClass({.name = "a.A"});
  EXPECT_THROW(r.addClass({.name = "a.A"}), Error);
  EXPECT_THROW(r.addEnum({.name = "a.A"}), Error);
  EXPECT_THROW(r.addClass({.name = "a.B", .base = types().point}), Error);
  EXPECT_EQ(r.findEnum("a.A"), nullptr);
}

}  // namespace
}  // namespace settings
