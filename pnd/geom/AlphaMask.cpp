/*
 * Manages the storage of a region mask, whose dimensions stay readable after dispose() while
 * data() throws.
 */
#include "pnd/geom/AlphaMask.h"

#include <stdexcept>

namespace pnd {

AlphaMask::AlphaMask(int width, int height) : width_(width), height_(height) {
  // Must precede size(), whose casts would make a negative side huge.
  if (width < 0 || height < 0) throw std::invalid_argument("AlphaMask - negative size");
  bytes_.assign(size(), 0);
}

uint8_t* AlphaMask::data() {
  if (disposed_) throw std::logic_error("AlphaMask - used after dispose");
  return bytes_.data();
}

const uint8_t* AlphaMask::data() const {
  if (disposed_) throw std::logic_error("AlphaMask - used after dispose");
  return bytes_.data();
}

void AlphaMask::dispose() {
  disposed_ = true;
  // Swapping with an empty vector gives up the storage; clear() would keep the capacity.
  std::vector<uint8_t>().swap(bytes_);
}

}  // namespace pnd
