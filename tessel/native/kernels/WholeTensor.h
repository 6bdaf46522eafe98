// Kernels that move every element of a tensor, in storage order, converting
// between its element type and one fixed host type:
//
//   ReadAllAs<H>     elements -> host array   (H = s32, f32, f64 or bool)
//   WriteAllFrom<H>  host array -> elements   (same four)
//   SetNonZero<V>    every non-zero element becomes one value
//                    (V = s32 for 8- to 32-bit integer tensors, s64 for
//                    64-bit integer tensors, f64 for floating ones)
//
// Host booleans are single bytes: reading gives 0 or 1 (1 when the element
// is non-zero, see isNonZero); writing converts the byte as an unsigned
// 8-bit integer.  All other conversions are the plain ones (convertValue).
//
// A cursor is advanced past the values it gave or took; a tensor of a type a
// member does not serve is left alone and the cursor does not move.  The
// caller guarantees element-count values at the cursor.
#pragma once

#include <cstdint>

#include "tessel/native/core/Tensor.h"

namespace tessel {

// The element of a host array of kind H.
template <class H>
struct HostElemOf {
  using type = typename H::Elem;
};
template <>
struct HostElemOf<bool> {
  using type = uint8_t;
};
template <class H>
using HostElem = typename HostElemOf<H>::type;

// Takes a read view.
template <class H>
struct ReadAllAs {
  static void run(const Tensor& t, HostElem<H>*& cursor);
};

// Takes an update view.
template <class H>
struct WriteAllFrom {
  static void run(const Tensor& t, const HostElem<H>*& cursor);
};

// Takes an update view; zero elements are not written.
template <class V>
struct SetNonZero {
  static void run(const Tensor& t, typename V::Elem value);
};

}  // namespace tessel
