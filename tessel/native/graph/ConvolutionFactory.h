// The CPU convolution factory as the model graph sees it.  The model calls
// it through a replaceable pointer so that tests can give it a stand-in.
#pragma once

#include <cstdint>

#include "tessel/native/graph/Layer.h"
#include "tessel/native/graph/LayerTypes.h"

namespace tessel {

// A new convolution layer at reference count 0.
Layer* createCpuConv2D(int32_t strideY, int32_t strideX, bool deconvolution, int32_t activation,
                       const Padding& padding, Tensor* weights, Tensor* pointwiseWeights, Tensor* bias,
                       bool allowWinograd, int32_t dilationX, int32_t dilationY, bool wantInt8);

using CpuConvolutionFactory = Layer* (*)(int32_t, int32_t, bool, int32_t, const Padding&, Tensor*, Tensor*,
                                         Tensor*, bool, int32_t, int32_t, bool);

// The factory the model uses (createCpuConv2D unless replaced); setting
// answers the one before.
CpuConvolutionFactory cpuConvolutionFactory();
CpuConvolutionFactory setCpuConvolutionFactory(CpuConvolutionFactory factory);

}  // namespace tessel
