// Axis permutation copies: a source of up to five axes, read through any
// strides, written densely in the row-major order of the permuted shape.
//
// One member per element storage (b8, b16, b32, f32, f64, b64); every
// element moves bit for bit, so one member serves both signednesses of a
// width and Float16 travels as a 16-bit pattern.  Output axis k is source
// axis perm[k].  The caller guarantees: perm holds each of 0 .. axes-1 once,
// axes <= 5; dims and strides have at least max(axes, 1) entries (strides in
// elements); source and output do not overlap; the output holds the product
// of the lengths.  The kernels check nothing, raise nothing and allocate
// nothing.
#pragma once

#include <cstdint>

#include "tessel/native/core/TensorType.h"

namespace tessel {

constexpr int32_t kMaxPermuteAxes = 5;

template <class Storage>
struct PermuteCopy {
  static void run(const void* source, void* output, const int64_t* dims, const int64_t* strides,
                  const int64_t* perm, int32_t axes);
};

extern template struct PermuteCopy<b8>;
extern template struct PermuteCopy<b16>;
extern template struct PermuteCopy<b32>;
extern template struct PermuteCopy<f32>;
extern template struct PermuteCopy<f64>;
extern template struct PermuteCopy<b64>;

// Runs the member serving `type`; answers false (and copies nothing) for a
// code that is none of the eleven element types.
bool permuteCopyFor(TensorType type, const void* source, void* output, const int64_t* dims,
                    const int64_t* strides, const int64_t* perm, int32_t axes);

}  // namespace tessel
