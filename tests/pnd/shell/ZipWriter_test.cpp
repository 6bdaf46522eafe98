// The ZIP writer: archives that Info-ZIP's unzip accepts, the store-or-
// deflate rule, and the ZIP64 records past 65,535 entries and past 4 GiB.

#include "pnd/shell/ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/pnd/shell/ZipReading.h"
#include "tests/pnd/support/DatasetFolder.h"

namespace pnd::testing {
namespace {

TEST(ZipWriterTest, PackedEntriesAreDeflatedOnlyWhenThatSavesATenth) {
  struct Case {
    std::string text;
    bool deflated;
  };
  const std::vector<Case> cases = {
      {"{}", false},                                // deflate adds bytes
      {"abcdefghij", false},                        // nothing repeats
      {std::string(400, 'a'), true},                // saves nearly all
      {R"({"rects":null,"points":null,"pointTypes":null,"polys":null})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    std::string archive;
    ZipWriter zip([&](std::string_view b) { archive.append(b); });
    zip.addPacked({.name = "a.json", .dosTime = 0x6000, .dosDate = 0x5A21}, c.text);
    zip.finish();
    const auto entries = readCentralDirectory(archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].method, c.deflated ? 8 : 0);
    EXPECT_EQ(entries[0].size, c.text.size());
    EXPECT_EQ(entries[0].crc, ZipWriter::crc(c.text));
    if (!c.deflated) { EXPECT_EQ(entries[0].compressedSize, c.text.size()) << "stored: the data is the text"; }
    EXPECT_EQ(entryData(archive, entries[0]), c.deflated ? ZipWriter::deflateRaw(c.text) : c.text);
  }
}

// The archive's bytes laid out field by field from the plain version-2.0
// form: local header and data per entry, then one directory record per
// entry, then the end record.
TEST(ZipWriterTest, ArchiveBytesFollowThePlainLayoutFieldByField) {
  struct Le {
    std::string out;
    Le& u16(uint32_t v) { return out.push_back(char(v & 0xFF)), out.push_back(char(v >> 8 & 0xFF)), *this; }
    Le& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Le& text(const std::string& s) { return out += s, *this; }
  };
  const std::string stored = "{}", packable(300, 'a');
  const std::string deflated = ZipWriter::deflateRaw(packable);
  const uint16_t time = 10 * 2048 + 20 * 32 + 30 / 2, date = (2023 - 1980) * 512 + 5 * 32 + 1;

  std::string archive;
  ZipWriter zip([&](std::string_view b) { archive.append(b); });
  zip.addPacked({.name = "a/one.crv", .dosTime = time, .dosDate = date}, stored);
  zip.addPacked({.name = "two.crv", .dosTime = time, .dosDate = date}, packable);
  const uint64_t length = zip.finish();

  struct Expected {
    std::string name, data;
    uint16_t method;
    uint32_t crc, size;
  };
  const Expected entries[] = {{"a/one.crv", stored, 0, ZipWriter::crc(stored), uint32_t(stored.size())},
                              {"two.crv", deflated, 8, ZipWriter::crc(packable), uint32_t(packable.size())}};
  Le e;
  std::vector<uint32_t> offsets;
  for (const auto& x : entries) {
    offsets.push_back(uint32_t(e.out.size()));
    e.u32(0x04034B50).u16(20).u16(0).u16(x.method).u16(time).u16(date).u32(x.crc);
    e.u32(uint32_t(x.data.size())).u32(x.size).u16(uint32_t(x.name.size())).u16(0).text(x.name).text(x.data);
  }
  const uint32_t directory = uint32_t(e.out.size());
  for (size_t i = 0; i < 2; ++i) {
    const auto& x = entries[i];
    e.u32(0x02014B50).u16(20).u16(20).u16(0).u16(x.method).u16(time).u16(date).u32(x.crc);
    e.u32(uint32_t(x.data.size())).u32(x.size).u16(uint32_t(x.name.size())).u16(0).u16(0).u16(0).u16(0).u32(0);
    e.u32(offsets[i]).text(x.name);
  }
  const uint32_t directorySize = uint32_t(e.out.size()) - directory;
  e.u32(0x06054B50).u16(0).u16(0).u16(2).u16(2).u32(directorySize).u32(directory).u16(0);
  EXPECT_EQ(archive, e.out);
  EXPECT_EQ(length, e.out.size());
}

TEST(ZipWriterTest, AnEmptyArchiveIsTheEndRecordAlone) {
  std::string archive;
  ZipWriter zip([&](std::string_view b) { archive.append(b); });
  EXPECT_EQ(zip.finish(), 22u);
  EXPECT_EQ(archive.substr(0, 4), std::string("PK\x05\x06", 4));
}

TEST(ZipWriterTest, UnzipAcceptsTheArchiveAndReadsBackEveryEntry) {
  pndtest::TempFolder temp;
  const std::string path = temp.path() + "/a.zip";
  std::ofstream out(path, std::ios::binary);
  ZipWriter zip([&](std::string_view b) { out.write(b.data(), std::streamsize(b.size())); });
  zip.addPacked({.name = "labels/one.crv", .dosTime = 0x6000, .dosDate = 0x5A21}, std::string(1000, 'x'));
  zip.addPacked({.name = "two.crv", .dosTime = 0x6000, .dosDate = 0x5A21}, "{}");
  zip.addPacked({.name = "two.crv", .dosTime = 0x6000, .dosDate = 0x5A21}, "[1]");  // equal names: two entries
  zip.finish();
  out.close();
  EXPECT_EQ(run("unzip -tqq " + path), 0);
  EXPECT_EQ(capture("unzip -p " + path + " labels/one.crv"), std::string(1000, 'x'));
  EXPECT_EQ(capture("zipinfo -1 " + path), "labels/one.crv\ntwo.crv\ntwo.crv\n");
}

// Names are the file system's bytes.  A name beyond ASCII that is UTF-8 says
// so (flag bit 11) and comes from a Unix host, whose unzip then takes the
// bytes as they are; without both, readers take the name for code page 437
// and a restored file gets a mangled name.  ASCII names keep the plain
// MS-DOS form; bytes that are not UTF-8 claim nothing.
TEST(ZipWriterTest, NamesBeyondAsciiComeOutOfUnzipAsTheyWentIn) {
  struct Case {
    std::string name;
    uint16_t flags, madeBy;
    uint32_t attributes;
    bool extractedAsIs;
  } cases[] = {
      {"plain/a.crv", 0, 20, 0, true},
      {"ruche/cadre \xC3\xA9t\xC3\xA9.crv", 0x0800, 0x0314, 0100644u << 16, true},
      {"\xE5\xB7\xA3/\xE6\x9E\xA0 1.jpg", 0x0800, 0x0314, 0100644u << 16, true},
      {"caf\xE9.crv", 0, 20, 0, false},  // Latin-1 bytes: no claim
  };
  pndtest::TempFolder temp;
  const std::string path = temp.path() + "/names.zip";
  {
    std::ofstream out(path, std::ios::binary);
    ZipWriter zip([&](std::string_view b) { out.write(b.data(), std::streamsize(b.size())); });
    for (const auto& c : cases) zip.addPacked({.name = c.name, .dosTime = 0x6000, .dosDate = 0x5A21}, c.name);
    zip.finish();
  }
  const std::string archive = readFile(path);
  const auto entries = readCentralDirectory(archive);
  ASSERT_EQ(entries.size(), std::size(cases));
  EXPECT_EQ(run("unzip -tqq " + path), 0);
  const std::string into = temp.path() + "/out";
  EXPECT_EQ(run("unzip -qo " + path + " -d " + into), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(entries[i].name, c.name);
    EXPECT_EQ(entries[i].flags, c.flags) << c.name;
    EXPECT_EQ(localFlags(archive, entries[i]), c.flags) << c.name;
    EXPECT_EQ(entries[i].madeBy, c.madeBy) << c.name;
    EXPECT_EQ(entries[i].externalAttributes, c.attributes) << c.name;
    if (c.extractedAsIs) {
      EXPECT_EQ(readFile(into + "/" + c.name), c.name) << c.name;
      std::error_code ec;
      const auto perms = std::filesystem::status(into + "/" + c.name, ec).permissions();
      EXPECT_NE(perms & std::filesystem::perms::owner_read, std::filesystem::perms::none) << c.name;
    }
  }
}

TEST(ZipWriterTest, MoreThan65535EntriesCarryTheZip64EndRecords) {
  pndtest::TempFolder temp;
  const std::string path = temp.path() + "/many.zip";
  std::ofstream out(path, std::ios::binary);
  ZipWriter zip([&](std::string_view b) { out.write(b.data(), std::streamsize(b.size())); });
  const int n = 70000;
  for (int i = 0; i < n; ++i) {
    const std::string text = std::to_string(i);
    zip.add({.name = text, .size = text.size(), .crc32 = ZipWriter::crc(text)}, text);
  }
  zip.finish();
  out.close();
  EXPECT_EQ(run("unzip -tqq " + path), 0);
  EXPECT_EQ(capture("unzip -p " + path + " 69999"), "69999");
  const auto tail = readEnd(readFile(path));
  EXPECT_TRUE(tail.zip64);
  EXPECT_EQ(tail.entries, uint64_t(n));
}

// Offsets and sizes past 4 GiB, with the data counted rather than kept: a
// synthetic stream of 1 MiB pieces.
TEST(ZipWriterTest, EntriesPastFourGibibytesGetZip64ExtraFields) {
  std::string kept;  // everything but the big entries' data
  uint64_t skipped = 0;
  bool inData = false;
  ZipWriter zip([&](std::string_view b) {
    if (inData) skipped += b.size();
    else kept.append(b);
  });
  const std::string piece(1 << 20, '\0');
  const uint64_t big = (uint64_t(1) << 32) + 5 * piece.size();  // past 4 GiB in one entry
  zip.begin({.name = "big.bin", .size = big, .crc32 = 0x12345678}, big);
  inData = true;
  for (uint64_t done = 0; done < big; done += piece.size()) zip.write(piece);
  inData = false;
  kept.clear();  // from here on the archive's tail, contiguous
  const uint64_t tailStart = zip.offset();
  zip.addPacked({.name = "after.txt"}, "after");  // its offset is past 4 GiB
  const uint64_t total = zip.finish();
  EXPECT_EQ(skipped, big);
  EXPECT_EQ(total, tailStart + kept.size());

  // Read the directory from the kept bytes, placed where they were written.
  const auto end = readEnd(kept, total);
  ASSERT_TRUE(end.zip64);
  EXPECT_EQ(end.entries, 2u);
  EXPECT_GT(end.directoryOffset, uint64_t(1) << 32);
  const auto entries = readCentralDirectory(kept, total);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].size, big);
  EXPECT_EQ(entries[0].compressedSize, big);
  EXPECT_EQ(entries[0].offset, 0u);
  EXPECT_EQ(entries[1].name, "after.txt");
  EXPECT_GT(entries[1].offset, uint64_t(1) << 32);
  EXPECT_EQ(entries[1].size, 5u);
}

