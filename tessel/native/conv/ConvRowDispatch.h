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
  bool operator==(const ConvRowChoice&) const = default;
};

// The first matching row of the form's dispatch table for input and output
// element types `in` and `out`.
ConvRowChoice selectConvRowKernel(const Conv2DBase& layer, ConvClass form, TensorType in, TensorType out);

// The row function's name, e.g. "Conv2DAvx::runQuantDirectRows<144,16>".
std::string convRowKernelName(ConvClass form, const ConvRowChoice& choice);

// Rows that compute on 8-bit data (the input's quantisation applies).
inline bool isQuantizedRowKernel(ConvRowKernel k) {
  return k == ConvRowKernel::QuantPointwiseToF32 || k == ConvRowKernel::QuantPointwise ||
         k == ConvRowKernel::QuantDepthwise || k == ConvRowKernel::QuantStride2 || k == ConvRowKernel::QuantRelu ||
         k == ConvRowKernel::QuantDirect;
}

}  // namespace tessel
