// The pair rule of the 256-bit direct member, column by column, for the
// members that stand in for it on 3x3 kernels of dilation 1: pixel x pairs
// with x + 1 when x has no column left of the image, x + 1 exists and its
// last column lies inside the row; pairs are taken greedily from the left.
// A paired pixel is activated through applyActivation, a single one
// through the packed steps' own code.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/conv/ConvFloatRows.h"

namespace tessel {

// 1 for every output column of `job` that the general member pairs.
inline std::vector<uint8_t> pairedColumns3x3(const FloatConvolutionJob& job) {
  const int32_t w = job.outputWidth, sx = job.strideX;
  std::vector<uint8_t> paired(static_cast<size_t>(w > 0 ? w : 0), 0);
  for (int32_t x = 0; x < w;) {
    const int64_t x0 = int64_t{x} * sx - job.padX;
    if (x0 >= 0 && x + 1 < w && x0 + sx + 2 < job.inputWidth) {
      paired[static_cast<size_t>(x)] = paired[static_cast<size_t>(x) + 1] = 1;
      x += 2;
    } else {
      ++x;
    }
  }
  return paired;
}

}  // namespace tessel
