// The reference convolutions of the tests: the oracle every convolution
// test compares with.  Plain loops, no layouts, no shortcuts.
//
// Float: every product and sum in double precision, one rounding to float
// at the end, then the single-value activation code.  The geometry is the
// layers': output (y, x) of a forward layer reads kernel tap (i, j) at
// input (y sy - dy padY + i dy, x sx - dx padX + j dx), zero outside; a
// 1x1 layer (no dilation) writes 0 where its pixel lies outside the image.
// A deconvolution's output row y reads input rows q - h'/2 + k, k = 0 ..
// h' - 1 (h' = kh / sy, q = floor((y + padY) / sy)), through kernel row
// (k sy + (y + padY) mod sy + kh / 2) mod kh; columns alike.
//
// UInt8 (for the 8-bit kernels): exact integer sums of codes times signed
// 8-bit weights, codes of the padding value outside the image, then
// requantisation: round(scale[o] x (acc + bias[o])) clamped to 0 .. 255.
#pragma once

#include <cstdint>
#include <vector>

namespace convtest {

struct RefConvolution {
  enum Kind { Plain, Depthwise, Separable };
  Kind kind = Plain;
  bool deconvolution = false;
  int kh = 1, kw = 1, cin = 1, cout = 1;
  int strideX = 1, strideY = 1, dilationX = 1, dilationY = 1;
  int padX = 0, padY = 0, outW = 0, outH = 0;
  int activation = 0;
  // Plain and deconvolution [cout][kh][kw][cin]; depthwise and the first
  // stage of a separable layer [cin][kh][kw]; pointwise [cout][cin].
  std::vector<float> weights, pointwise, bias;
};

// The sums before activation (bias included), [outH][outW][cout]; `frame`
// (when given) marks the 1x1 outputs outside the image.
std::vector<double> referenceSums(const RefConvolution& r, const std::vector<double>& input, int height, int width,
                                  std::vector<bool>* frame = nullptr);

// Float32 output of a float or UInt8 (codes as values) input.
std::vector<float> referenceConvolution(const RefConvolution& r, const std::vector<double>& input, int height,
                                        int width);
// UInt8 output under activation 4: the truncated byte of the activated value
// (0 in the 1x1 frame).
std::vector<uint8_t> referenceAlphaBytes(const RefConvolution& r, const std::vector<double>& input, int height,
                                         int width);

struct RefQuantizedConvolution {
  int kh = 1, kw = 1, cin = 1, cout = 1;
  int strideX = 1, strideY = 1, padX = 0, padY = 0, outW = 0, outH = 0;
  std::vector<int8_t> weights;       // [cout][kh][kw][cin]
  std::vector<int32_t> bias;         // accumulator units
  std::vector<double> scale;         // output codes per accumulator unit
  std::vector<uint8_t> paddingCode;  // per input channel
};

std::vector<uint8_t> referenceQuantizedConvolution(const RefQuantizedConvolution& r,
                                                   const std::vector<uint8_t>& input, int height, int width);

template <class T>
std::vector<double> asDoubles(const std::vector<T>& v) {
  return std::vector<double>(v.begin(), v.end());
}

}  // namespace convtest

// ---- The 8-bit family: a scalar model of every 8-bit row function.
// The exact integer sum over any window (entries outside the image are
// the input's zero codes) and the three requantisations, each written
// from its definition: G per channel (activation, output minimum
// subtracted, halves away from zero), F (ReLU; ties to even, minimum not
// subtracted), I (integer: qBias start, truncating, clamp, multiplier).
namespace convtest {

struct RefQuantLayer {
  int kh = 3, kw = 3, cin = 1, cout = 1;
  int strideX = 1, strideY = 1, padX = 0, padY = 0, outW = 0, outH = 0, activation = 0;
  int dilationX = 1, dilationY = 1;  // the padding counts in dilated steps
  int rowLength = 0;                   // K16
  std::vector<int8_t> weights;         // [cout][rowLength], window order, zero-padded
  std::vector<float> scale, floatBias;  // per output channel
  std::vector<int32_t> qBias, qMultiplier;
  std::vector<uint32_t> qReciprocal;
  std::vector<float> outMinimum, outInverseStep;
  bool allMinimumsZero = true;
  std::vector<uint8_t> zeroCodes;  // per input channel
};

enum class RefRequant { G, F, I };
// Which form's path choice the model follows.
enum class RefQuantForm { Direct128, Pointwise128, Pointwise256 };

int32_t refQuantSum(const RefQuantLayer& r, const std::vector<uint8_t>& in, int height, int width, int y, int x,
                    int o);
uint8_t refRequantG(const RefQuantLayer& r, int o, int32_t sum);
uint8_t refRequantF(const RefQuantLayer& r, int o, int32_t sum);
uint8_t refRequantI(const RefQuantLayer& r, int o, int32_t sum);
// The path of output pixel column x.
RefRequant refQuantPath(const RefQuantLayer& r, RefQuantForm form, int x);
// [outH][outW][cout] codes.
std::vector<uint8_t> referenceQuantLayer(const RefQuantLayer& r, RefQuantForm form, const std::vector<uint8_t>& in,
                                         int height, int width);

}  // namespace convtest

// ---- The stride-2 and depthwise 8-bit rows.
namespace convtest {

// Whether the stride-2 rows serve the layer (strides 2 and 2, 3x3,
// dilation 1, cin 3 or 6, cout a multiple of 4, or of 8 for the 256-bit
// rows), and the path of a ReLU stride-2 layer: F (128-bit) or I (256-bit)
// where they do, else the direct rows' choice.
bool refStride2Fits(const RefQuantLayer& r, bool wide);
std::vector<uint8_t> referenceQuantStride2(const RefQuantLayer& r, bool wide, const std::vector<uint8_t>& in,
                                           int height, int width);

// Depthwise: cout = cin, channel o reads input channel o through weights
// [o][rowLength] of kh x kw taps; requantisation G.
int32_t refQuantDepthwiseSum(const RefQuantLayer& r, const std::vector<uint8_t>& in, int height, int width, int y,
                             int x, int o);
std::vector<uint8_t> referenceQuantDepthwise(const RefQuantLayer& r, const std::vector<uint8_t>& in, int height,
                                             int width);

}  // namespace convtest

// ---- ReLU multiples of the 256-bit form: every pixel on path I (the
// integer requantisation), whatever the width.
namespace convtest {

std::vector<uint8_t> referenceQuantLayerI(const RefQuantLayer& r, const std::vector<uint8_t>& in, int height,
                                          int width);

}  // namespace convtest
