// The 8-bit rows of the first layers that read a 3- or 6-channel image
// (3x3 kernel, strides 2, ReLU) and of depthwise layers.  Both read the
// job record of ConvQuantRows.h; a window entry outside the image is the
// input channel's zero code (the job's `zeroCodes`, one padding row of
// inputWidth pixels).
#pragma once

#include <cstdint>

#include "tessel/native/conv/ConvQuantRows.h"

namespace tessel {

class Layer;

// Bytes of one gathered block: the 27 or 54 window bytes of an output
// column, then zeros up to a whole number of 16-byte steps.
constexpr int32_t stride2BlockBytes(int32_t cin) { return cin / 3 * 32; }

// Image row r of the input, or the padding row outside the image.
inline const uint8_t* quantRowSource(const QuantConvolutionJob& j, int64_t r) {
  return r >= 0 && r < j.inputHeight ? j.input + r * j.inputRowStride : j.zeroCodes;
}

// Fills the outputWidth gathered blocks of one output row: block i holds
// the window of column i in window order ((ky x 3 + kx) x CIN + c), from
// the three row sources (image rows, or the padding row outside the
// image); columns outside the image take the zero codes.  Bytes past the
// window are never written.  CIN is 3 or 6.
template <int32_t CIN>
void gatherStride2Blocks(const QuantConvolutionJob& job, uint8_t* blocks, const uint8_t* top, const uint8_t* middle,
                         const uint8_t* bottom, const uint8_t* paddingRow);

// The members serve strides 2 and 2, an ordinary 3x3 kernel of dilation
// 1, 3 or 6 input channels and ReLU; `blocks` is the worker's block of
// outputWidth x stride2BlockBytes(cin) zero-filled bytes.
// 128-bit: output channels a multiple of 4, requantisation F on the
// weights16 rows (one row of stride2BlockBytes per channel).
void runQuantStride2Rows128(const QuantConvolutionJob& job, Layer& layer, uint8_t* blocks);
// 256-bit (AVX2; the caller checks): output channels a multiple of 8,
// weights8x4, requantisation I.
void runQuantStride2Rows256(const QuantConvolutionJob& job, Layer& layer, uint8_t* blocks);

// Depthwise rows of any kernel and stride, dilation 1: channel c reads
// input channel c only; the window is gathered into the worker's window
// block; requantisation G.
void runQuantDepthwiseRows(const QuantConvolutionJob& job, Layer& layer, int32_t workerIndex);

}  // namespace tessel
