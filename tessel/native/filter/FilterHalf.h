// The one-dimensional filter half pass: every line (one row, one channel) of
// a [rows][n] or [rows][n][channels] source is correlated with 2h + 1
// weights, each output times the factor of its position, and written
// transposed as [n][rows][channels].  Weights whose place falls off the line
// are dropped (no padding); one double accumulator, products added in order.
#pragma once

#include <cstdint>

#include "tessel/native/core/TensorType.h"

namespace tessel {

struct FilterHalfJob {
  const void* src = nullptr;
  void* dst = nullptr;
  const double* filter = nullptr;  // 2h + 1 weights, borrowed
  const double* norm = nullptr;    // n factors, borrowed
  int32_t h = 0;
  int32_t rows = 0;
  int32_t n = 0;
  int32_t channels = 0;
};

using FilterHalfFn = void (*)(const FilterHalfJob& job);

// The kernel for a source and a destination element type; null for a type
// outside the ten served (Float16 on either side).  Signed and unsigned 8-
// and 16-bit destinations share one kernel (they store the same low bits).
FilterHalfFn findFilterHalfKernel(TensorType src, TensorType dst);

// The kernel the tensor member runs: the vector form (FilterHalfVector.h)
// when the processor has AVX, else the plain kernel.  Both give the same
// bits.
FilterHalfFn selectFilterHalfKernel(TensorType src, TensorType dst);

}  // namespace tessel
