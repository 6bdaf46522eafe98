// The 256-bit direct member for layers with few input channels (a
// network's first layer: 1 to 4 input channels, 3x3): output pixels in the
// vector lanes instead of window positions.  Each output value is the
// same chain of operations the packed steps of the 256-bit direct member
// perform (lane i of the window runs: a product, then a fused
// multiply-add per further run; the lane tree; + bias; the activation
// routine the pair rule gives that pixel), so it gives the bytes of that
// member; only eight pixels share each operation.
#pragma once

#include <cstdint>

#include "tessel/native/conv/ConvFloatRows.h"

namespace tessel {

// Input channels the member is built for.
constexpr int32_t kFewChannelsMax = 4;

// True when the member computes `kernel` for `job` (the direct rows of a
// 256-bit layer): a plain 3x3 kernel of dilation 1 over 1 .. 4 input
// channels, eight-wide packs, horizontal stride 1 or 2.
inline bool fewChannelRowsFit(const FloatConvolutionJob& job, ConvRowKernel kernel) {
  const bool direct = kernel == ConvRowKernel::Direct || kernel == ConvRowKernel::DirectToU8 ||
                      kernel == ConvRowKernel::DirectU8In || kernel == ConvRowKernel::DirectU8InToU8;
  return direct && !job.deconvolution && !job.depthwise && job.pointwiseRows == nullptr && job.packWidth == 8 &&
         job.packs != nullptr && job.kernelHeight == 3 && job.kernelWidth == 3 && job.dilationX == 1 &&
         job.dilationY == 1 && job.inputChannels >= 1 && job.inputChannels <= kFewChannelsMax &&
         (job.strideX == 1 || job.strideX == 2) && job.strideY >= 1 && job.outputChannels % 4 == 0 &&
         static_cast<int64_t>(job.packs->size()) * 4 == job.outputChannels && job.outputWidth > 0;
}

// Claims output rows of `layer` until none is left.  Needs AVX and FMA.
void runFewChannelRows256(const FloatConvolutionJob& job, ConvRowKernel kernel, Layer& layer, int32_t workerIndex);

}  // namespace tessel
