// The OpenCL convolution offer: every convolution of dilation 1.
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/gpu/OpenCLConv2D.h"

namespace tessel::ocl {

Layer* OpenCLContext::createConv2D(int32_t strideX, int32_t strideY, bool transposed, int32_t activation,
                                   const Padding& padding, Tensor* weights, Tensor* bias, int32_t dilation1,
                                   int32_t dilation2) {
  if (dilation1 != 1 || dilation2 != 1) return nullptr;
  return new OpenCLConv2D(this, strideY, strideX, transposed, activation, padding, weights, bias);
}

}  // namespace tessel::ocl
