// The row dispatch of the processor convolutions: which row function a
// run takes for the layer's settings and the run's element types.  The
// choice is a value so that it can be named, tested and switched on.
#pragma once

#include <cstdint>
#include <string>

#include "tessel/native/core/TensorType.h"

namespace tessel {

class Conv2DBase;

enum class ConvRowKernel : int32_t {
  QuantPointwiseToF32,  // UInt8 1x1 into Float32, linear
  QuantPointwise,       // UInt8 1x1; size0 = input channels served (0 any)
  QuantDepthwise,
  QuantStride2,  // size0 = 3 or 0 (any)
  QuantRelu,     // 256-bit only; size0 = V (0 any)
  QuantDirect,   // size0 = V, size1 = output channels (0 any)
  QuantGeneric,  // every UInt8 layer no member above serves (one body, both forms)
  PointwiseToU8,
  DeconvToU8,
  DirectU8InToU8,
  DirectToU8,
  Pointwise,
  Deconv,
  DirectU8In,
  Direct,
  WinogradToU8,
  Winograd,
};

// The four processor forms.
enum class ConvClass : int32_t { Conv2D, Conv2DAvx, Conv2DWinograd, Conv2DWinogradAvx };

struct ConvRowChoice {
  ConvRowKernel kernel = ConvRowKernel::Direct;
  int32_t size0 = 0;  // 0: any
  int32_t size1 = 0;
  // A Conv2DAvx layer whose 8-bit rows run the 128-bit member (no AVX2).
  bool narrow = false;
  bool operator==(const ConvRowChoice&) const = default;
};

// What the 8-bit members assume beyond the table's own conditions, as the
// layer and the run stand (the direct forms fill it before each run).
struct ConvMemberFacts {
  int32_t dilationX = 1, dilationY = 1;
  bool wide8Bit = false;   // the 256-bit 8-bit members may run (AVX2)
  bool packed8x4 = false;  // the eight-channel weight runs (qWeights8x4) exist
  bool weightRows = false; // 8-bit weight rows exist (not for separable weights)
  int64_t workerBytes = 0; // bytes of every worker's byte block for this run (0: none)
};

// The first matching row of the form's dispatch table for input and output
// element types `in` and `out`.  A UInt8 layer that meets a row's
// condition but not what that row's member assumes gets the member that
// serves it: the direct members (any stride of an ordinary 3x3 kernel) or
// the generic UInt8 rows.
ConvRowChoice selectConvRowKernel(const Conv2DBase& layer, ConvClass form, TensorType in, TensorType out,
                                  const ConvMemberFacts& facts = {});

// The byte blocks the stride-2 and the ReLU-multiple members need per
// worker (0 for other layers).
int64_t stride2WorkerBytes(int32_t inputChannels, int32_t outputWidth);
int64_t reluWorkerBytes(int32_t inputChannels, int32_t outputHeight);

// The row function's name, e.g. "Conv2DAvx::runQuantDirectRows<144,16>".
std::string convRowKernelName(ConvClass form, const ConvRowChoice& choice);

// Rows that compute on 8-bit data (the input's quantisation applies).
inline bool isQuantizedRowKernel(ConvRowKernel k) {
  return k == ConvRowKernel::QuantPointwiseToF32 || k == ConvRowKernel::QuantPointwise ||
         k == ConvRowKernel::QuantDepthwise || k == ConvRowKernel::QuantStride2 || k == ConvRowKernel::QuantRelu ||
         k == ConvRowKernel::QuantDirect || k == ConvRowKernel::QuantGeneric;
}

}  // namespace tessel
