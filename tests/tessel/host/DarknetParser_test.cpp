// The Darknet configuration text: the two line patterns and whole
// configurations against Python's recorded re.search results, and the value
// readings.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tessel/host/DarknetConfig.h"

namespace darknet = tessel::darknet;

namespace {

// The flags choose which expectations count: name is compared when section is true, field and
// value when key is true.
struct DarknetLineCase {
  std::string line;
  bool section;
  std::string name;
  bool key;
  std::string field;
  std::string value;
};

using DarknetFields = std::vector<std::pair<std::string, std::string>>;
struct DarknetConfigCase {
  std::string text;
  std::vector<DarknetFields> sections;
};

#include "DarknetParserCases.inc"

// Makes control bytes visible in failure messages: a tab becomes \9 and byte 200 becomes \200. The
// loop variable is unsigned char so that high bytes count as 128 to 255 instead of negative
// numbers.
std::string darknetPrintable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += c < 32 || c >= 127 ? "\\" + std::to_string(c) : std::string(1, static_cast<char>(c));
  return out;
}

}  // namespace

TEST(DarknetParser, LinePatternsMatchAsThePythonSearchDid) {
  const std::vector<DarknetLineCase> cases = {DARKNET_LINE_CASES};
  // The cases come from an included table; without a minimum, an empty one would let the loop pass
  // with nothing checked.
  ASSERT_GT(cases.size(), 30u);
  for (const DarknetLineCase& c : cases) {
    const auto section = darknet::matchSection(c.line);
    EXPECT_EQ(section.has_value(), c.section) << darknetPrintable(c.line);
    // A wrong has_value is already reported above; the double condition keeps an empty optional
    // from being dereferenced.
    if (section && c.section) { EXPECT_EQ(std::string(*section), c.name) << darknetPrintable(c.line); }
    const auto key = darknet::matchKey(c.line);
    EXPECT_EQ(key.has_value(), c.key) << darknetPrintable(c.line);
    if (key && c.key) {
      EXPECT_EQ(std::string(key->first), c.field) << darknetPrintable(c.line);
      EXPECT_EQ(std::string(key->second), c.value) << darknetPrintable(c.line);
    }
  }
}

TEST(DarknetParser, ConfigurationsParseAsThePythonReadingDid) {
  const std::vector<DarknetConfigCase> cases = {DARKNET_CONFIG_CASES};
  for (const DarknetConfigCase& c : cases) {
    const std::vector<darknet::Section> got = darknet::parseConfig(c.text);
    // Must be an assertion, because the loop indexes c.sections with got's positions.
    ASSERT_EQ(got.size(), c.sections.size()) << darknetPrintable(c.text);
    for (size_t i = 0; i < got.size(); ++i) {
      // Flattened to name and text pairs in stored order, so the comparison covers the order of
      // fields as well as their contents.
      DarknetFields fields;
      for (const auto& [name, value] : got[i].fields()) fields.emplace_back(name, hostrt::toText(value));
      EXPECT_EQ(fields, c.sections[i]) << darknetPrintable(c.text) << " section " << i;
    }
  }
}

// Lines far longer than any recursion would survive, matched in linear time.
TEST(DarknetParser, LongLinesMatchWithoutRecursion) {
  const std::string body(100000, 'a');
  EXPECT_EQ(darknet::matchSection("[" + body + "]").value(), body);
  EXPECT_EQ(darknet::matchSection("[" + body).has_value(), false);
  const std::string keyLine = "k = " + body;
  const auto key = darknet::matchKey(keyLine);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->first, "k");
  EXPECT_EQ(key->second.size(), body.size());
  // The key takes as much as it can and the last '=' separates: "===" would give the key "==" and
  // an empty value.
  const std::string equals(100000, '=');
  const auto run = darknet::matchKey(equals);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->first.size(), equals.size() - 1);
  EXPECT_TRUE(run->second.empty());
  std::string words;
  for (int i = 0; i < 20000; ++i) words += "ab ";
  EXPECT_FALSE(darknet::matchKey(words));
  // The line of words has no '=', so it must be passed over without ending section x, and k after
  // it still belongs there.
  EXPECT_EQ(darknet::parseConfig("[x]\n" + words + "\nk=" + body).at(0).text("k").value(), body);
}

TEST(DarknetParser, ValueReadings) {
  struct Case {
    const char* text;
    int32_t integer;
    bool equalsOne;
    std::optional<int32_t> whole;
  };
  // The three readings differ on purpose. "10e-1" gives integer 10, stopping at the e, yet equals
  // 1 as a number. "0x10" gives integer 0, stopping at the x, while wholeNumber reads hexadecimal
  // 16. ".1e1" equals 1 but has no leading digits, so integer is 0 and wholeNumber is empty.
  // Values beyond int32 clamp to its ends.
  const std::vector<Case> cases = {
      {"1", 1, true, 1},
      {"  -12abc", -12, false, -12},
      {"+7", 7, false, 7},
      {"1.0", 1, true, 1},
      {"1e0", 1, true, 1},
      {"10e-1", 10, true, 10},
      {".1e1", 0, true, std::nullopt},
      {"1.", 1, true, 1},
      {"0x10", 0, false, 16},
      {"0x", 0, false, 0},
      {"-0x1f", 0, false, -31},
      {"abc", 0, false, std::nullopt},
      {"", 0, false, std::nullopt},
      {" \t 3", 3, false, 3},
      {"1e", 1, true, 1},
      {"1e+", 1, true, 1},
      {"99999999999", 2147483647, false, 2147483647},
      {"-99999999999", -2147483647 - 1, false, -2147483647 - 1},
      {"1e999", 1, false, 1},
      {"- 1", 0, false, std::nullopt},
  };
  for (const Case& c : cases) {
    darknet::Section s("x");
    s.setText("k", c.text);
    EXPECT_EQ(s.integer("k"), c.integer) << c.text;
    // Truth follows the integer reading, so "0x10" and ".1e1" are both false.
    EXPECT_EQ(s.truth("k"), c.integer != 0) << c.text;
    EXPECT_EQ(s.equals("k", 1), c.equalsOne) << c.text;
    EXPECT_EQ(s.wholeNumber("k"), c.whole) << c.text;
  }
  const darknet::Section absent("x");
  EXPECT_EQ(absent.integer("k"), 0);
  // An absent field reads as integer 0 but does not equal 0, so equals tells absence from a stored
  // zero.
  EXPECT_FALSE(absent.equals("k", 0));
  EXPECT_FALSE(absent.wholeNumber("k"));
}
