/*
 * Reads an archive from its tail: readEnd takes the entry count and the directory's place from the
 * end record, readCentralDirectory walks the records from there, and entryData and localFlags
 * follow an entry's offset to its local header. Offsets count from the archive's start and
 * ZipBytes maps them onto the string held, so a kept tail is enough for the directory. The two
 * entry readers use base 0 and need the archive from its first byte.
 */
#pragma once
// Reading back what the ZIP writer wrote: the end records and the central
// directory (ZIP64 fields included), entry data, and Info-ZIP's tools.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pnd::testing {

struct ZipEnd {
  bool zip64 = false;
  uint64_t entries = 0, directorySize = 0, directoryOffset = 0;
};

struct ZipEntryInfo {
  std::string name;
  int method = -1;
  uint16_t madeBy = 0, flags = 0;
  uint16_t time = 0, date = 0;
  uint32_t externalAttributes = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0, size = 0, offset = 0;
};

// Little-endian fields of a byte string placed at `base` in the archive.
struct ZipBytes {
  const std::string& bytes;
  uint64_t base;
  uint64_t at(uint64_t archiveOffset, int width) const {
    const uint64_t i = archiveOffset - base;
    if (i + width > bytes.size()) throw std::out_of_range("ZipBytes - past the kept bytes");
    uint64_t v = 0;
    // Goes from the last byte down, so the first ends up lowest: 50 4B reads as 0x4B50.
    for (int k = width - 1; k >= 0; --k) v = v << 8 | uint8_t(bytes[i + k]);
    return v;
  }
};

// `bytes` are the archive's last bytes; `total` its length (the same by default).
inline ZipEnd readEnd(const std::string& bytes, uint64_t total = 0) {
  if (!total) total = bytes.size();
  ZipBytes z{bytes, total - bytes.size()};
  // 22 bytes is an end record without an archive comment; with one, the signature would not be
  // found here.
  const uint64_t end = total - 22;
  if (z.at(end, 4) != 0x06054B50) throw std::runtime_error("no end record");
  ZipEnd e{false, z.at(end + 10, 2), z.at(end + 12, 4), z.at(end + 16, 4)};
  // A ZIP64 locator takes the 20 bytes before the end record and holds the ZIP64 record's archive
  // offset at byte 8. An archive of 22 bytes has end = 0, where the subtraction would wrap.
  if (end >= 20 && z.at(end - 20, 4) == 0x07064B50) {
    const uint64_t rec = z.at(end - 20 + 8, 8);
    if (z.at(rec, 4) != 0x06064B50) throw std::runtime_error("no ZIP64 end record");
    e = {true, z.at(rec + 32, 8), z.at(rec + 40, 8), z.at(rec + 48, 8)};
  }
  return e;
}

inline std::vector<ZipEntryInfo> readCentralDirectory(const std::string& bytes, uint64_t total = 0) {
  if (!total) total = bytes.size();
  ZipBytes z{bytes, total - bytes.size()};
  const ZipEnd end = readEnd(bytes, total);
  std::vector<ZipEntryInfo> out;
  uint64_t p = end.directoryOffset;
  for (uint64_t i = 0; i < end.entries; ++i) {
    if (z.at(p, 4) != 0x02014B50) throw std::runtime_error("bad directory record");
    ZipEntryInfo e;
    e.madeBy = uint16_t(z.at(p + 4, 2));
    e.flags = uint16_t(z.at(p + 8, 2));
    e.method = int(z.at(p + 10, 2));
    e.time = uint16_t(z.at(p + 12, 2));
    e.date = uint16_t(z.at(p + 14, 2));
    e.crc = uint32_t(z.at(p + 16, 4));
    e.compressedSize = z.at(p + 20, 4);
    e.size = z.at(p + 24, 4);
    const uint64_t nameLen = z.at(p + 28, 2), extraLen = z.at(p + 30, 2), commentLen = z.at(p + 32, 2);
    e.externalAttributes = uint32_t(z.at(p + 38, 4));
    e.offset = z.at(p + 42, 4);
    e.name = bytes.substr(p + 46 - z.base, nameLen);
    // The ZIP64 extra: only the fields marked 0xFFFFFFFF, in order.
    for (uint64_t x = p + 46 + nameLen; x < p + 46 + nameLen + extraLen;) {
      const uint64_t id = z.at(x, 2), len = z.at(x + 2, 2);
      uint64_t f = x + 4;
      if (id == 1) {
        if (e.size == 0xFFFFFFFF) e.size = z.at(f, 8), f += 8;
        if (e.compressedSize == 0xFFFFFFFF) e.compressedSize = z.at(f, 8), f += 8;
        // With only the offset marked, f is still x + 4; with all three it is x + 20.
        if (e.offset == 0xFFFFFFFF) e.offset = z.at(f, 8), f += 8;
      }
      x += 4 + len;
    }
    out.push_back(e);
    p += 46 + nameLen + extraLen + commentLen;
  }
  return out;
}

// The entry's data as stored (after its local header).
inline std::string entryData(const std::string& archive, const ZipEntryInfo& e) {
  ZipBytes z{archive, 0};
  // The local extra field may differ in length from the directory's, so both lengths are read
  // here.
  const uint64_t nameLen = z.at(e.offset + 26, 2), extraLen = z.at(e.offset + 28, 2);
  return archive.substr(e.offset + 30 + nameLen + extraLen, e.compressedSize);
}

// The general-purpose flags of the entry's local header.
inline uint16_t localFlags(const std::string& archive, const ZipEntryInfo& e) {
  return uint16_t(ZipBytes{archive, 0}.at(e.offset + 6, 2));
}

// A file that cannot be opened gives an empty string, like an empty file.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Collects standard output only and drops the exit status; if popen fails the result is empty.
inline std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace pnd::testing
