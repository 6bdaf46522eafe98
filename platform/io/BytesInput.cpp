/*
 * Reads little-endian values through one cursor over borrowed or shared bytes. Reads that consume
 * bytes get them from take, which checks the bounds before it moves the position. Wider integers
 * are assembled byte by byte, so the host's byte order does not matter, and floating-point values
 * get their bits by memcpy.
 */
#include "platform/io/BytesInput.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace corvane::io {

BytesInput::BytesInput(const uint8_t* data, size_t length) : data_(data), length_(length) {
  if (!data && length) throw std::invalid_argument("BytesInput - null buffer");
}

// Copies of a reader share this buffer, so data_ stays valid in each of them.
BytesInput::BytesInput(std::vector<uint8_t> bytes)
    : owned_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {
  data_ = owned_->data();
  length_ = owned_->size();
}

BytesInput BytesInput::fromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Could not read file " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  char buf[1 << 16];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read usually comes up short and fails the stream, but gcount still counts its
    // bytes, so they are kept before the loop ends.
    bytes.insert(bytes.end(), buf, buf + in.gcount());
  }
  // Reaching the end sets the fail bit too; only bad marks a real read error.
  if (in.bad()) throw std::runtime_error("Could not read file " + path + ": read error");
  return BytesInput(std::move(bytes));
}

const uint8_t* BytesInput::take(size_t n) {
  // Compared with what remains, since pos_ + n could wrap for a huge n; pos_ never exceeds
  // length_.
  if (n > length_ - pos_) throw EndOfInput();
  const uint8_t* p = data_ + pos_;
  pos_ += n;
  return p;
}

void BytesInput::seek(size_t position) {
  if (position > length_) throw EndOfInput();
  pos_ = position;
}

void BytesInput::skip(size_t n) { take(n); }

uint8_t BytesInput::readByte() { return *take(1); }
int8_t BytesInput::readInt8() { return static_cast<int8_t>(*take(1)); }

uint16_t BytesInput::readUInt16() {
  const uint8_t* p = take(2);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
int16_t BytesInput::readInt16() { return static_cast<int16_t>(readUInt16()); }

uint32_t BytesInput::readUInt32() {
  const uint8_t* p = take(4);
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
int32_t BytesInput::readInt32() { return static_cast<int32_t>(readUInt32()); }

float BytesInput::readFloat() {
  uint32_t u = readUInt32();
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

double BytesInput::readDouble() {
  const uint8_t* p = take(8);
  uint64_t u = 0;
  // Runs from the last byte down, so p[0] ends in the lowest eight bits.
  for (int i = 7; i >= 0; --i) u = (u << 8) | p[i];
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

void BytesInput::readFully(uint8_t* out, size_t n) {
  if (!n) return;
  if (!out) throw std::invalid_argument("readFully - null buffer");
  std::memcpy(out, take(n), n);
}

std::vector<uint8_t> BytesInput::readBytes(size_t n) {
  const uint8_t* p = take(n);
  return std::vector<uint8_t>(p, p + n);
}

std::string BytesInput::readString(size_t n) {
  const uint8_t* p = take(n);
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace corvane::io
