// The plain scalar row functions that compute every convolution until a
// vector kernel serves it: plain, depthwise, separable, 1x1 and
// deconvolution layers, with strides, dilation and padding, Float32 or
// UInt8 input, Float32 or UInt8 output.  The layer fills one job record
// before the parallel run; the workers only read it.
//
// Work units are output rows.  A window is gathered into the worker's
// gather block kernel row by kernel row (input channel fastest, the order
// of a weight row), zeros outside the image; each output channel is the
// four-lane dot product of the window with its weight row.
#pragma once

#include <cstdint>
#include <vector>

namespace tessel {

class Layer;

enum class ScalarOutput : int32_t {
  Float32,      // the activated float
  AlphaBytes,   // activation 4: the truncated byte of the activated value
  Requantized,  // UInt8 codes of the output quantisation (rounded, clamped)
};

struct ScalarConvolutionJob {
  int32_t kernelHeight = 0, kernelWidth = 0, inputChannels = 0, outputChannels = 0;
  int32_t strideX = 1, strideY = 1, dilationX = 1, dilationY = 1, padX = 0, padY = 0;
  int32_t inputWidth = 0, inputHeight = 0, outputWidth = 0, outputHeight = 0;
  int32_t destChannels = 0, channelOffset = 0, activation = 0;
  int32_t pointwiseInputChannels = 0;  // separable: the depthwise stage's channels
  bool deconvolution = false;
  bool depthwise = false;  // one kernel per channel (also the first stage of a separable layer)

  // Input: Float32, or UInt8 codes taken as their values.
  const void* input = nullptr;
  bool inputBytes = false;
  int64_t inputRowStride = 0, inputPixelStride = 0;  // in elements

  void* output = nullptr;
  ScalarOutput outputMode = ScalarOutput::Float32;
  const float* quantOffset = nullptr;       // Requantized: per channel, the value of code 0
  const float* quantInverseStep = nullptr;  // Requantized: per channel, codes per unit

  // Plain rows and deconvolution phase rows: rowLength floats each (row p x
  // outputChannels + o for phase p of a deconvolution).
  const float* weightRows = nullptr;
  int32_t rowLength = 0;
  const float* tapWeights = nullptr;     // depthwise: [tap][channel]
  const float* pointwiseRows = nullptr;  // separable: [out][pointwiseInputChannels]
  const float* bias = nullptr;           // null: zero

  // Per worker: a gather block of 2 x gatherStride floats (the second half
  // is working space) and, for a separable layer, its depthwise results.
  const std::vector<float*>* gatherBlocks = nullptr;
  int32_t gatherStride = 0;
  const std::vector<float*>* pointwiseBlocks = nullptr;
};

// Claims output rows of `layer` until none is left and computes them.
void runScalarConvolutionRows(const ScalarConvolutionJob& job, Layer& layer, int32_t workerIndex);

// The four-lane dot product of the float kernels: lane j sums the products
// at j, j + 4, ... below 8 x (length / 8); the lanes combine as (l0 + l1) +
// (l2 + l3), then + bias; the tail adds ((p1 + p0) + p2) + p3 of the next
// four, then p1 + p0 of the next two, then the last, as the length's bits
// 2, 1, 0 say.
float dotFourLane(const float* a, const float* w, int32_t length, float bias);

// The floats of one gather block half: (rows + 1) x channels x columns
// rounded up to a multiple of 8.
int32_t gatherStrideFor(int32_t rows, int32_t columns, int32_t channels);

}  // namespace tessel