// Python's zipfile reads the ZIP64 records its own way: the end record and
// locator, the directory's extra fields, a local header found past 4 GiB.
// The big entry's data is a hole in a sparse file, never written; the
// 70,000 entries are read back whole.
TEST(ZipWriterTest, PythonsZipfileReadsTheZip64Records) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no Python";
  pndtest::TempFolder temp;
  const std::string big = temp.path() + "/big.zip", many = temp.path() + "/many.zip";
  {
    std::ofstream out(big, std::ios::binary);
    bool hole = false;
    ZipWriter zip([&](std::string_view b) {
      if (hole) out.seekp(std::streamoff(b.size()), std::ios::cur);
      else out.write(b.data(), std::streamsize(b.size()));
    });
    const uint64_t size = (uint64_t(1) << 32) + 7;
    zip.begin({.name = "big.bin", .size = size, .crc32 = 0}, size);
    hole = true;
    const std::string piece(1 << 20, '\0');
    for (uint64_t done = 0; done < size; done += std::min<uint64_t>(piece.size(), size - done))
      zip.write(std::string_view(piece).substr(0, std::min<uint64_t>(piece.size(), size - done)));
    hole = false;
    zip.addPacked({.name = "after.txt"}, "after");
    zip.finish();
  }
  {
    std::ofstream out(many, std::ios::binary);
    ZipWriter zip([&](std::string_view b) { out.write(b.data(), std::streamsize(b.size())); });
    for (int i = 0; i < 70000; ++i) {
      const std::string text = std::to_string(i);
      zip.add({.name = text, .size = text.size(), .crc32 = ZipWriter::crc(text)}, text);
    }
    zip.finish();
  }
  const std::string script = temp.path() + "/read.py";
  std::ofstream(script) << R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print([(i.filename, i.file_size, i.compress_size, i.header_offset) for i in z.infolist()])
print(z.read("after.txt").decode())
m = zipfile.ZipFile(sys.argv[2])
print(len(m.infolist()), m.testzip(), m.read("69999").decode())
)";
  const std::string big0 = std::to_string((uint64_t(1) << 32) + 7);
  const std::string afterAt = std::to_string(30 + 7 + 20 + (uint64_t(1) << 32) + 7);
  EXPECT_EQ(capture("/usr/bin/python3 " + script + " " + big + " " + many + " 2>&1"),
            "[('big.bin', " + big0 + ", " + big0 + ", 0), ('after.txt', 5, 5, " + afterAt + ")]\nafter\n" +
                "70000 None 69999\n");
}

TEST(ZipWriterTest, AnIncompleteEntryIsRefused) {
  ZipWriter zip([](std::string_view) {});
  zip.begin({.name = "a", .size = 4}, 4);
  zip.write("ab");
  EXPECT_THROW(zip.finish(), std::logic_error);
  EXPECT_THROW(zip.write("abc"), std::logic_error);
}

}  // namespace
}  // namespace pnd::testing
