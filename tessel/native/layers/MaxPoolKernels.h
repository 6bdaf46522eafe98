// The row kernels of max pooling over channels-last [H, W, C] tensors.
//
// Output element (y, x, c) is the maximum over the window rows
// max(0, y*sy - padY) .. min(H, y*sy - padY + ky) - 1 and columns
// likewise, starting from the window's top-left value and taking a later
// value only when it is strictly greater (rows top to bottom, columns left
// to right).  Positions outside the input take no part.  The scalar kernel
// is the reference; the vector kernels apply the same rule to 4 or 8
// channels at once (a packed maximum picks its first operand only when it
// is strictly greater, as the rule does), so their results are identical,
// NaN and signed zeros included.
#pragma once

#include <cstdint>

#include "tessel/native/core/TensorType.h"
#include "tessel/native/layers/VectorLevel.h"

namespace tessel {

struct MaxPoolGeometry {
  int32_t height = 0, width = 0, channels = 0;  // input
  int32_t outHeight = 0, outWidth = 0;
  int32_t poolHeight = 1, poolWidth = 1;
  int32_t strideY = 1, strideX = 1;
  int32_t padY = 0, padX = 0;  // leading padding (may be negative)
  int64_t inRowStride = 0;     // elements between input rows
};

// Output row y (outWidth * channels contiguous values) from the input.
using MaxPoolRowKernel = void (*)(const MaxPoolGeometry& g, const void* input, void* output, int32_t y);

template <class T>
void maxPoolRowScalar(const MaxPoolGeometry& g, const void* input, void* output, int32_t y);
void maxPoolRowF32Sse(const MaxPoolGeometry& g, const void* input, void* output, int32_t y);  // C % 4 == 0
void maxPoolRowF32Avx(const MaxPoolGeometry& g, const void* input, void* output, int32_t y);  // C % 8 == 0

// The kernel for Float32 or UInt8 at `level`: 8 channels per step when
// C % 8 == 0 at the Avx level, 4 when C % 4 == 0 from the Sse level, else
// the scalar kernel.
MaxPoolRowKernel chooseMaxPoolKernel(TensorType type, int32_t channels, VectorLevel level);

}  // namespace tessel
