// ".segs" files written out byte by byte, without the program's own byte
// writer: every multi-byte field holds a value whose bytes differ, so a
// wrong byte order or a wrong field width shows.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/io/BytesInput.h"
#include "pnd/geom/Segs.h"
#include "SegsEncoding.h"

using namespace pnd;
using corvane::io::BytesInput;
using corvane::io::kEndOfInputMessage;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes joinBytes(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Parses bytes into s; answers the failure's message, "" when it parsed.
std::string parseInto(Segs& s, const Bytes& bytes) {
  BytesInput in(bytes);
  try {
    s.fromBytes(in);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

Bytes maskOf(const Seg& s) { return Bytes(s.mask->data(), s.mask->data() + s.mask->size()); }

// Header: width 515, height 260, three records.
const Bytes kHeader = {'S', 'E', 'G', 'S', 0x03, 0x02, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
// Box (256, 2)-(515, 3): 259 pixels; code 18 (2 runs of 2 bytes); runs 258, 1.
const Bytes kU16Record = {0x00, 0x01, 0x02, 0x00, 0x03, 0x02, 0x03, 0x00,
                          0x12, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01, 0x00};
// Box (0, 0)-(300, 1): code 20 (2 runs of 4 bytes); runs 261, 39.
const Bytes kI32Record = {0x00, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x01, 0x00, 0x14, 0x00,
                          0x00, 0x00, 0x05, 0x01, 0x00, 0x00, 0x27, 0x00, 0x00, 0x00};
// Box (1, 1)-(4, 3), 3 x 2: code 25 (3 runs of 1 byte); runs 2, 2, 2, so the
// region wraps from the end of the first row to the start of the second.
const Bytes kByteRecord = {0x01, 0x00, 0x01, 0x00, 0x04, 0x00, 0x03, 0x00, 0x19, 0x00, 0x00, 0x00, 0x02, 0x02, 0x02};

Bytes threeRecordFile() { return joinBytes({kHeader, kU16Record, kI32Record, kByteRecord}); }

Bytes withRegion(size_t pixels, size_t from, size_t to) {
  Bytes m(pixels, 0);
  for (size_t i = from; i < to; ++i) m[i] = 255;
  return m;
}

}  // namespace

TEST(SegsFileBytes, EveryFieldLittleEndian) {
  Segs s;
  ASSERT_EQ(parseInto(s, threeRecordFile()), "");
  EXPECT_EQ(s.toString(), "Segs(515,260,3)");
  ASSERT_EQ(s.segs.size(), 3u);
  struct Expect {
    int x0, y0, x1, y1;
    Bytes mask;
  } expect[] = {
      {256, 2, 515, 3, withRegion(259, 258, 259)},
      {0, 0, 300, 1, withRegion(300, 261, 300)},
      {1, 1, 4, 3, withRegion(6, 2, 4)},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Seg& g = *s.segs[i];
    EXPECT_EQ(std::vector<int>({g.x0, g.y0, g.x1, g.y1, g.type}),
              std::vector<int>({expect[i].x0, expect[i].y0, expect[i].x1, expect[i].y1, 0}));
    EXPECT_EQ(maskOf(g), expect[i].mask);
    if (i) {
      EXPECT_EQ(g.id, s.segs[i - 1]->id + 1);
    }
  }
  // The mask is laid out row by row over the box: (1, 1)-(4, 3) holds image
  // pixels (3, 1) and (1, 2).
  const Seg& small = *s.segs[2];
  EXPECT_EQ(small.mask->at(2, 0), 255);
  EXPECT_EQ(small.mask->at(0, 1), 255);
  struct Hit {
    double x, y;
    bool hit;
  } hits[] = {{3, 1, true}, {3.9, 1.9, true}, {1, 2, true}, {2, 2, false}, {1, 1, false},
              {4, 1, false}, {0.99, 2, false}, {1, 3, false}};
  for (auto& h : hits) {
    SCOPED_TRACE(std::to_string(h.x) + "," + std::to_string(h.y));
    EXPECT_EQ(small.hits(nme::Point(h.x, h.y)), h.hit);
  }
}

// The count and the code are read as whole 32-bit fields: a count of 256
// written 00 01 00 00, and a code whose run count needs its second byte.
TEST(SegsFileBytes, CountAndCodeUseAllFourBytes) {
  Bytes oneRecord = joinBytes({{'S', 'E', 'G', 'S', 4, 0, 0, 0, 3, 0, 0, 0, 0x00, 0x01, 0x00, 0x00}, kByteRecord});
  Segs s;
  EXPECT_EQ(parseInto(s, oneRecord), kEndOfInputMessage);

  // Box (0, 0)-(128, 1), code 0x801: 256 runs of 1 byte, (0, 1) 128 times.
  Bytes many = {'S', 'E', 'G', 'S', 4, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 1, 0, 0x01, 0x08, 0, 0};
  for (int i = 0; i < 128; ++i) many.insert(many.end(), {0, 1});
  Segs t;
  ASSERT_EQ(parseInto(t, many), "");
  ASSERT_EQ(t.segs.size(), 1u);
  EXPECT_EQ(maskOf(*t.segs[0]), Bytes(128, 255));

  // Code F9 FF FF FF is -7: run field size 1, no runs.
  Bytes negative = {'S', 'E', 'G', 'S', 4, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 2, 0, 0xF9, 0xFF, 0xFF, 0xFF};
  Segs u;
  EXPECT_EQ(parseInto(u, negative), "Short run-length encoding");
}

// A valid file cut anywhere short of its end fails with the end-of-input
// error; what was read before the cut stays: the header once it is whole,
// and each record once its box and code are read (a cut record's mask is
// all 0, the records before it are whole).
TEST(SegsFileBytes, CutAtEveryLength) {
  const Bytes file = threeRecordFile();
  const size_t recordEnds[] = {kHeader.size() + kU16Record.size(),
                               kHeader.size() + kU16Record.size() + kI32Record.size(), file.size()};
  for (size_t cut = 0; cut < file.size(); ++cut) {
    SCOPED_TRACE(cut);
    Segs s;
    EXPECT_EQ(parseInto(s, Bytes(file.begin(), file.begin() + long(cut))), kEndOfInputMessage);
    if (cut < kHeader.size()) continue;
    EXPECT_EQ(s.width, 515);
    EXPECT_EQ(s.height, 260);
    size_t start = kHeader.size(), listed = 0;
    for (size_t end : recordEnds) {
      if (cut >= start + 12) ++listed;
      start = end;
    }
    ASSERT_EQ(s.segs.size(), listed);
    for (size_t i = 0; i < listed; ++i) {
      bool whole = cut >= recordEnds[i];
      Bytes m = maskOf(*s.segs[i]);
      EXPECT_EQ(m == Bytes(m.size(), 0), !whole) << "record " << i;
    }
  }
  Bytes longer = file;
  longer.insert(longer.end(), {0xFF, 0xFF, 0xFF});
  Segs s;
  EXPECT_EQ(parseInto(s, longer), "");
  EXPECT_EQ(s.segs.size(), 3u);
}

TEST(SegsFileBytes, Magic) {
  struct Case {
    Bytes magic;
    std::string error;
  } cases[] = {
      {{'S', 'E', 'G', 'S'}, ""},
      {{'s', 'e', 'g', 's'}, "Not SEGS file"},
      {{'S', 'E', 'G', 's'}, "Not SEGS file"},
      {{'G', 'E', 'S', 'S'}, "Not SEGS file"},
      {{0, 0, 0, 0}, "Not SEGS file"},
      {{'S', 'E', 'G', 0}, "Not SEGS file"},
      {{0xFF, 'S', 'E', 'G'}, "Not SEGS file"},
  };
  const Bytes rest = {4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.magic.begin(), c.magic.end()));
    Segs s;
    EXPECT_EQ(parseInto(s, joinBytes({c.magic, rest})), c.error);
  }
  // Fewer than four bytes: nothing to compare, the reader runs out.
  for (const Bytes& b : {Bytes{}, Bytes{'S'}, Bytes{'S', 'E', 'G'}, Bytes{'X', 'Y'}}) {
    Segs s;
    EXPECT_EQ(parseInto(s, b), kEndOfInputMessage);
  }
}

// Header values, bytes as written: the limits 1..50000 and 0..10000 hold at
// both ends, negative numbers are read signed.
TEST(SegsFileBytes, HeaderLimits) {
  struct Case {
    const char* what;
    Bytes fields;  // width, height, count
    std::string error;
  } cases[] = {
      {"1 x 1, no records", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"50000 x 50000", {0x50, 0xC3, 0, 0, 0x50, 0xC3, 0, 0, 0, 0, 0, 0}, ""},
      {"width 50001", {0x51, 0xC3, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "Bad dimensions"},
      {"height 50001", {1, 0, 0, 0, 0x51, 0xC3, 0, 0, 0, 0, 0, 0}, "Bad dimensions"},
      {"width 0", {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "Bad dimensions"},
      {"height -1", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, "Bad dimensions"},
      {"width negative, high bit set", {1, 0, 0, 0x80, 1, 0, 0, 0, 0, 0, 0, 0}, "Bad dimensions"},
      {"width 65536 + 1", {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "Bad dimensions"},
      {"count 10000", {1, 0, 0, 0, 1, 0, 0, 0, 0x10, 0x27, 0, 0}, kEndOfInputMessage},
      {"count 10001", {1, 0, 0, 0, 1, 0, 0, 0, 0x11, 0x27, 0, 0}, "Bad dimensions"},
      {"count -1", {1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "Bad dimensions"},
      {"count 2^24", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}, "Bad dimensions"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Segs s;
    EXPECT_EQ(parseInto(s, joinBytes({{'S', 'E', 'G', 'S'}, c.fields})), c.error);
    if (c.error.empty()) {
      EXPECT_TRUE(s.segs.empty());
    }
  }
}

// Boxes lie anywhere the 16-bit fields reach, inside the image or not: the
// box is not compared with the header's size.
TEST(SegsFileBytes, BoxesAtTheBordersAndBeyond) {
  struct Case {
    const char* what;
    Bytes record;
    int x0, y0, x1, y1;
    Bytes mask;
  } cases[] = {
      {"the whole 4 x 3 image",
       {0, 0, 0, 0, 4, 0, 3, 0, 0x11, 0, 0, 0, 0, 12}, 0, 0, 4, 3, Bytes(12, 255)},
      {"the last pixel of the image", {3, 0, 2, 0, 4, 0, 3, 0, 0x11, 0, 0, 0, 0, 1}, 3, 2, 4, 3, Bytes{255}},
      {"the last pixel the fields reach",
       {0xFE, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0, 0, 0, 0, 1}, 65534, 65534, 65535, 65535, Bytes{255}},
      {"a full-width row of 65535 pixels in one 2-byte run",
       {0, 0, 5, 0, 0xFF, 0xFF, 6, 0, 0x12, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 0, 5, 65535, 6, Bytes(65535, 255)},
      {"a full-height column, background only",
       {9, 0, 0, 0, 10, 0, 0xFF, 0xFF, 0x0A, 0, 0, 0, 0xFF, 0xFF}, 9, 0, 10, 65535, Bytes(65535, 0)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Segs s;
    ASSERT_EQ(parseInto(s, joinBytes({{'S', 'E', 'G', 'S', 4, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0}, c.record})), "");
    ASSERT_EQ(s.segs.size(), 1u);
    const Seg& g = *s.segs[0];
    EXPECT_EQ(std::vector<int>({g.x0, g.y0, g.x1, g.y1}), std::vector<int>({c.x0, c.y0, c.x1, c.y1}));
    EXPECT_EQ(maskOf(g), c.mask);
    bool anySet = c.mask[0] != 0;
    EXPECT_EQ(g.hits(nme::Point(c.x0 + 0.5, c.y0 + 0.5)), anySet);
    EXPECT_FALSE(g.hits(nme::Point(c.x1, c.y0)));
    EXPECT_FALSE(g.hits(nme::Point(c.x0, c.y1)));
  }
}

// The largest count the header allows, every record a 1 x 1 region.
TEST(SegsFileBytes, TenThousandRecords) {
  Bytes file = {'S', 'E', 'G', 'S', 0x10, 0x27, 0, 0, 1, 0, 0, 0, 0x10, 0x27, 0, 0};
  for (int i = 0; i < 10000; ++i) {
    uint8_t lo = uint8_t(i & 0xFF), hi = uint8_t(i >> 8), lo1 = uint8_t((i + 1) & 0xFF), hi1 = uint8_t((i + 1) >> 8);
    // Box (i, 0)-(i + 1, 1); odd records are region, even ones background.
    file.insert(file.end(), {lo, hi, 0, 0, lo1, hi1, 1, 0, 0x11, 0, 0, 0, uint8_t(i % 2 ? 0 : 1), uint8_t(i % 2)});
  }
  Segs s;
  ASSERT_EQ(parseInto(s, file), "");
  EXPECT_EQ(s.toString(), "Segs(10000,1,10000)");
  ASSERT_EQ(s.segs.size(), 10000u);
  for (int i = 0; i < 10000; ++i) {
    const Seg& g = *s.segs[size_t(i)];
    ASSERT_EQ(g.x0, i);
    ASSERT_EQ(g.x1, i + 1);
    ASSERT_EQ(g.hits(nme::Point(i, 0)), i % 2 == 1) << i;
    if (i) {
      ASSERT_EQ(g.id, s.segs[size_t(i) - 1]->id + 1);
    }
  }
}

using segstest::putLittleEndian;
using segstest::runsOfMask;

// Random masks of random boxes, encoded with every field size: the masks
// read back are the ones encoded.
TEST(SegsFileBytes, RandomMasksReadBackExactly) {
  std::mt19937 rng(77);
  for (int file = 0; file < 40; ++file) {
    SCOPED_TRACE(file);
    const int count = 1 + int(rng() % 6);
    Bytes bytes = {'S', 'E', 'G', 'S'};
    putLittleEndian(bytes, 640, 4);
    putLittleEndian(bytes, 480, 4);
    putLittleEndian(bytes, uint64_t(count), 4);
    std::vector<Bytes> masks;
    std::vector<std::vector<int>> boxes;
    for (int r = 0; r < count; ++r) {
      const int w = 1 + int(rng() % 700), h = 1 + int(rng() % 5), x0 = int(rng() % 64000), y0 = int(rng() % 64000);
      const int size = std::vector<int>{1, 2, 4}[rng() % 3];
      // Stretches of random length, so that some cross rows and some are
      // longer than a one-byte field.
      Bytes mask(size_t(w) * size_t(h), 0);
      for (size_t i = 0; i < mask.size();) {
        const size_t len = 1 + rng() % 600;
        const uint8_t v = (rng() % 2) ? 255 : 0;
        for (size_t k = 0; k < len && i < mask.size(); ++k, ++i) mask[i] = v;
      }
      const std::vector<uint64_t> runs = runsOfMask(mask, size);
      for (int v : {x0, y0, x0 + w, y0 + h}) putLittleEndian(bytes, uint64_t(v), 2);
      putLittleEndian(bytes, uint64_t(runs.size() << 3 | size_t(size)), 4);
      for (uint64_t n : runs) putLittleEndian(bytes, n, size);
      masks.push_back(mask);
      boxes.push_back({x0, y0, x0 + w, y0 + h});
    }
    Segs s;
    ASSERT_EQ(parseInto(s, bytes), "");
    ASSERT_EQ(s.segs.size(), size_t(count));
    for (int r = 0; r < count; ++r) {
      const Seg& g = *s.segs[size_t(r)];
      EXPECT_EQ(std::vector<int>({g.x0, g.y0, g.x1, g.y1}), boxes[size_t(r)]);
      EXPECT_EQ(maskOf(g), masks[size_t(r)]) << "region " << r;
    }
  }
}
