/*
 * Builds SEGS images in memory, or on disk for the path constructor, and checks what Segs makes of
 * them: header fields, region boxes, decoded masks and error messages. segsFile turns Record
 * values into bytes, fromBytes parses them under optional limits, and maskBytes or parseError
 * reduces the outcome to something comparable. The writer does not validate its input, so the same
 * helper yields well-formed files and deliberately inconsistent ones. Later cases cover partial
 * results after a failure, size caps, closing, and seeded random damage.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/io/BytesOutput.h"
#include "pnd/geom/Segs.h"

using namespace pnd;
using corvane::io::BytesInput;
using corvane::io::BytesOutput;

namespace {

// One region as stored: a box whose x1 and y1 are exclusive, then a code holding the run count
// above its low three bits and the bytes per run in them. Code 25 is 3 * 8 + 1, so three one-byte
// runs. Runs alternate background and foreground, background first, and must add up to the box
// area.
struct Record {
  uint16_t x0, y0, x1, y1;
  int32_t code;
  std::vector<int64_t> runs;  // written with the code's field size
};

// count is passed separately from records so that a header can promise more regions than follow,
// or an out-of-range number with none at all.
std::vector<uint8_t> segsFile(int32_t w, int32_t h, int32_t count, const std::vector<Record>& records) {
  BytesOutput out;
  out.writeString("SEGS");
  out.writeInt32(w);
  out.writeInt32(h);
  out.writeInt32(count);
  for (auto& r : records) {
    out.writeUInt16(r.x0);
    out.writeUInt16(r.y0);
    out.writeUInt16(r.x1);
    out.writeUInt16(r.y1);
    out.writeInt32(r.code);
    // Masking also gives a usable size for negative codes: -7 & 7 is 1. Sizes other than 1 and 2
    // fall through to four bytes below, so the cases with invalid sizes pass no runs.
    int size = r.code & 7;
    for (int64_t n : r.runs) {
      if (size == 1) out.writeByte(uint8_t(n));
      else if (size == 2) out.writeUInt16(uint16_t(n));
      else out.writeInt32(int32_t(n));
    }
  }
  return out.take();
}

// The example file: 4 x 3 image, one region (1,0)-(3,2), 3 one-byte runs.
Record example(int32_t code = 25, std::vector<int64_t> runs = {1, 2, 1}) { return {1, 0, 3, 2, code, runs}; }

// Returns the exception's message, or an empty string when parsing succeeds, so success and
// failure can both be checked with one comparison.
std::string parseError(const std::vector<uint8_t>& bytes, const SegsLimits& limits = {}) {
  Segs s;
  BytesInput in(bytes);
  try {
    s.fromBytes(in, limits);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Copies the mask out, one byte per pixel. The region must have a mask that is not yet disposed,
// because data() throws after close().
std::vector<uint8_t> maskBytes(const Seg& s) {
  return std::vector<uint8_t>(s.mask->data(), s.mask->data() + s.mask->size());
}

}  // namespace

TEST(Segs, ExampleFile) {
  auto bytes = segsFile(4, 3, 1, {example()});
  // 16 header bytes, 8 for the box, 4 for the code and 3 for the runs make 31.
  ASSERT_EQ(bytes.size(), 31u);
  Segs s;
  BytesInput in(bytes);
  s.fromBytes(in);
  EXPECT_EQ(s.toString(), "Segs(4,3,1)");
  ASSERT_EQ(s.segs.size(), 1u);
  const Seg& g = *s.segs[0];
  EXPECT_EQ(g.x0, 1);
  EXPECT_EQ(g.y0, 0);
  EXPECT_EQ(g.x1, 3);
  EXPECT_EQ(g.y1, 2);
  EXPECT_EQ(g.type, 0);
  EXPECT_EQ(maskBytes(g), (std::vector<uint8_t>{0, 255, 255, 0}));
}

// The example file byte for byte, through a file on disk: the byte order
// is the file's, not that of the writer the other cases use.
TEST(Segs, ExampleFileByteForByte) {
  const std::vector<uint8_t> bytes = {
      0x53, 0x45, 0x47, 0x53,  // "SEGS"
      0x04, 0x00, 0x00, 0x00,  // width 4
      0x03, 0x00, 0x00, 0x00,  // height 3
      0x01, 0x00, 0x00, 0x00,  // one record
      0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00,  // box (1, 0)-(3, 2)
      0x19, 0x00, 0x00, 0x00,  // code 25: 3 runs of one byte
      0x01, 0x02, 0x01,        // runs
  };
  ASSERT_EQ(bytes.size(), 31u);
  const std::string path = ::testing::TempDir() + "/segs_example.segs";
  {
    // The inner scope closes the stream, which flushes it, before Segs opens the path. Binary mode
    // keeps platforms that translate line endings from altering the bytes.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  Segs s(path);
  std::remove(path.c_str());
  EXPECT_EQ(s.toString(), "Segs(4,3,1)");
  ASSERT_EQ(s.segs.size(), 1u);
  const Seg& g = *s.segs[0];
  EXPECT_EQ(std::vector<int>({g.x0, g.y0, g.x1, g.y1, g.type}), (std::vector<int>{1, 0, 3, 2, 0}));
  EXPECT_EQ(maskBytes(g), (std::vector<uint8_t>{0, 255, 255, 0}));
}

// A failure leaves the header and the regions read so far, the failing
// region included once its runs were being read (its mask still all 0);
// a region that fails before its runs is not listed.
TEST(Segs, FailureKeepsWhatWasReadSoFar) {
  // The expected list size separates the two kinds of failure: 2 when the second region was
  // already added, 1 when its box or field size was rejected first.
  struct Case {
    const char* what;
    Record second;
    std::string error;
    size_t listed;
  } cases[] = {
      {"bad data sync", example(25, {1, 2, 2}), "Bad data sync", 2},
      {"short", example(17, {1, 2}), "Short run-length encoding", 2},
      {"no runs", example(2, {}), "Short run-length encoding", 2},
      {"ends inside the runs", example(25, {1}), corvane::io::kEndOfInputMessage, 2},
      {"bad run field size", example(27, {}), "Invalid BGR when reading segment", 1},
      {"empty box", {1, 0, 1, 2, 25, {1, 2, 1}}, "Invalid segment dimensions", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The header promises three regions but two are written. The expected errors therefore show
    // that parsing stops at the second one instead of going on to look for a third.
    auto bytes = segsFile(5, 6, 3, {example(), c.second});
    Segs s;
    BytesInput in(bytes);
    try {
      s.fromBytes(in);
      ADD_FAILURE() << "parsed";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_EQ(s.width, 5);
    EXPECT_EQ(s.height, 6);
    ASSERT_EQ(s.segs.size(), c.listed);
    EXPECT_EQ(maskBytes(*s.segs[0]), (std::vector<uint8_t>{0, 255, 255, 0}));
    if (c.listed == 2) {
      EXPECT_EQ(s.segs[1]->id, s.segs[0]->id + 1);
      // All zeros here means that a bad run list leaves no partly painted mask, even when its
      // first runs were valid.
      EXPECT_EQ(maskBytes(*s.segs[1]), std::vector<uint8_t>(4, 0));
    }
  }
}

// A zero-length run flips the colour without covering a pixel. In 0, 0, 1, 1, 0, 2 the third run
// is background again and the fourth foreground, so one 0 is followed by three 255s.
TEST(Segs, RunEncodings) {
  struct Case {
    const char* what;
    Record rec;
    std::vector<uint8_t> mask;
  } cases[] = {
      {"two runs covering all", example(17, {0, 4}), {255, 255, 255, 255}},
      {"u16 runs", example(26, {1, 2, 1}), {0, 255, 255, 0}},
      {"i32 runs", example(28, {0, 1, 3}), {255, 0, 0, 0}},
      {"zero-length runs", example(49, {0, 0, 1, 1, 0, 2}), {0, 255, 255, 255}},
      {"all background", example(9, {4}), {0, 0, 0, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Segs s;
    auto bytes = segsFile(4, 3, 1, {c.rec});
    BytesInput in(bytes);
    s.fromBytes(in);
    ASSERT_EQ(s.segs.size(), 1u);
    EXPECT_EQ(maskBytes(*s.segs[0]), c.mask);
  }
  // A stretch longer than one field: 300 background pixels in 1-byte runs.
  Segs s;
  // Code 33 is 4 * 8 + 1. The runs 255, 0, 45 give 300 background pixels, since the empty
  // foreground run joins the two stretches, and the last run paints pixel 300.
  auto bytes = segsFile(4, 3, 1, {{0, 0, 301, 1, 33, {255, 0, 45, 1}}});
  BytesInput in(bytes);
  s.fromBytes(in);
  auto m = maskBytes(*s.segs[0]);
  EXPECT_EQ(m[299], 0);
  EXPECT_EQ(m[300], 255);
}

TEST(Segs, Failures) {
  // These are the largest header values accepted; 50001 and 10001 are refused below. With no
  // records behind the header, getting past it shows up as an end-of-input error.
  auto big = segsFile(50000, 50000, 10000, {});
  auto trailing = segsFile(4, 3, 1, {example()});
  // The runs -1 and 5 add up to the correct area of 4, so a check of the total alone would accept
  // them; a negative run has to be rejected by itself. Likewise, 0x7FFFFFFF plus 1 does not fit a
  // signed 32-bit sum.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"bad magic", [] { auto b = segsFile(4, 3, 0, {}); b[0] = 'X'; return b; }(), "Not SEGS file"},
      {"bad data sync", segsFile(4, 3, 1, {example(25, {1, 2, 2})}), "Bad data sync"},
      {"short", segsFile(4, 3, 1, {example(17, {1, 2})}), "Short run-length encoding"},
      {"no runs", segsFile(4, 3, 1, {example(2, {})}), "Short run-length encoding"},
      {"negative code", segsFile(4, 3, 1, {example(-7, {})}), "Short run-length encoding"},
      {"size 0", segsFile(4, 3, 1, {example(24, {})}), "Invalid BGR when reading segment"},
      {"size 3", segsFile(4, 3, 1, {example(27, {})}), "Invalid BGR when reading segment"},
      {"size 5", segsFile(4, 3, 1, {example(29, {})}), "Invalid BGR when reading segment"},
      {"width 50001", segsFile(50001, 3, 0, {}), "Bad dimensions"},
      {"height 0", segsFile(4, 0, 0, {}), "Bad dimensions"},
      {"count -1", segsFile(4, 3, -1, {}), "Bad dimensions"},
      {"count 10001", segsFile(4, 3, 10001, {}), "Bad dimensions"},
      {"x0 = x1", segsFile(4, 3, 1, {{1, 0, 1, 2, 25, {1, 2, 1}}}), "Invalid segment dimensions"},
      {"y0 > y1", segsFile(4, 3, 1, {{1, 3, 3, 2, 25, {1, 2, 1}}}), "Invalid segment dimensions"},
      {"negative 4-byte run", segsFile(4, 3, 1, {example(20, {-1, 5})}), "Bad data sync"},
      {"huge 4-byte run", segsFile(4, 3, 1, {example(20, {0x7FFFFFFF, 1})}), "Bad data sync"},
      {"box over the cap", segsFile(4, 3, 1, {{0, 0, 65535, 65535, 20, {}}}), "Segment too large"},
      {"header limits pass", big, corvane::io::kEndOfInputMessage},
      {"ends inside a record", std::vector<uint8_t>(trailing.begin(), trailing.end() - 1),
       corvane::io::kEndOfInputMessage},
      {"ends inside the header", std::vector<uint8_t>(trailing.begin(), trailing.begin() + 10),
       corvane::io::kEndOfInputMessage},
      {"count beyond the records", segsFile(4, 3, 2, {example()}), corvane::io::kEndOfInputMessage},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parseError(c.bytes), c.error);
  }
}

TEST(Segs, HeaderEdgesAndTrailingBytes) {
  Segs s;
  auto none = segsFile(4, 3, 0, {});
  BytesInput in(none);
  s.fromBytes(in);
  EXPECT_TRUE(s.segs.empty());
  EXPECT_EQ(s.toString(), "Segs(4,3,0)");

  auto bytes = segsFile(4, 3, 1, {example()});
  // Bytes after the last promised region are no error and stay unread in the input, so a caller
  // can continue from there.
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
  BytesInput in2(bytes);
  s.fromBytes(in2);
  EXPECT_EQ(s.segs.size(), 1u);
  EXPECT_EQ(in2.remaining(), 5u);
  EXPECT_EQ(Segs().toString(), "Segs(0,0,0)");
}

TEST(Segs, TotalCapIsCheckedBeforeAllocating) {
  SegsLimits small{100, 10};
  // 4 + 4 pixels pass a 10-byte budget; a third region of 4 does not.
  auto two = segsFile(4, 3, 2, {example(), example()});
  EXPECT_EQ(parseError(two, small), "");
  auto three = segsFile(4, 3, 3, {example(), example(), example()});
  EXPECT_EQ(parseError(three, small), "Segment too large");
  // One region of 11 x 10 = 110 pixels exceeds both numbers in the limits, without any earlier
  // region using up the budget.
  EXPECT_EQ(parseError(segsFile(4, 3, 1, {{0, 0, 11, 10, 9, {110}}}), small), "Segment too large");
}

TEST(Segs, FileAndClose) {
  std::string path = ::testing::TempDir() + "/segs_test.segs";
  auto bytes = segsFile(4, 3, 2, {example(), example(17, {0, 4})});
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  Segs s(path);
  // Deleting the file here also sets up the last check, where opening the same path again must
  // throw.
  std::remove(path.c_str());
  ASSERT_EQ(s.segs.size(), 2u);
  EXPECT_EQ(s.segs[1]->id, s.segs[0]->id + 1);
  // Closing disposes the masks but keeps the regions listed, so code that walks segs afterwards
  // must not touch the pixels.
  s.close();
  EXPECT_EQ(s.segs.size(), 2u);
  for (auto& g : s.segs) {
    EXPECT_TRUE(g->mask->disposed());
    EXPECT_THROW(g->mask->data(), std::logic_error);
  }
  EXPECT_THROW(Segs{path}, std::runtime_error);
}

// Damaged files: random byte changes, cuts and insertions of valid files must
// either parse into consistent regions or fail with a message; never more
// than the caps allocated, never a bad access (run under the sanitizers).
TEST(Segs, DamagedFilesFailCleanly) {
  std::vector<std::vector<uint8_t>> seeds = {
      segsFile(4, 3, 1, {example()}),
      segsFile(64, 64, 3, {{0, 0, 16, 8, 42, {3, 40, 5, 60, 20}}, {10, 10, 12, 13, 26, {2, 3, 1}},
                           {5, 5, 40, 30, 28, {100, 500, 275}}}),
  };
  SegsLimits limits{4096, 1 << 14};
  // The undamaged seeds must parse under these limits, or later failures would say nothing about
  // the damage. The 16 x 8 region, for instance, has runs 3 + 40 + 5 + 60 + 20 = 128.
  for (auto& seed : seeds) ASSERT_EQ(parseError(seed, limits), "");
  // The fixed seed makes a failing iteration repeatable.
  std::mt19937 rng(1234);
  int parsed = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    auto bytes = seeds[iter % seeds.size()];
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0: bytes[rng() % bytes.size()] = uint8_t(rng()); break;
        case 1: bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8)); break;
        case 2: bytes.resize(rng() % (bytes.size() + 1)); break;
        default: bytes.insert(bytes.begin() + long(rng() % (bytes.size() + 1)), uint8_t(rng())); break;
      }
      // A cut can leave nothing, and the next edit would then take a remainder by zero.
      if (bytes.empty()) bytes.push_back(0);
    }
    Segs s;
    BytesInput in(bytes);
    try {
      s.fromBytes(in, limits);
    } catch (const std::runtime_error&) {
      continue;
    }
    ++parsed;
    uint64_t total = 0;
    for (auto& g : s.segs) {
      ASSERT_TRUE(g->mask);
      ASSERT_EQ(g->mask->size(), size_t(g->width()) * size_t(g->height()));
      total += g->mask->size();
      for (size_t i = 0; i < g->mask->size(); ++i) ASSERT_TRUE(g->mask->data()[i] == 0 || g->mask->data()[i] == 255);
    }
    EXPECT_LE(total, limits.maxTotalMaskBytes);
  }
  // Guards against a loop in which every damaged file is rejected and the consistency checks above
  // never run.
  EXPECT_GT(parsed, 0);
}
