// Asking for input rows ahead, for the direct members that copy or convert
// whole input rows per worker: while one output row computes, the rows
// the next one will copy are brought into the second-level cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessel/native/conv/ConvFloatRows.h"
#include "tessel/native/conv/ConvPrefetch.h"

namespace tessel {

// The `count` input rows of `job` from row iy (those inside the image);
// `elementSize` is the size of one input element.
inline void prefetchInputRows(const FloatConvolutionJob& job, int64_t iy, int32_t count, size_t elementSize) {
  const char* in = static_cast<const char*>(job.input);
  const int64_t size = static_cast<int64_t>(elementSize);
  const int64_t rowBytes = int64_t{job.inputWidth} * job.inputPixelStride * size;
  for (int32_t i = 0; i < count; ++i, ++iy) {
    if (iy < 0 || iy >= job.inputHeight) continue;
    const char* row = in + iy * job.inputRowStride * size;
    for (int64_t b = 0; b < rowBytes; b += 64) prefetchToSecondLevel(row + b);
  }
}

}  // namespace tessel
