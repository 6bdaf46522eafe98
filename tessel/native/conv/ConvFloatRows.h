// The vector row functions of the direct convolutions whose arithmetic is
// done in float: Float32 or UInt8 input, Float32 output or UInt8 output
// under activation 4.  Two forms compute the same convolution over the
// same geometry, each with its own order of accumulation:
//
//   128-bit (Conv2D): four float lanes, every product rounded before it
//     is added; packs with runs of four kernel elements.
//   256-bit (Conv2DAvx): eight float lanes with fused multiply-add after
//     each dot product's first run; packs with runs of eight, two output
//     pixels at a time where the pair rule allows, eight-channel
//     depthwise steps.
//
// The layer fills one job record before the parallel run; the workers
// only read it.  Work units are output rows (also for deconvolutions).
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/conv/ConvRowDispatch.h"
#include "tessel/native/conv/ScalarConvolution.h"

namespace tessel {

class Layer;

struct FloatConvolutionJob : ScalarConvolutionJob {
  // The float weight packs (runs of packWidth = 4 or 8 elements; 0: none),
  // packGroups runs per block for an ordinary layer, and the bias the
  // packed steps and the pointwise rows read (never null).
  const std::vector<float*>* packs = nullptr;
  int32_t packWidth = 0;
  int32_t packGroups = 0;
  const float* packBias = nullptr;
  // Depthwise weights as [channel][tap] (also the first stage of a
  // separable layer).
  const float* depthwiseWeights = nullptr;
  // UInt8 input: code q of channel c enters as inputOffset[c] +
  // inputStep[c] x q (0 and 1 when the input has no quantisation record).
  const float* inputOffset = nullptr;
  const float* inputStep = nullptr;
};

// The row functions of the dispatch rows 10 and 11 (pointwise, deconvolution,
// direct with UInt8 input, direct); `kernel` names the member.  The 256-bit
// form must only be called when the processor has AVX and FMA.
void runFloatRows128(const FloatConvolutionJob& job, ConvRowKernel kernel, Layer& layer, int32_t workerIndex);
void runFloatRows256(const FloatConvolutionJob& job, ConvRowKernel kernel, Layer& layer, int32_t workerIndex);

// True for the kernels above.
inline bool isFloatRowKernel(ConvRowKernel k) {
  switch (k) {
    case ConvRowKernel::PointwiseToU8:
    case ConvRowKernel::DeconvToU8:
    case ConvRowKernel::DirectU8InToU8:
    case ConvRowKernel::DirectToU8:
    case ConvRowKernel::Pointwise:
    case ConvRowKernel::Deconv:
    case ConvRowKernel::DirectU8In:
    case ConvRowKernel::Direct:
      return true;
    default:
      return false;
  }
}

}  // namespace tessel
