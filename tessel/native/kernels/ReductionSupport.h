// Shared pieces of the reduction kernels: the comparison key of an element
// and the walk over the lines of one axis of a tensor of 1 to 4 axes.
#pragma once

#include <cstdint>
#include <type_traits>

#include "tessel/native/core/Half.h"

namespace tessel {

// Elements are compared through their key: Float16 through its exact
// single-precision value, every other type as itself (integers by their own
// signedness, floating point ordered so that NaN never compares true).
template <class Elem>
struct ElementKey {
  using Key = Elem;
  static Key of(Elem e) { return e; }
};
template <>
struct ElementKey<Half> {
  using Key = float;
  static Key of(Half e) { return halfToFloat(e); }
};

// The lines along axis `axis` of a tensor with `dims` (1 to 4) axes: the
// other axes in ascending order, padded at the front with axes of length 1,
// so that lines run as i over outer[0], j over outer[1], k over inner, k
// fastest.  Consecutive k lines lie `innerStride` elements apart.
struct AxisLines {
  int64_t outerLength[2] = {1, 1};
  int64_t outerStride[2] = {0, 0};
  int64_t innerLength = 1;
  int64_t innerStride = 0;
  int64_t length = 0;      // elements per line
  int64_t stride = 0;      // distance between consecutive elements of a line
  bool valid = false;      // false for an axis count outside 1..4

  AxisLines(const int64_t* shape, const int64_t* strides, int32_t dims, int32_t axis) {
    if (dims < 1 || dims > 4 || axis < 0 || axis >= dims) return;
    valid = true;
    length = shape[axis];
    stride = strides[axis];
    int64_t len[3] = {1, 1, 1};
    int64_t str[3] = {0, 0, 0};
    int slot = 3 - (dims - 1);
    for (int32_t a = 0; a < dims; ++a) {
      if (a == axis) continue;
      len[slot] = shape[a];
      str[slot] = strides[a];
      ++slot;
    }
    outerLength[0] = len[0];
    outerLength[1] = len[1];
    outerStride[0] = str[0];
    outerStride[1] = str[1];
    innerLength = len[2];
    innerStride = str[2];
  }

  // Calls f(first element offset, first output index, lines in this block,
  // distance between the block's lines) for blocks of at most `block`
  // consecutive lines, in line order.
  template <class F>
  void forEachBlock(int64_t block, F&& f) const {
    int64_t outIndex = 0;
    for (int64_t i = 0; i < outerLength[0]; ++i)
      for (int64_t j = 0; j < outerLength[1]; ++j) {
        const int64_t base = i * outerStride[0] + j * outerStride[1];
        for (int64_t k = 0; k < innerLength; k += block) {
          const int64_t count = innerLength - k < block ? innerLength - k : block;
          f(base + k * innerStride, outIndex, count, innerStride);
          outIndex += count;
        }
      }
  }
};

}  // namespace tessel
