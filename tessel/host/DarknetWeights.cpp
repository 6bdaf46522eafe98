/*
 * Opens a weights file, takes its header and then hands out byte runs strictly forwards. The
 * header goes through the same bounded read() as the floats, so position_ counts from the start of
 * the file and dataOffset_ is simply its value once the header is consumed.
 */
#include "tessel/host/DarknetWeights.h"

#include <filesystem>

namespace tessel::darknet {

std::unique_ptr<WeightsStream> WeightsStream::open(const std::string& filename) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(filename, ec)) return nullptr;
  const uintmax_t size = std::filesystem::file_size(filename, ec);
  if (ec) return nullptr;
  std::unique_ptr<WeightsStream> s(new WeightsStream());
  s->in_.open(filename, std::ios::binary);
  if (!s->in_) return nullptr;
  s->size_ = size;
  if (!s->readHeader()) return nullptr;
  return s;
}

bool WeightsStream::readHeader() {
  std::vector<uint8_t> b;
  // Shifting unsigned bytes makes the result independent of the host's byte order and keeps the
  // top byte out of signed shifts.
  auto int32At = [&b](size_t at) {
    return static_cast<int32_t>(uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
                                (uint32_t(b[at + 3]) << 24));
  };
  if (!read(12, b)) return false;
  major = int32At(0);
  minor = int32At(4);
  revision = int32At(8);
  // The count of images seen is read and not used.
  const int64_t version = int64_t{major} * 10 + minor;
  // Version 0.1 gives 1 and a 4-byte count, 0.2 gives 2 and an 8-byte one. The 64-bit product
  // cannot overflow whatever major holds.
  if (!read(version >= 2 ? 8 : 4, b)) return false;
  dataOffset_ = position_;
  return true;
}

bool WeightsStream::read(uint64_t bytes, std::vector<uint8_t>& out) {
  if (bytes > remaining()) return false;
  out.resize(static_cast<size_t>(bytes));
  if (bytes == 0) return true;
  in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(bytes));
  if (static_cast<uint64_t>(in_.gcount()) != bytes) {
    // The file changed under us: nothing more is read from it.
    size_ = position_;
    out.clear();
    return false;
  }
  position_ += bytes;
  return true;
}

}  // namespace tessel::darknet
