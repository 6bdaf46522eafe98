// The wide direct members of both float forms: plain 3x3 kernels of
// dilation 1 over any number of input channels, output channels in the
// vector lanes (eight for the 256-bit form, four for the 128-bit one, and
// eight for the 128-bit form's order on 256-bit registers where the
// processor has AVX), several pixels and channel groups a step.
//
// Each output value is the chain of operations the packed steps of the
// form's general member perform: lane i of the window (positions i, i + L,
// ... of the window in (kernel row, kernel column, input channel) order)
// is a chain of its own (256-bit: a product, then a fused multiply-add per
// further position, a position past the window adding the product of two
// zeros; 128-bit: from zero, each product rounded and added), the lanes
// combine by the form's tree, then + bias and the activation routine the
// general member gives that pixel.  So a layer gives the same bytes
// whichever member serves it.  Only the place of the chain differs: a
// vector holds the same lane chain of L output channels of one pixel, one
// broadcast input value serves all the channels of a step and one weight
// load all the pixels.
#pragma once

#include <cstdint>

#include "tessel/native/conv/ConvFloatRows.h"

namespace tessel {

// Register blocks of twelve accumulators: the channel groups of a block
// (four over three pixels for the 256-bit form's eight lane chains, two
// over six, a last group alone over twelve) from the groups left.  The
// four-chain order needs a register for each rounded product, so it never
// takes four groups over three pixels.
inline int32_t wideBlockGroups(int32_t groupsLeft, int32_t chains) {
  if (chains == 8 && groupsLeft >= 4) return 4;
  return groupsLeft >= 2 ? 2 : 1;
}
constexpr int32_t kWideAccumulators = 12;

// True for a layer whose weights the wide members can pack: a plain 3x3
// kernel (not depthwise, separable or deconvolution) of dilation 1 with
// packed weights of width `lanes`.
bool wideRowsPackable(int32_t kernelHeight, int32_t kernelWidth, int32_t dilationX, int32_t dilationY,
                      bool depthwise, bool separable, bool deconvolution, int32_t outputChannels);

// The weights ([output][window position], `window` positions a row) as the
// wide member of `chains` lane chains and `width` channels a vector reads
// them: per block of width-channel groups (wideBlockGroups), per lane
// chain i, per position of that chain, per group, the width channels'
// weights (0 past the output channels), written to `packs`
// (wideWeightFloats floats).
int64_t wideWeightFloats(int32_t outputChannels, int32_t window, int32_t width);
void packWideWeights(const float* weights, int32_t outputChannels, int32_t window, int32_t chains, int32_t width,
                     float* packs);

// True when the wide member of `chains` lane chains and `width` channels a
// vector computes `kernel` for `job` with `packs` of `packFloats` floats
// (from packWideWeights): a direct row of a plain 3x3 kernel of dilation
// 1, packs of the form's width, output channels a multiple of 4.
bool wideRowsFit(const FloatConvolutionJob& job, ConvRowKernel kernel, int32_t chains, int32_t width,
                 const float* packs, int64_t packFloats);

// Claim output rows of `layer` until none is left.  The 256-bit member
// needs AVX and FMA (packs of 8 chains, width 8); the 128-bit one SSE2
// (packs of 4 chains, width 4); runWideRows128Vex, the 128-bit form's
// order on 256-bit registers, AVX (packs of 4 chains, width 8).
void runWideRows256(const FloatConvolutionJob& job, const float* packs, ConvRowKernel kernel, Layer& layer);
void runWideRows128(const FloatConvolutionJob& job, const float* packs, ConvRowKernel kernel, Layer& layer);
void runWideRows128Vex(const FloatConvolutionJob& job, const float* packs, ConvRowKernel kernel, Layer& layer);

}  // namespace tessel
