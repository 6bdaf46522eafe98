// The part of a scalar row job that every convolution form fills alike:
// the geometry of the last input check and the output placement.
#pragma once

#include "tessel/native/conv/Conv2DBase.h"
#include "tessel/native/conv/ScalarConvolution.h"

namespace tessel {

ScalarConvolutionJob scalarJobGeometry(const Conv2DBase& layer, int32_t dilationX, int32_t dilationY);

}  // namespace tessel
