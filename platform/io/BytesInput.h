#pragma once
// A little-endian reader over a byte buffer.  Every read checks that the
// bytes are there: reading past the end throws EndOfInput and leaves the
// position where it was.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::io {

// The one text of the end-of-input failure, shared by every reader.
inline constexpr const char* kEndOfInputMessage = "Unexpected end of input";

class EndOfInput : public std::runtime_error {
 public:
  EndOfInput() : std::runtime_error(kEndOfInputMessage) {}
};

class BytesInput {
 public:
  // A reader over bytes that the caller keeps alive while it reads.
  BytesInput(const uint8_t* data, size_t length);
  // A reader that owns its bytes.
  explicit BytesInput(std::vector<uint8_t> bytes);
  // The whole file, read into memory.  Throws std::runtime_error
  // "Could not read file <path>: <reason>".
  static BytesInput fromFile(const std::string& path);

  size_t length() const { return length_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return length_ - pos_; }
  // Moves to an absolute position; past the end throws EndOfInput.
  void seek(size_t position);
  void skip(size_t n);

  uint8_t readByte();
  int8_t readInt8();
  uint16_t readUInt16();
  int16_t readInt16();
  uint32_t readUInt32();
  int32_t readInt32();
  float readFloat();
  double readDouble();
  // Exactly n bytes into out.
  void readFully(uint8_t* out, size_t n);
  std::vector<uint8_t> readBytes(size_t n);
  // n bytes taken as UTF-8 text (not checked).
  std::string readString(size_t n);

 private:
  const uint8_t* take(size_t n);

  std::shared_ptr<const std::vector<uint8_t>> owned_;
  const uint8_t* data_ = nullptr;
  size_t length_ = 0;
  size_t pos_ = 0;
};

}  // namespace corvane::io
