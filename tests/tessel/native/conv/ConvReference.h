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
