#pragma once
// A region mask: one byte per pixel, row by row, 0 outside the region.
// Disposing frees the bytes at once; using them afterwards fails with a
// clear error instead of touching freed memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pnd {

class AlphaMask {
 public:
  // width x height bytes, all 0.  Negative sizes fail with std::invalid_argument.
  AlphaMask(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  // width * height.
  size_t size() const { return size_t(width_) * size_t(height_); }

  // The pixel bytes; fail with std::logic_error once disposed.
  uint8_t* data();
  const uint8_t* data() const;
  uint8_t at(int x, int y) const { return data()[size_t(y) * size_t(width_) + size_t(x)]; }

  void dispose();
  bool disposed() const { return disposed_; }

 private:
  int width_;
  int height_;
  bool disposed_ = false;
  std::vector<uint8_t> bytes_;
};

using AlphaMaskRef = std::shared_ptr<AlphaMask>;

}  // namespace pnd
