/*
 * Appends values lowest byte first to one vector, whatever the host's byte order; floating-point
 * values pass through an integer of the same bits.
 */
#include "platform/io/BytesOutput.h"

#include <cstring>
#include <stdexcept>

namespace corvane::io {

void BytesOutput::writeUInt16(uint16_t v) {
  bytes_.push_back(uint8_t(v));
  bytes_.push_back(uint8_t(v >> 8));
}

void BytesOutput::writeUInt32(uint32_t v) {
  // 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
}

void BytesOutput::writeFloat(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  writeUInt32(u);
}

void BytesOutput::writeDouble(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  for (int i = 0; i < 8; ++i) bytes_.push_back(uint8_t(u >> (8 * i)));
}

void BytesOutput::writeBytes(const uint8_t* p, size_t n) {
  // An empty string_view may have a null data pointer, so this comes before the null check.
  if (!n) return;
  if (!p) throw std::invalid_argument("writeBytes - null buffer");
  bytes_.insert(bytes_.end(), p, p + n);
}

void BytesOutput::writeString(std::string_view s) {
  writeBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace corvane::io
