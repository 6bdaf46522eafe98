// The generic 8-bit rows: every plain or depthwise UInt8 layer that no
// member serves (another kernel size, a stride, padding or crop on a 1x1
// layer, a dilation) gives the bytes that the members of its form would
// give for the same sums.
#include <cstdint>

#include "tessel/native/conv/ConvQuantRows.h"
#include "tessel/native/conv/ConvQuantSteps.h"
#include "tessel/native/graph/Layer.h"

namespace tessel {

namespace {

// Computes output rows one value at a time, without gathering or vectors. runQuantScalarRows
// claims rows from the layer until the claimed index reaches outputHeight. For each pixel pathOf
// picks one of three requantisations, windowSum adds up one channel's window from its weights16
// row, and the matching step turns that sum into a code from 0 to 255. The job is only read;
// results go through its output pointer.
enum class Requant { G, F, I };

// ---- stride-2 rows
bool stride2RowsFit(const QuantConvolutionJob& j) {
  return j.strideX == 2 && j.strideY == 2 && j.kernelWidth == 3 && j.kernelHeight == 3 && j.dilationX == 1 &&
         j.dilationY == 1 && (j.inputChannels == 3 || j.inputChannels == 6);
}

Requant pathOf(const QuantConvolutionJob& j, QuantPathRule rule, int32_t x) {
  if (j.activation != 1) return Requant::G;
  const int32_t cout = j.outputChannels;
  switch (rule) {
    case QuantPathRule::Direct128:
      return cout % 8 == 0 ? Requant::F : Requant::G;
    case QuantPathRule::Pointwise128:
      return cout % 4 == 0 ? Requant::F : Requant::G;
    case QuantPathRule::Pointwise256:
      if (cout % 8 == 0 && j.inputChannels % 16 == 0 && j.weights8x4)
        return j.outputWidth % 2 == 1 && x == j.outputWidth - 1 ? Requant::F : Requant::I;
      return cout % 4 == 0 ? Requant::F : Requant::I;
    // ---- stride-2 rows
    case QuantPathRule::Stride2Narrow:
      if (stride2RowsFit(j) && cout % 4 == 0) return Requant::F;
      // Without the stride-2 fit the choice is Direct128's: 12 output channels give F when the
      // layer fits but G here, as 12 is no multiple of 8.
      return pathOf(j, QuantPathRule::Direct128, x);
    case QuantPathRule::Stride2Wide:
      if (stride2RowsFit(j) && cout % 8 == 0 && j.weights8x4) return Requant::I;
      return pathOf(j, QuantPathRule::Direct128, x);
    case QuantPathRule::PerChannel:
      return Requant::G;
  }
  return Requant::G;
}

// The exact sum of channel o over the window of output (y, x).
int32_t windowSum(const QuantConvolutionJob& j, int64_t y0, int64_t x0, int32_t o) {
  const int32_t cin = j.inputChannels;
  const int8_t* w = j.weights16 + static_cast<int64_t>(o) * j.rowLength;
  // Unsigned, so a sum past 32 bits wraps as the vector lanes do instead of being signed overflow.
  uint32_t acc = 0;
  for (int32_t i = 0; i < j.kernelHeight; ++i) {
    const int64_t iy = y0 + static_cast<int64_t>(i) * j.dilationY;
    for (int32_t k = 0; k < j.kernelWidth; ++k) {
      const int64_t ix = x0 + static_cast<int64_t>(k) * j.dilationX;
      const bool inside = iy >= 0 && iy < j.inputHeight && ix >= 0 && ix < j.inputWidth;
      // Outside taps still count: they read the zero codes, indexed by channel alone.
      const uint8_t* src = inside ? j.input + iy * j.inputRowStride + ix * cin : j.zeroCodes;
      if (j.depthwise) {
        // Weight row o holds the taps of channel o.
        acc += static_cast<uint32_t>(int32_t{src[o]} * int32_t{w[static_cast<int64_t>(i) * j.kernelWidth + k]});
        continue;
      }
      const int8_t* wk = w + (static_cast<int64_t>(i) * j.kernelWidth + k) * cin;
      for (int32_t c = 0; c < cin; ++c) acc += static_cast<uint32_t>(int32_t{src[c]} * int32_t{wk[c]});
    }
  }
  return static_cast<int32_t>(acc);
}

}  // namespace

void runQuantScalarRows(const QuantConvolutionJob& j, QuantPathRule rule, bool floatCodes, Layer& layer) {
  for (int32_t y = layer.claimRow(); y < j.outputHeight; y = layer.claimRow()) {
    // Padding is counted in dilated taps: with stride 1, dilation 2 and padding 1, row 0 starts at
    // -2 and its three taps read rows -2, 0 and 2.
    const int64_t y0 = static_cast<int64_t>(y) * j.strideY - static_cast<int64_t>(j.dilationY) * j.padY;
    for (int32_t x = 0; x < j.outputWidth; ++x) {
      const int64_t x0 = static_cast<int64_t>(x) * j.strideX - static_cast<int64_t>(j.dilationX) * j.padX;
      const Requant path = pathOf(j, rule, x);
      // An element index, not a byte offset, so it serves both output types. With outputWidth 10,
      // destChannels 24 and channelOffset 8, pixel (1, 2) starts at 8 + 12 x 24 = 296.
      const int64_t pixel = j.channelOffset + (static_cast<int64_t>(y) * j.outputWidth + x) * j.destChannels;
      for (int32_t o = 0; o < j.outputChannels; ++o) {
        const int32_t sum = windowSum(j, y0, x0, o);
        uint8_t code;
        if (path == Requant::F) {
          code = requantizeF(sum, j.weightScale[o], j.floatBias[o], j.outputInverseStep[o]);
        } else if (path == Requant::I) {
          // Added as unsigned so that overflow wraps.
          const int32_t acc = static_cast<int32_t>(static_cast<uint32_t>(j.qBias[o]) + static_cast<uint32_t>(sum));
          code = requantizeI(acc, j.qMultiplier[o], j.qReciprocal[o]);
        } else {
          code = requantizeG(sum, j.weightScale[o], j.floatBias[o], j.activation, j.outputMinimum[o],
                             j.allMinimumsZero, j.outputInverseStep[o]);
        }
        if (floatCodes)
          static_cast<float*>(j.output)[pixel + o] = static_cast<float>(code);
        else
          static_cast<uint8_t*>(j.output)[pixel + o] = code;
      }
    }
  }
}

}  // namespace tessel
