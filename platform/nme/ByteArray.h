#pragma once
// A byte buffer with a length, read from and written to whole files.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nme {

class ByteArray {
 public:
  std::vector<uint8_t> bytes;

  ByteArray() = default;
  explicit ByteArray(size_t length) : bytes(length) {}
  explicit ByteArray(std::vector<uint8_t> b) : bytes(std::move(b)) {}
  ByteArray(const uint8_t* p, size_t n) : bytes(p, p + n) {}
  static ByteArray fromString(std::string_view s) {
    return ByteArray(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }

  size_t length() const { return bytes.size(); }
  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  uint8_t& operator[](size_t i) { return bytes[i]; }
  uint8_t operator[](size_t i) const { return bytes[i]; }
  // The bytes as text (no conversion).
  std::string toString() const { return std::string(bytes.begin(), bytes.end()); }

  // The whole file.  Throws std::runtime_error "Could not read file <path>: <reason>".
  static ByteArray readFile(const std::string& path);
  // Writes the whole file, replacing it crash-safely (corvane::io::replaceFile:
  // a crash leaves the old file or the new one, a link is written through).
  // Throws corvane::io::FileError, a std::runtime_error, "Could not write
  // file <path>: <reason>".
  void writeFile(const std::string& path) const;
};

using ByteArrayRef = std::shared_ptr<ByteArray>;

}  // namespace nme
