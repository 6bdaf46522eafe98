/*
 * Turns entries into local headers and data, then a central directory, and hands every piece to
 * the sink through emit, whose running offset_ lets later records point back at earlier ones.
 * begin opens an entry and sets pending_ to the data it expects, write counts that down, and
 * neither a new begin nor finish is accepted until it reaches zero. add and addPacked run that
 * sequence for data already in memory. entries_ keeps what each header said and where it starts,
 * because the directory repeats it at the end.
 */
#include "pnd/shell/ZipWriter.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/io/BytesOutput.h"
#include "platform/nme/Utf8.h"

namespace pnd {

namespace {

constexpr uint32_t kLocalHeader = 0x04034B50, kCentralHeader = 0x02014B50, kEnd = 0x06054B50;
constexpr uint32_t kZip64End = 0x06064B50, kZip64Locator = 0x07064B50;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr uint16_t kVersion = 20, kVersion64 = 45;
// These values double as the ZIP64 markers, so a size or offset equal to the limit already counts
// as too large: 0xFFFFFFFE stays in the classic field, 0xFFFFFFFF moves to the ZIP64 extra.
constexpr uint64_t k32 = 0xFFFFFFFFu;
constexpr uint64_t k16 = 0xFFFFu;

// The low half goes first, as ZIP's little-endian layout needs.
void put64(corvane::io::BytesOutput& out, uint64_t v) {
  out.writeUInt32(static_cast<uint32_t>(v));
  out.writeUInt32(static_cast<uint32_t>(v >> 32));
}

// A 32-bit field, or the ZIP64 marker when the value does not fit.
uint32_t field32(uint64_t v) { return v >= k32 ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// How an entry's name is declared.  ASCII names: flags 0, made by MS-DOS
// 2.0, no attributes.  A UTF-8 name beyond ASCII: flag bit 11 (the name is
// UTF-8) and made by Unix 2.0, with the attributes of a plain rw-r--r--
// file; readers otherwise decode it as code page 437, and Info-ZIP's unzip
// still does so for an MS-DOS host even with bit 11 set.  Bytes that are
// not UTF-8 claim nothing.
struct NameForm {
  uint16_t flags = 0, madeBy = kVersion;
  uint32_t externalAttributes = 0;
};

NameForm nameForm(const std::string& name) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Bytes are taken as UTF-8 only when validUtf8 gives them back unchanged; an empty name counts
  // as ASCII.
  if (ascii || nme::validUtf8(name) != name) return {};
  constexpr uint16_t kUtf8Name = 0x0800, kUnixHost = 3;
  constexpr uint32_t kPlainFile = 0100644;
  // The host goes in the high byte, so 3 and 20 make 0x0314. Unix readers look for the file mode
  // in the upper 16 bits of the attributes.
  return {kUtf8Name, static_cast<uint16_t>(kUnixHost << 8 | kVersion), kPlainFile << 16};
}

// Borrows the buffer of `out`, so the view must be used before `out` is changed or destroyed.
std::string_view view(const corvane::io::BytesOutput& out) {
  return {reinterpret_cast<const char*>(out.bytes().data()), out.length()};
}

}  // namespace

// The one place that calls the sink and moves offset_, which keeps offset_ equal to the bytes
// handed over. Writing to the sink by another way would make the recorded offsets wrong.
void ZipWriter::emit(std::string_view bytes) {
  if (bytes.empty()) return;
  sink_(bytes);
  offset_ += bytes.size();
}

void ZipWriter::add(const Entry& entry, std::string_view data) {
  begin(entry, data.size());
  write(data);
}

void ZipWriter::addPacked(Entry entry, std::string_view bytes) {
  entry.size = bytes.size();
  entry.crc32 = crc(bytes);
  const std::string packed = deflateRaw(bytes);
  // With 1000 bytes, a packed length of 900 is kept deflated and 901 is stored. Empty input is
  // stored, since even an empty deflate stream takes some bytes.
  entry.deflated = !(0.9 * double(bytes.size()) < double(packed.size()));
  add(entry, entry.deflated ? std::string_view(packed) : bytes);
}

void ZipWriter::begin(const Entry& entry, uint64_t compressedSize) {
  // All checks run before anything is recorded or written, so a refused entry leaves the archive
  // as it was.
  if (finished_) throw std::logic_error("ZipWriter - archive already finished");
  if (pending_ != 0) throw std::logic_error("ZipWriter - the previous entry is incomplete");
  if (entry.name.size() > k16) throw std::invalid_argument("ZipWriter - entry name too long: " + entry.name);
  if (!entry.deflated && compressedSize != entry.size)
    throw std::invalid_argument("ZipWriter - a stored entry's data is its size: " + entry.name);
  // One size over the limit moves both into the extra, because the local header's ZIP64 extra has
  // to carry the two together.
  const bool big = entry.size >= k32 || compressedSize >= k32;
  corvane::io::BytesOutput h;
  h.writeUInt32(kLocalHeader);
  h.writeUInt16(big ? kVersion64 : kVersion);
  h.writeUInt16(nameForm(entry.name).flags);
  h.writeUInt16(entry.deflated ? 8 : 0);
  h.writeUInt16(entry.dosTime);
  h.writeUInt16(entry.dosDate);
  h.writeUInt32(entry.crc32);
  h.writeUInt32(big ? 0xFFFFFFFFu : static_cast<uint32_t>(compressedSize));
  h.writeUInt32(big ? 0xFFFFFFFFu : static_cast<uint32_t>(entry.size));
  h.writeUInt16(static_cast<uint16_t>(entry.name.size()));
  // 20 bytes: 2 for the extra's id, 2 for its length and 8 for each size.
  h.writeUInt16(big ? 20 : 0);
  h.writeString(entry.name);
  if (big) {
    h.writeUInt16(kZip64Extra);
    h.writeUInt16(16);
    put64(h, entry.size);
    put64(h, compressedSize);
  }
  // Recorded before the header is emitted, while offset_ is still the position where that header
  // starts.
  entries_.push_back({entry, compressedSize, offset_});
  emit(view(h));
  // With a compressed size of zero the entry is complete at once and needs no write.
  pending_ = compressedSize;
}

void ZipWriter::write(std::string_view data) {
  // Checked before the subtraction, which would otherwise wrap around to a huge unsigned count.
  if (data.size() > pending_) throw std::logic_error("ZipWriter - more data than the entry's size");
  pending_ -= data.size();
  emit(data);
}

uint64_t ZipWriter::finish() {
  // A second call writes nothing and answers the same length.
  if (finished_) return offset_;
  if (pending_ != 0) throw std::logic_error("ZipWriter - the last entry is incomplete");
  const uint64_t directoryStart = offset_;
  for (const Written& w : entries_) {
    const Entry& e = w.entry;
    // The ZIP64 extra holds, in this order, only the values that overflow.
    corvane::io::BytesOutput extra;
    // These tests match those in field32, so a value is in the extra exactly when its classic
    // field holds the marker. A small entry that starts at 5 GiB gets an 8-byte extra with the
    // offset alone.
    if (e.size >= k32) put64(extra, e.size);
    if (w.compressedSize >= k32) put64(extra, w.compressedSize);
    if (w.offset >= k32) put64(extra, w.offset);
    const bool big = extra.length() > 0;
    const NameForm form = nameForm(e.name);
    corvane::io::BytesOutput c;
    c.writeUInt32(kCentralHeader);
    // Only the version in the low byte is raised; the host stays, so 0x0314 becomes 0x032D.
    c.writeUInt16(big ? static_cast<uint16_t>((form.madeBy & 0xFF00) | kVersion64) : form.madeBy);
    c.writeUInt16(big ? kVersion64 : kVersion);
    c.writeUInt16(form.flags);
    c.writeUInt16(e.deflated ? 8 : 0);
    c.writeUInt16(e.dosTime);
    c.writeUInt16(e.dosDate);
    c.writeUInt32(e.crc32);
    c.writeUInt32(field32(w.compressedSize));
    c.writeUInt32(field32(e.size));
    c.writeUInt16(static_cast<uint16_t>(e.name.size()));
    // The 4 covers the extra's own id and length fields, which `extra` does not hold.
    c.writeUInt16(big ? static_cast<uint16_t>(4 + extra.length()) : 0);
    c.writeUInt16(0);  // comment
    c.writeUInt16(0);  // disk
    c.writeUInt16(0);  // internal attributes
    c.writeUInt32(form.externalAttributes);
    c.writeUInt32(field32(w.offset));
    c.writeString(e.name);
    if (big) {
      c.writeUInt16(kZip64Extra);
      c.writeUInt16(static_cast<uint16_t>(extra.length()));
      c.writeBytes(extra.bytes().data(), extra.length());
    }
    emit(view(c));
  }
  const uint64_t directorySize = offset_ - directoryStart;
  const uint64_t count = entries_.size();
  corvane::io::BytesOutput end;
  if (count >= k16 || directorySize >= k32 || directoryStart >= k32) {
    // The end records are gathered in `end` and emitted together, so offset_ is still where the
    // ZIP64 end record will start. The locator below points there.
    const uint64_t zip64End = offset_;
    end.writeUInt32(kZip64End);
    // Two 2-byte versions, two 4-byte disk numbers and four 8-byte values: 4 + 8 + 32 = 44.
    put64(end, 44);  // the record's size after this field
    end.writeUInt16(kVersion64);
    end.writeUInt16(kVersion64);
    end.writeUInt32(0);  // this disk
    end.writeUInt32(0);  // the directory's disk
    // The count appears twice: entries on this disk and entries in all, which are equal in a
    // one-disk archive.
    put64(end, count);
    put64(end, count);
    put64(end, directorySize);
    put64(end, directoryStart);
    end.writeUInt32(kZip64Locator);
    end.writeUInt32(0);
    put64(end, zip64End);
    end.writeUInt32(1);  // disks in all
  }
  end.writeUInt32(kEnd);
  end.writeUInt16(0);
  end.writeUInt16(0);
  // 70,000 entries are written as 65,535, the marker that sends the reader to the ZIP64 record.
  end.writeUInt16(static_cast<uint16_t>(std::min(count, k16)));
  end.writeUInt16(static_cast<uint16_t>(std::min(count, k16)));
  end.writeUInt32(field32(directorySize));
  end.writeUInt32(field32(directoryStart));
  end.writeUInt16(0);  // comment
  emit(view(end));
  finished_ = true;
  return offset_;
}

namespace {
// One deflate state per thread, reset for each entry: setting one up costs
// more than deflating a label record.
struct Deflater {
  z_stream z{};
  bool ready = false;
  // Negative window bits ask zlib for raw deflate with a 32 KiB window, the form a ZIP entry
  // holds.
  Deflater() { ready = deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
};
}  // namespace

std::string ZipWriter::deflateRaw(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<uInt>::max()) throw std::invalid_argument("ZipWriter - too much to deflate at once");
  thread_local Deflater d;
  // The set-up is tried once per thread; if it failed, each later call on that thread throws here
  // too.
  if (!d.ready || deflateReset(&d.z) != Z_OK) throw std::runtime_error("ZipWriter - deflate could not start");
  z_stream& z = d.z;
  // Sized for the worst case, because the whole stream has to end within the single deflate call
  // below.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END) throw std::runtime_error("ZipWriter - deflate failed");
  // total_out counts from the last reset, so it is the length of this stream alone.
  out.resize(z.total_out);
  return out;
}

uint32_t ZipWriter::crc(std::string_view bytes) {
  uLong c = crc32(0L, Z_NULL, 0);
  // zlib takes at most 4 GiB at a time.
  for (size_t at = 0; at < bytes.size();) {
    // The running value carries over from piece to piece: 5 GiB is taken as 4,294,967,295 bytes
    // and then 1,073,741,825. Empty input skips the loop and gives 0.
    const size_t n = std::min<size_t>(bytes.size() - at, std::numeric_limits<uInt>::max());
    c = crc32(c, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(n));
    at += n;
  }
  return static_cast<uint32_t>(c);
}

}  // namespace pnd
