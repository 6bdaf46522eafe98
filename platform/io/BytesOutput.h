#pragma once
// A growing little-endian byte buffer.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane::io {

class BytesOutput {
 public:
  void writeByte(uint8_t v) { bytes_.push_back(v); }
  void writeUInt16(uint16_t v);
  void writeInt16(int16_t v) { writeUInt16(static_cast<uint16_t>(v)); }
  void writeUInt32(uint32_t v);
  void writeInt32(int32_t v) { writeUInt32(static_cast<uint32_t>(v)); }
  void writeFloat(float v);
  void writeDouble(double v);
  void writeBytes(const uint8_t* p, size_t n);
  // The text's bytes as they are (UTF-8), without a length or terminator.
  void writeString(std::string_view s);

  // Room for n bytes in all, so a writer that knows its size grows once.
  void reserve(size_t n) { bytes_.reserve(n); }
  size_t length() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace corvane::io
