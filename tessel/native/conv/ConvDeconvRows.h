// The 256-bit member for deconvolutions (transposed convolutions whose
// kernel is a multiple of the stride).  Output pixels of one column group
// share their window (rows x columns input pixels, kernel / stride each);
// each phase of the group is an ordinary small convolution over that
// window.  The member computes several windows against four output
// channels of a phase at once (each input run loaded once for four
// channels, each weight run once for every window), reading windows that
// lie inside the image in place.  Each output value keeps the order of
// the general 256-bit member's dot product (lane i of the window: a
// product, then a fused multiply-add per further run; the lane tree;
// + bias; the tail; the single-value activation), so a layer gives the
// same bytes whichever member serves it.
#pragma once

#include <cstdint>

#include "tessel/native/conv/ConvFloatRows.h"

namespace tessel {

// True when the member computes `kernel` for `job`: the deconvolution rows
// (Float32 input) of a 256-bit layer with its phase rows and gather blocks.
inline bool deconvRowsFit(const FloatConvolutionJob& job, ConvRowKernel kernel) {
  const bool deconv = kernel == ConvRowKernel::Deconv || kernel == ConvRowKernel::DeconvToU8;
  if (!deconv || !job.deconvolution || job.inputBytes || job.depthwise || job.pointwiseRows != nullptr) return false;
  if (job.strideX < 1 || job.strideY < 1 || job.kernelWidth % job.strideX != 0 || job.kernelHeight % job.strideY != 0)
    return false;
  const int64_t k = int64_t{job.kernelHeight / job.strideY} * (job.kernelWidth / job.strideX) * job.inputChannels;
  return k > 0 && job.rowLength == k && job.weightRows != nullptr && job.gatherBlocks != nullptr &&
         job.gatherStride >= k && job.outputChannels > 0 && job.outputWidth > 0;
}

// Claims output rows of `layer` until none is left.  Needs AVX and FMA.
void runDeconvRows256(const FloatConvolutionJob& job, ConvRowKernel kernel, Layer& layer, int32_t workerIndex);

}  // namespace tessel
