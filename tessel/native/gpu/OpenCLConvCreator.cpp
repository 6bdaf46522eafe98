// The OpenCL convolution offer.  Until the OpenCL convolution lands, none:
// the model builds the processor convolution.
#include "tessel/native/gpu/OpenCLContext.h"

namespace tessel::ocl {

Layer* OpenCLContext::createConv2D(int32_t strideX, int32_t strideY, bool transposed, int32_t activation,
                                   const Padding& padding, Tensor* weights, Tensor* bias, int32_t dilation1,
                                   int32_t dilation2) {
  return nullptr;
}

}  // namespace tessel::ocl
