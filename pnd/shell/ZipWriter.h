#pragma once
// A ZIP archive written front to back into a byte sink: each entry's local
// header and data as it is added, then the central directory and the end
// record.  Memory holds only the directory (a few dozen bytes per entry),
// so an archive of any size streams through.
//
// Entries are stored or deflated (method 0 or 8); the caller hands over the
// data as it goes into the archive together with the uncompressed size and
// CRC-32.  Past 65,535 entries or 4 GiB (an entry's size or offset, the
// directory's size or offset) the archive carries ZIP64 records: an extra
// field in the local header (both sizes) and in the directory record (the
// values that overflow), and the ZIP64 end record with its locator before
// the classic end record.  Archives that need none are the plain
// version-2.0 form.  A UTF-8 name beyond ASCII is declared UTF-8 (flag bit
// 11, made by Unix, plain-file attributes); other names keep flags 0.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pnd {

class ZipWriter {
 public:
  using Sink = std::function<void(std::string_view bytes)>;

  struct Entry {
    std::string name;
    uint64_t size = 0;        // uncompressed
    uint32_t crc32 = 0;       // of the uncompressed bytes
    bool deflated = false;    // the data is raw deflate (method 8)
    uint16_t dosTime = 0, dosDate = 0;
  };

  explicit ZipWriter(Sink sink) : sink_(std::move(sink)) {}

  // The whole entry at once: header, then data.
  void add(const Entry& entry, std::string_view data);
  // The bytes deflated when that saves at least a tenth (0.9 x their length
  // is not below the deflated length), else stored; the entry's size, CRC
  // and method are set here.
  void addPacked(Entry entry, std::string_view bytes);
  // An entry whose data follows in pieces through `write`, `compressedSize`
  // bytes in all (the stored size for a stored entry).
  void begin(const Entry& entry, uint64_t compressedSize);
  void write(std::string_view data);
  // The directory and the end records; answers the archive's length.
  uint64_t finish();

  uint64_t offset() const { return offset_; }
  size_t entryCount() const { return entries_.size(); }

  // The raw deflate data of `bytes` at level 9 (no zlib header or trailer).
  static std::string deflateRaw(std::string_view bytes);
  static uint32_t crc(std::string_view bytes);

 private:
  struct Written {
    Entry entry;
    uint64_t compressedSize, offset;
  };
  void emit(std::string_view bytes);

  Sink sink_;
  std::vector<Written> entries_;
  uint64_t offset_ = 0;
  uint64_t pending_ = 0;  // data bytes the open entry still expects
  bool finished_ = false;
};

}  // namespace pnd
