/*
 * Checks how model files are read: the reader itself, the search for a JSON member that decides
 * whether data blocks follow the info text, and the parser of the quantisation block. Some tests
 * load a fixture as a whole model and look at the failure message or at the finished model. Others
 * drive a reader by hand, and then the calls must follow the file's order: the record count, each
 * record, then the outputs. The quantisation test builds its bytes in memory instead.
 */
#include "tessel/native/graph/TsxReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "GraphTestSupport.h"
#include "TsxTestSupport.h"
#include "tessel/native/graph/InfoJson.h"

using namespace tessel;
using graphtest::failureOf;
using graphtest::fixture;
using graphtest::loadModel;

namespace {

// One row of the error table: a fixture's name and the exact message its load must fail with.
struct ErrorCase {
  std::string file, message;
};

// Splits each line of the table at its first tab, so a message may itself hold tabs. Lines without
// a tab are skipped. If the table can't be opened the list comes back empty, which the caller has
// to check for.
std::vector<ErrorCase> errorTable() {
  std::ifstream in(std::string(TSX_TEST_DATA) + "/errors.tsv");
  std::vector<ErrorCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) cases.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return cases;
}

}  // namespace

TEST(TsxReader, EveryDamagedFileFailsWithItsMessage) {
  const std::vector<ErrorCase> cases = errorTable();
  // Without this check a missing or misread table would leave the loop below with nothing to do
  // and the test would pass.
  ASSERT_GT(cases.size(), 50u);
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = fixture(c.file);
    // Some failures print a diagnostic line first; capturing keeps it out of the test log. Each
    // capture has to end before the next begins, because gtest allows one at a time.
    testing::internal::CaptureStdout();
    const std::string message = failureOf([&] { loadModel(bytes); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(message, c.message);
  }
}

// The constructor alone must fail here, before any read call. The exception type matters as well
// as the failure: std::invalid_argument is not a std::runtime_error, so a caller can tell a bad
// header from a bad info length.
TEST(TsxReader, HeaderFailuresAreInvalidArguments) {
  for (const char* file : {"err_three_bytes.tsx", "err_upper_magic.tsx", "err_version_3.tsx"}) {
    const std::vector<uint8_t> bytes = fixture(file);
    EXPECT_THROW(TsxReader(bytes.data(), bytes.size()), std::invalid_argument) << file;
  }
  // A null pointer is refused even though the size claims ten bytes.
  EXPECT_THROW(TsxReader(nullptr, 10), std::invalid_argument);
  const std::vector<uint8_t> bytes = fixture("err_info_too_long.tsx");
  EXPECT_THROW(TsxReader(bytes.data(), bytes.size()), std::runtime_error);
}

// In the first three rows the count is the product of the dimensions and disagrees with the size:
// -2 x -2 gives 4 against a size of 2, so a positive product does not excuse negative dimensions.
// In the last row 65536 x 65536 is 2^32, too large for 32 bits, and the count printed is the
// largest int64.
TEST(TsxReader, BadTensorShapePrintsItsDiagnosticLineFirst) {
  struct Case {
    const char* file;
    const char* line;
  } cases[] = {
      {"err_weights_zero_dim.tsx", "count=0: size=4 3x0 \n"},
      {"err_weights_negative_dims.tsx", "count=4: size=2 -2x-2 \n"},
      {"err_weights_short.tsx", "count=5: size=1 5x1 \n"},
      {"err_weights_overflow.tsx", "count=9223372036854775807: size=4 65536x65536 \n"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = fixture(c.file);
    testing::internal::CaptureStdout();
    const std::string message = failureOf([&] { loadModel(bytes); });
    // Compares everything that was printed, so the line must appear once, with its trailing space,
    // and nothing else beside it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.file;
    EXPECT_EQ(message, "bad tensor shape");
  }
}

TEST(TsxReader, ListPropertiesAccumulateAndOtherPropertiesKeepTheLast) {
  const std::vector<uint8_t> bytes = fixture("accumulate.tsx");
  TsxReader reader(bytes.data(), bytes.size());
  // The count covers the input record too: input, a, b, c and d make five.
  ASSERT_EQ(reader.readInt(), 5);
  const TsxRecord input = reader.readRecord();
  EXPECT_EQ(input.type, TsxInput);
  EXPECT_EQ(input.shape, (std::vector<int32_t>{8, 8, 3}));
  EXPECT_TRUE(input.inputs.empty());

  const TsxRecord a = reader.readRecord();  // 2, then (3, 3)
  // The pair replaces what an earlier property left, while a single value is appended. That is why
  // the same two properties give {3, 3} in this order and {3, 3, 2} in the other.
  EXPECT_EQ(a.strides, (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(a.inputs, (std::vector<int32_t>{0, 0}));
  const TsxRecord b = reader.readRecord();  // (3, 3), then 2
  EXPECT_EQ(b.strides, (std::vector<int32_t>{3, 3, 2}));

  const TsxRecord c = reader.readRecord();  // crop (4, 5) then three entries
  EXPECT_EQ(c.crop, (std::vector<std::vector<int32_t>>{{4, 6}, {0, 7}, {8}}));

  const TsxRecord d = reader.readRecord();
  EXPECT_EQ(d.floatParam, 3.0f);  // an integer converted
  EXPECT_EQ(d.padding.mode, 2);   // property 22 after property 6
  EXPECT_EQ(d.padding.amount, 5);
  EXPECT_TRUE(d.hasBias);
  EXPECT_EQ(d.bias, (std::vector<float>{1, 2, 3}));  // tag 5 with one count
  EXPECT_EQ(d.name, "abc");
  EXPECT_EQ(d.activation, 0);
  EXPECT_EQ(d.resizeMode, 1);
  EXPECT_EQ(d.axis, -1);

  // Outputs can be read only once all five records are consumed, since the reader just moves
  // forward through the bytes.
  EXPECT_EQ(reader.readOutputs(), (std::vector<int32_t>{1, 2}));
  EXPECT_GT(reader.remaining(), 0u);  // bytes after the outputs are ignored
}

// One int skipped too many or too few would shift every later read, so the inputs, the outputs and
// the zero bytes left over together pin down the skipping.
TEST(TsxReader, FlagBitZeroSkipsAnIntAfterEachInput) {
  for (const char* file : {"flags_1.tsx", "flags_2.tsx"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = fixture(file);
    TsxReader reader(bytes.data(), bytes.size());
    ASSERT_EQ(reader.readInt(), 2);
    // Read only to move past the input record.
    reader.readRecord();
    EXPECT_EQ(reader.readRecord().inputs, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(reader.readOutputs(), (std::vector<int32_t>{1}));
    EXPECT_EQ(reader.remaining(), 0u);
  }
}

// The member's presence decides, not its value: false is enough to make the reader expect blocks.
TEST(TsxReader, OnlyAnObjectWithAMapsMemberBringsDataBlocks) {
  Ref<TsxModel> model = loadModel(fixture("info_maps_false.tsx"));
  EXPECT_EQ(model->getInfo(), "{\"maps\": false}");
  ASSERT_EQ(model->dataBlocks.size(), 3u);
  EXPECT_EQ(std::string(model->dataBlocks[0].begin(), model->dataBlocks[0].end()), "ab");
  // An empty block still takes up an index, so "cde" stays at 2.
  EXPECT_TRUE(model->dataBlocks[1].empty());
  EXPECT_EQ(std::string(model->dataBlocks[2].begin(), model->dataBlocks[2].end()), "cde");
  ASSERT_NE(model->getData(2), nullptr);
  // Indices outside 0 to 2, negative ones included, give null instead of a failure.
  EXPECT_EQ(model->getData(3), nullptr);
  EXPECT_EQ(model->getData(-1), nullptr);
  Ref<TsxModel> lenient = loadModel(fixture("info_maps_lenient.tsx"));
  ASSERT_EQ(lenient->dataBlocks.size(), 3u);
  EXPECT_EQ(std::string(lenient->dataBlocks[2].begin(), lenient->dataBlocks[2].end()), "cde");
  EXPECT_EQ(lenient->layers.size(), 2u);
  // These info texts don't count as having the member, yet the load succeeds. Finding two layers
  // shows that no bytes after the info were consumed as blocks.
  for (const char* file : {"info_maps_upper.tsx", "info_array.tsx", "info_broken.tsx"}) {
    Ref<TsxModel> m = loadModel(fixture(file));
    EXPECT_TRUE(m->dataBlocks.empty()) << file;
    EXPECT_EQ(m->layers.size(), 2u) << file;
  }
}

TEST(InfoJson, FindsTopLevelMembersOfObjectsAsTheFormatsParserReadsThem) {
  using namespace std::string_literals;
  // A false result covers two cases: the text is valid but has no such member at its top level, or
  // the text as a whole is refused, even when the member was already seen, as in {"maps": 1} x.
  struct Case {
    std::string text;
    bool found;
  } cases[] = {
      {R"({"maps": false})", true},
      {R"( {"a": [1, 2.5e-3, {"maps": 1}], "maps": null} )", true},
      {R"({"a": {"maps": 1}})", false},
      {R"({"Maps": 1})", false},
      {R"({"mapsx": 1})", false},
      {R"(["maps"])", false},
      {R"({"maps": 1)", false},
      {R"({"maps": 1} x)", false},
      {R"({"maps": 01})", false},
      {R"({"ma\u0070s": 1})", true},  // names are compared as read
      {R"({"\u006D\u0061\u0070\u0073": 1})", true},
      {R"({"maps\u0000": 1})", false},
      {R"({"ma\u007": 1})", false},
      {"", false},
      // The parser's leniencies: a closing comma, raw control characters
      // and unknown escapes in strings, a bare minus sign, a NUL ending the
      // text.
      {R"({"maps": 1,})", true},
      {R"({"a": [1, 2,], "maps": {"b": 1,},})", true},
      {"{\"t\": \"a\tb\nc\", \"maps\": 1}", true},
      {R"({"ma\ps": 1})", true},
      {R"({"maps": "\q\'"})", true},
      {R"({"maps": -})", true},
      {R"({"maps": -e5, "b": [-]})", true},
      {"{\"maps\": 1}\0 anything"s, true},
      // What it still refuses.
      {R"({"maps": 1,,})", false},
      {R"({,"maps": 1})", false},
      {R"([,])", false},
      {R"({"maps": -.5})", false},
      {R"({"maps": 1.})", false},
      {R"({"maps": 1e})", false},
      {R"({"maps": +1})", false},
      {R"({"maps": NaN})", false},
      {"{\"maps\": \"a\0\"}"s, false},
      {"\0{\"maps\": 1}"s, false},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonObjectHasMember(c.text, "maps"), c.found) << c.text;
  // The raw string leaves its escapes to the parser, while the compiler decodes the second
  // literal. Hex digits match in either case, and the surrogate pair d83d de00 must become the
  // single character U+1F600.
  EXPECT_TRUE(jsonObjectHasMember(R"({"\u00e9t\u00E9 \ud83d\ude00\n": 1})", "\u00e9t\u00e9 \U0001F600\n"));
  // Any depth is read, without recursion.
  const std::string open(100000, '['), close(100000, ']');
  // The member is seen here, but the text never closes, so the answer is false.
  EXPECT_FALSE(jsonObjectHasMember("{\"maps\": " + open, "maps"));
  EXPECT_TRUE(jsonObjectHasMember("{\"x\": " + open + close + ", \"maps\": 1}", "maps"));
}

namespace {
// Builds a block in memory: the four magic bytes, then ints and floats appended as raw four-byte
// values in the machine's order. Copies are independent, so a damaged variant can start from a
// good block.
struct QuantBytes {
  std::string bytes = "TSXQ";
  QuantBytes& i(int32_t v) {
    bytes.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
  QuantBytes& f(float v) {
    bytes.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
  std::vector<QuantRecord> parse() const {
    return parseQuantBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
};
}  // namespace

// A block holds a record count, then for each record a reserved int, four kernel ints, a counted
// list of minimums and a counted list of maximums. The parser gives all records or none.
TEST(TsxReader, QuantisationBlockIsUsedOnlyWhenEveryRecordFits) {
  QuantBytes good;
  good.i(2);
  good.i(7).i(4).i(3).i(3).i(2).i(1).f(-1).i(4).f(1).f(2).f(3).f(4);
  good.i(8).i(1).i(1).i(1).i(1).i(0).i(1).f(5);
  std::vector<QuantRecord> records = good.parse();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].reserved, 7);
  EXPECT_EQ(records[0].kernel[0], 4);
  EXPECT_EQ(records[0].minimums, (std::vector<float>{-1}));
  EXPECT_EQ(records[0].maximums, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_TRUE(records[1].minimums.empty());

  // Cuts off the second record's only maximum. The first record is still whole, yet it must not be
  // returned alone.
  QuantBytes shortMax = good;
  shortMax.bytes.resize(shortMax.bytes.size() - 4);
  QuantBytes negative;
  // The first -1 is the count of minimums.
  negative.i(1).i(0).i(1).i(1).i(1).i(1).i(-1).i(0);
  QuantBytes zero;
  zero.i(0);
  QuantBytes huge;
  // 0x40000000 floats take 2^32 bytes, which wraps to 0 in 32-bit arithmetic; a size check done
  // that way would accept the count.
  huge.i(1).i(0).i(1).i(1).i(1).i(1).i(0x40000000).f(1);
  QuantBytes other = good;
  other.bytes[3] = 'X';
  for (const QuantBytes* q : {&shortMax, &negative, &zero, &huge, &other}) EXPECT_TRUE(q->parse().empty());
  EXPECT_TRUE(parseQuantBlock(nullptr, 0).empty());
}
