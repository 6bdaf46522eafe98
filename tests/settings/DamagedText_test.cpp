// Damaged texts: a bounded random-mutation run over valid and edge texts.
// Every read either fails with settings::Error or gives a value whose text is
// stable: written, read and written again it stays the same.
#include <gtest/gtest.h>

#include <random>

#include "TestTypes.h"
#include "settings/Error.h"
#include "settings/Serializer.h"
#include "settings/Unserializer.h"

namespace settings {
namespace {

using testing::TestTypes;

std::vector<std::string> seeds() {
  const auto& t = TestTypes::get();
  Value blob = Value::instance(*t.blob);
  blob.setField("data", Value::list({1.5, "x"}));
  Value sm = Value::stringMap();
  sm.asStringMap().entries.set("k", Value::bytes({1, 2, 3, 4, 5}));
  Value im = Value::intMap();
  im.asIntMap().entries[3] = Value::date(1702651234567.0);
  Value om = Value::objectMap();
  om.asObjectMap().set(Value::array({1}), t.color->create("Rgb", {1, "g", Value()}));
  Value p = Value::instance(*t.point);
  p.setField("x", -3);
  const Value rich = testing::objectOf({
      {"dataCreated", true}, {"name", "a b%\xC3\xA9"}, {"n", Value::array({Value(), 1, Value(), Value()})},
      {"f", 0.1}, {"blob", blob}, {"sm", sm}, {"im", im}, {"om", om}, {"p", p},
      {"refs", Value::array({Value::classRef(*t.point), Value::enumRef(*t.color)})},
  });
  std::vector<std::string> out = {
      Serializer::run(rich),
      "oy11:dataCreatedtg",
      "aoy1:xzgr1r0h",
      "jy10:test.Color:2:3i1i2i3",
      "v2023-05-01 10:20:30",
      "q:1i2:-3nh",
      "s7:aGVsbG8",
      "xy4:boom",
      "y6:%C3%A9",
      "Cy9:test.Blobng",
  };
  Serializer cached;
  cached.useCache = true;
  cached.serialize(Value::array({rich, rich}));
  out.push_back(cached.toString());
  return out;
}

// Characters that steer the reader: every tag and terminator, digits, signs.
constexpr std::string_view kAlphabet = "nztfkmpidyRoahlvbqMscCwjABrxgu:-+.e0123456789%";

std::string mutate(std::string text, std::mt19937& rng) {
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  const int edits = 1 + static_cast<int>(pick(4));
  for (int e = 0; e < edits; ++e) {
    const size_t at = text.empty() ? 0 : pick(text.size() + 1);
    switch (pick(7)) {
      case 0:  // replace a character
        if (at < text.size()) text[at] = kAlphabet[pick(kAlphabet.size())];
        break;
      case 1:  // insert one
        text.insert(at, 1, kAlphabet[pick(kAlphabet.size())]);
        break;
      case 2:  // delete one
        if (at < text.size()) text.erase(at, 1);
        break;
      case 3:  // cut short
        text.resize(at);
        break;
      case 4: {  // repeat a slice
        if (at < text.size()) {
          const size_t len = 1 + pick(std::min<size_t>(16, text.size() - at));
          text.insert(at, text.substr(at, len));
        }
        break;
      }
      case 5: {  // a number, often one that overflows or is negative
        static const char* kNumbers[] = {"-1", "0", "4294967295", "2147483648", "99999999999", "65536", "-"};
        text.insert(at, kNumbers[pick(std::size(kNumbers))]);
        break;
      }
      default:  // any byte
        text.insert(at, 1, static_cast<char>(pick(256)));
        break;
    }
  }
  return text;
}

TEST(DamagedTextTest, ReaderFailsCleanlyOrGivesAStableValue) {
  const auto& resolver = TestTypes::get().resolver;
  const std::vector<std::string> base = seeds();
  std::mt19937 rng(20240517);
  int readable = 0;
  for (int i = 0; i < 15000; ++i) {
    const std::string text = mutate(base[static_cast<size_t>(i) % base.size()], rng);
    Value v;
    try {
      v = Unserializer::run(text, &resolver);
    } catch (const Error&) {
      continue;
    }
    ++readable;
    std::string written;
    try {
      written = Serializer::run(v);
    } catch (const Error& e) {
      ADD_FAILURE() << "read but not writable: " << ::testing::PrintToString(text) << ": " << e.what();
      continue;
    }
    Value again;
    try {
      again = Unserializer::run(written, &resolver);
    } catch (const Error& e) {
      ADD_FAILURE() << "written but not readable: " << ::testing::PrintToString(written) << ": " << e.what();
      continue;
    }
    ASSERT_EQ(Serializer::run(again), written) << ::testing::PrintToString(text);
  }
  EXPECT_GT(readable, 500);  // the run reaches past the first failures
}

}  // namespace
}  // namespace settings
