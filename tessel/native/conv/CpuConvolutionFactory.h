// The choice of processor convolution class and its construction.  The
// factory itself, createCpuConv2D, is declared with its seam in
// graph/ConvolutionFactory.h.
#pragma once

#include <cstdint>

#include "tessel/native/conv/ConvRowDispatch.h"
#include "tessel/native/graph/Layer.h"
#include "tessel/native/graph/LayerTypes.h"

namespace tessel {

// Winograd-eligible: allowed, 4-D [out][3][3][in] weights with out and in
// multiples of 4, no pointwise weights, strides and dilations 1, no
// deconvolution, no 8-bit use.  With AVX and FMA: the 256-bit Winograd
// form when eligible and both counts are multiples of 8, the 128-bit one
// when eligible otherwise, else Conv2DAvx.  Without: Conv2DWinograd when
// eligible, else Conv2D.
ConvClass chooseConvolutionClass(bool processorHasAvx, int32_t strideY, int32_t strideX, bool deconvolution,
                                 const Tensor* weights, const Tensor* pointwiseWeights, bool allowWinograd,
                                 int32_t dilationX, int32_t dilationY, bool wantInt8);

// The Winograd forms pad by one pixel and keep the input's size: only
// PadSame (with a 3x3 kernel and stride 1) or custom padding 1 fit them;
// createCpuConv2D lets no other padding reach them.
bool winogradPaddingFits(const Padding& padding);

// A new layer of class `form` at reference count 0 (construction failures
// raise).
Layer* createCpuConv2DAs(ConvClass form, int32_t strideY, int32_t strideX, bool deconvolution, int32_t activation,
                         const Padding& padding, Tensor* weights, Tensor* pointwiseWeights, Tensor* bias,
                         int32_t dilationX, int32_t dilationY);

}  // namespace tessel
