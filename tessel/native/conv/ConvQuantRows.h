// The 8-bit row functions of the direct processor convolutions: the 1x1
// (pointwise) rows and the 3x3 direct rows of both forms.  The layer fills
// one job record before the parallel run; the workers only read it.
// Sums are exact integers of input codes (unsigned) times 8-bit weights
// (signed); the requantisations are in ConvQuantSteps.h.
#pragma once

#include <cstdint>
#include <vector>

namespace tessel {

class Layer;

struct QuantConvolutionJob {
  int32_t inputChannels = 0, outputChannels = 0, activation = 0;
  int32_t strideX = 1, strideY = 1, padX = 0, padY = 0;
  int32_t inputWidth = 0, inputHeight = 0, outputWidth = 0, outputHeight = 0;
  int32_t destChannels = 0, channelOffset = 0;
  int32_t kernelHeight = 1, kernelWidth = 1, dilationX = 1, dilationY = 1;  // the scalar rows

  const uint8_t* input = nullptr;
  int64_t inputRowStride = 0;  // bytes; pixels are inputChannels bytes apart
  int64_t inputBytes = 0;      // the input's data ends here: no step reads past it

  void* output = nullptr;  // bytes, or Float32 for the float-output rows

  const int8_t* weights16 = nullptr;  // rows of rowLength bytes, zero-padded
  int32_t rowLength = 0;
  const int8_t* weights8x4 = nullptr;  // may be null (cout not a multiple of 8)
  const float* weightScale = nullptr;
  const float* floatBias = nullptr;
  const int32_t* qBias = nullptr;
  const int32_t* qMultiplier = nullptr;
  const uint32_t* qReciprocal = nullptr;
  const float* outputMinimum = nullptr;  // outputQuantization's offsets
  const float* outputInverseStep = nullptr;
  bool allMinimumsZero = true;
  const uint8_t* zeroCodes = nullptr;  // per input channel: outside the image

  const std::vector<float*>* windowBlocks = nullptr;  // per worker, >= 12 x cin + 16 bytes

  // The generic rows: one kernel per channel (weight rows of the taps).
  bool depthwise = false;
};

// Pointwise rows to UInt8: `size` is the row length built in (128-bit:
// 16, 32, 48, 64, 128, 256, 0 any) or the input channel count (256-bit:
// 16, 24, 32, 40, 48, 64, 128, 256, 0 any).
void runQuantPointwiseRows128(const QuantConvolutionJob& job, int32_t size, Layer& layer);
// Needs AVX2 (the caller checks).
void runQuantPointwiseRows256(const QuantConvolutionJob& job, int32_t size, Layer& layer);
// Pointwise rows to Float32 codes, linear (both forms).
void runQuantPointwiseRowsToF32(const QuantConvolutionJob& job, Layer& layer);
// The path rule of the scalar rows: which requantisation a pixel takes,
// as the vector rows of that form choose it.
enum class QuantPathRule : int32_t {
  Direct128,     // ReLU and cout a multiple of 8: F; else G
  Pointwise128,  // ReLU and cout a multiple of 4: F; else G
  Pointwise256,  // ReLU: I in the integer blocks (cout a multiple of 8, cin of
                 // 16; not the last pixel of an odd row), else F (cout a
                 // multiple of 4) or I; otherwise G
  PerChannel,    // G always (the depthwise rows; channel c reads input
                 // channel c only, weights16 rows of kh x kw taps)
  // ---- stride-2 rows
  Stride2Narrow,  // ReLU: F when the 128-bit stride-2 rows fit (strides 2 and
                  // 2, 3x3, dilation 1, cin 3 or 6, cout a multiple of 4);
                  // else the direct rows' choice
  Stride2Wide,    // ReLU: I when the 256-bit stride-2 rows fit (the same with
                  // cout a multiple of 8 and weights8x4); else the direct
                  // rows' choice
};

// The generic UInt8 rows: plain and depthwise layers of any kernel,
// stride, padding and dilation that no member serves: the exact sum over
// the window (zero codes outside the image) and the requantisation the
// rule gives; codes as Float32 when `floatCodes` (linear layers into a
// Float32 buffer).
void runQuantScalarRows(const QuantConvolutionJob& job, QuantPathRule rule, bool floatCodes, Layer& layer);

// 3x3 direct rows: volume 144, 288, 576, 1152 or 0 (any); output channels
// 16, 32 or 0 (any).
void runQuantDirectRows128(const QuantConvolutionJob& job, int32_t volume, int32_t outputs, Layer& layer,
                           int32_t workerIndex);
// The same fifteen members of the 256-bit form: the same bytes on the same
// tables, one output row a step.  Needs AVX2 (the caller checks) and the
// pair-bounded tables that Conv2DAvx builds.
void runQuantDirectRows256(const QuantConvolutionJob& job, int32_t volume, int32_t outputs, Layer& layer,
                           int32_t workerIndex);

}  // namespace tessel
