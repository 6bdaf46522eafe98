// The 8-bit ReLU rows of Conv2DAvx for channel multiples: UInt8 to UInt8,
// 3x3 kernel, strides 1, dilation 1, one pixel of padding on each side,
// an output the size of the input, cin a multiple of 16, cout a multiple
// of 8, the packed weights (qWeights8x4) present.  Integer arithmetic
// only: exact sums started at qBias, requantisation I.
//
// Work units are output columns (claimRow answers the column).  A worker
// builds the column's strip in its byte block, (H + 2) strip rows of
// 3 x cin bytes, and computes the column's rows four at a time, then one
// at a time.  Strip entries outside the image hold the input's zero codes
// (job.zeroCodes): the two outside strip rows are written at the start of
// every run and the outside columns with each column, so nothing relies
// on the block's earlier contents.
#pragma once

#include <cstdint>

namespace tessel {

class Layer;
struct QuantConvolutionJob;

// The five members by the kernel volume built in: 144, 288, 576, 1152, or
// 0 (any: V = 9 x cin from the job).  `strip` is the worker's block of at
// least (outputHeight + 2) x 3 x cin bytes.  Needs AVX2 (the caller
// checks); the caller also checks the shape above.
void runQuantReluRows256(const QuantConvolutionJob& job, int32_t volume, Layer& layer, uint8_t* strip);

}  // namespace tessel
