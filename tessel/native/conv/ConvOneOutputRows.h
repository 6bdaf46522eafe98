// The 256-bit direct member for layers with one output channel (a
// network's last layer, a map of scores).  The general member computes one
// pixel at a time: a gathered window, one chain of fused multiply-adds and
// a lane tree stored and summed by scalar code.  This member computes
// eight neighbouring pixels at once, reading windows that lie inside the
// image in place (a run that crosses from one kernel row to the next is
// put together from two masked loads), so each weight run is loaded once
// for eight pixels and eight independent chains hide the multiply-add
// latency; the lane trees, the bias, the tail of the dot product and the
// activation then run with the pixels in the lanes.  Rows whose windows
// reach above or below the image run the same blocks over a zero-padded
// copy of their input, a chunk of pixels at a time.  Each output keeps the
// general member's order (lane i of the window: a product, then a fused
// multiply-add per further run; the lane tree; + bias; the tail; the
// single-value activation), so it gives the bytes of that member.
#pragma once

#include <cstdint>

#include "tessel/native/conv/ConvFloatRows.h"

namespace tessel {

// True when the member computes `kernel` for `job` (the direct rows of a
// 256-bit layer): Float32 input whose pixels are whole runs of channels,
// one output channel, a plain kernel of more than one tap whose rows hold
// at least eight floats (kernel width x channels; a run then crosses into
// one next row at most), dilation 1.
inline bool oneOutputRowsFit(const FloatConvolutionJob& job, ConvRowKernel kernel) {
  const bool direct = kernel == ConvRowKernel::Direct || kernel == ConvRowKernel::DirectToU8;
  const int64_t k = int64_t{job.kernelHeight} * job.kernelWidth * job.inputChannels;
  return direct && !job.deconvolution && !job.depthwise && !job.inputBytes && job.pointwiseRows == nullptr &&
         job.packWidth == 0 && job.outputChannels == 1 && job.kernelHeight * job.kernelWidth > 1 &&
         job.kernelWidth * job.inputChannels >= 8 &&
         job.dilationX == 1 && job.dilationY == 1 &&
         job.inputChannels > 0 && job.inputPixelStride == job.inputChannels && job.strideX >= 1 && job.strideY >= 1 &&
         job.weightRows != nullptr && job.gatherBlocks != nullptr && job.gatherStride >= k && job.outputWidth > 0;
}

// The sigmoid of four values exactly as the single-value code gives it
// (activateValue, code 2: 1 / (exp(-v) + 1) in double precision, rounded
// to float), four at a time: a vector exponential accurate far beyond
// float precision, and the library's own routine for every value whose
// double result lies too near the midpoint between two floats for that
// accuracy to decide its rounding (and for values beyond +-80 or NaN).
// `out` may be `in`.  Needs AVX and FMA.
void sigmoidFour256(const float* in, float* out);

// sigmoidFour256 over n values (a last one to three by the single-value
// code), sixteen at a time so the long chains of neighbouring groups
// overlap; where the processor has AVX2 the sixteen come from a table of
// 2^(j / 64) and a shorter polynomial (the same floats).  `out` may be
// `in`.  Needs AVX and FMA.
void sigmoidRun256(const float* in, float* out, int64_t n);

// Claims output rows of `layer` until none is left.  Needs AVX and FMA.
void runOneOutputRows256(const FloatConvolutionJob& job, ConvRowKernel kernel, Layer& layer, int32_t workerIndex);

}  // namespace tessel
