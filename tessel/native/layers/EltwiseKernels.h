// Row kernels of the element-wise layer on Float32 runs: out[i] = f(a[i],
// b[i]) with a from input 0 and b from input 1.
//
//   multiply  b * a
//   add       b + a
//   maximum   b when b > a, else a (ties and NaN in a give a)
// then, with the ReLU, the value when it is > 0, else 0 (NaN gives 0).
//
// The scalar kernels are the reference.  The vector kernels compute the
// same single operation per element (packed multiply, add and maximum
// with the same operand order, then a packed maximum with zero, which
// picks the value only when it is strictly greater), so their results are
// identical.  `out` may be `a` or `b` itself, never a partial overlap.
#pragma once

#include <cstdint>

#include "tessel/native/layers/VectorLevel.h"

namespace tessel {

enum EltwiseOperation : int32_t { EltwiseMultiply = 0, EltwiseAdd = 1, EltwiseMaximum = 2 };

using EltwiseRowKernel = void (*)(const float* a, const float* b, float* out, int64_t n);

// The kernel of the operation with (relu) or without the ReLU at `level`.
EltwiseRowKernel chooseEltwiseKernel(int32_t operation, bool relu, VectorLevel level);

// The one value of the rule, for UInt8 forms and tests.
inline float eltwiseValue(int32_t operation, float a, float b) {
  switch (operation) {
    case EltwiseMultiply:
      return b * a;
    case EltwiseAdd:
      return b + a;
    default:
      return b > a ? b : a;
  }
}

}  // namespace tessel
