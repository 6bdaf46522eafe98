/*
 * Computes expected convolution outputs with plain nested loops, as a reference for comparison in
 * tests. The floating-point half builds double sums in referenceSums and then narrows and
 * activates them in referenceConvolution or referenceAlphaBytes. The 8-bit half splits the work in
 * two: an integer sum per output channel, then one of three requantisations (G, F or I) that
 * differ in rounding and clamping. refQuantBytes joins the two, taking the sum and the per-column
 * choice of requantisation as callables. Tensors are laid out row, column, channel, and nothing is
 * kept between calls.
 */
#include "ConvReference.h"

#include <algorithm>
#include <cmath>

#include "tessel/native/conv/ConvActivation.h"

namespace convtest {

namespace {

// Rounds towards minus infinity, where plain division rounds towards zero: floorDiv(-1, 2) is -1,
// not 0. The divisor must be positive. The deconvolution relies on this to keep its phase within 0
// to stride - 1.
long floorDiv(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Reads outside the image give 0, which is how the floating-point sums get zero padding without a
// padded copy of the input.
double at(const std::vector<double>& in, int height, int width, int cin, long y, long x, int c) {
  if (y < 0 || y >= height || x < 0 || x >= width) return 0.0;
  return in[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * cin + c];
}

}  // namespace

// Returns bias plus weighted input before activation. When frame is given it holds one flag per
// output pixel, not per channel, and marks the pixels that must stay zero through activation.
std::vector<double> referenceSums(const RefConvolution& r, const std::vector<double>& in, int height, int width,
                                  std::vector<bool>* frame) {
  std::vector<double> out(static_cast<size_t>(r.outH) * r.outW * r.cout, 0.0);
  if (frame) frame->assign(static_cast<size_t>(r.outH) * r.outW, false);
  // A 1x1 kernel ignores dilation, so its padding is not scaled by it either.
  const bool oneByOne = r.kh * r.kw == 1 && !r.deconvolution;
  for (int y = 0; y < r.outH; ++y)
    for (int x = 0; x < r.outW; ++x) {
      double* dst = &out[(static_cast<size_t>(y) * r.outW + x) * r.cout];
      for (int o = 0; o < r.cout; ++o) dst[o] = r.bias.empty() ? 0.0 : r.bias[o];
      if (r.deconvolution) {
        // Gathers for each output pixel instead of scattering inputs. Only kh / strideY by kw /
        // strideX taps land on a given output, so the kernel sizes should be multiples of the
        // strides for all weights to be used.
        const int rows = r.kh / r.strideY, cols = r.kw / r.strideX;
        // Splits the padded position into an input index qy and a phase py. With stride 2, kernel
        // 4 and padding 1, output row 0 gives qy 0 and py 1, so it reads input rows -1 and 0 with
        // kernel rows 3 and 1.
        const long qy = floorDiv(y + r.padY, r.strideY), py = y + r.padY - qy * r.strideY;
        const long qx = floorDiv(x + r.padX, r.strideX), px = x + r.padX - qx * r.strideX;
        for (int k = 0; k < rows; ++k)
          for (int i = 0; i < cols; ++i) {
            const long iy = qy - rows / 2 + k, ix = qx - cols / 2 + i;
            // The half-kernel shift wraps modulo the kernel size, pairing the weights with input
            // rows that start rows / 2 before qy.
            const int ky = static_cast<int>((k * r.strideY + py + r.kh / 2) % r.kh);
            const int kx = static_cast<int>((i * r.strideX + px + r.kw / 2) % r.kw);
            for (int o = 0; o < r.cout; ++o)
              for (int c = 0; c < r.cin; ++c)
                dst[o] += at(in, height, width, r.cin, iy, ix, c) *
                          r.weights[((static_cast<size_t>(o) * r.kh + ky) * r.kw + kx) * r.cin + c];
          }
        continue;
      }
      const int dy = oneByOne ? 1 : r.dilationY, dx = oneByOne ? 1 : r.dilationX;
      // Padding counts in dilated steps: padding 1 with dilation 2 starts the window at -2.
      const long y0 = static_cast<long>(y) * r.strideY - static_cast<long>(dy) * r.padY;
      const long x0 = static_cast<long>(x) * r.strideX - static_cast<long>(dx) * r.padX;
      // A 1x1 output that falls wholly in the padding is cleared, bias included, and flagged.
      // Without the flag, an activation that maps 0 to something else would change it.
      if (oneByOne && (y0 < 0 || y0 >= height || x0 < 0 || x0 >= width)) {
        if (frame) (*frame)[static_cast<size_t>(y) * r.outW + x] = true;
        for (int o = 0; o < r.cout; ++o) dst[o] = 0.0;
        continue;
      }
      // Spatial result per input channel, used by the depthwise and separable kinds. It starts
      // without bias, which is already in dst and so is added once.
      std::vector<double> mid(static_cast<size_t>(r.cin), 0.0);
      for (int i = 0; i < r.kh; ++i)
        for (int j = 0; j < r.kw; ++j) {
          const long iy = y0 + static_cast<long>(i) * dy, ix = x0 + static_cast<long>(j) * dx;
          for (int c = 0; c < r.cin; ++c) {
            const double v = at(in, height, width, r.cin, iy, ix, c);
            if (r.kind == RefConvolution::Plain) {
              for (int o = 0; o < r.cout; ++o)
                dst[o] += v * r.weights[((static_cast<size_t>(o) * r.kh + i) * r.kw + j) * r.cin + c];
            } else {
              mid[c] += v * r.weights[(static_cast<size_t>(c) * r.kh + i) * r.kw + j];
            }
          }
        }
      // Channel c feeds output c directly, so cout must be at least cin here.
      if (r.kind == RefConvolution::Depthwise)
        for (int c = 0; c < r.cin; ++c) dst[c] += mid[c];
      if (r.kind == RefConvolution::Separable)
        for (int o = 0; o < r.cout; ++o)
          for (int c = 0; c < r.cin; ++c) dst[o] += mid[c] * r.pointwise[static_cast<size_t>(o) * r.cin + c];
    }
  return out;
}

std::vector<float> referenceConvolution(const RefConvolution& r, const std::vector<double>& input, int height,
                                        int width) {
  std::vector<bool> frame;
  std::vector<double> sums = referenceSums(r, input, height, width, &frame);
  std::vector<float> out(sums.size());
  // The double sum is narrowed to float before activation. Dividing k by cout turns the element
  // index into the pixel index that frame uses.
  for (size_t k = 0; k < sums.size(); ++k)
    out[k] = frame[k / r.cout] ? 0.0f : tessel::activateValue(static_cast<float>(sums[k]), r.activation);
  return out;
}

// Always applies the logits-to-alpha activation and ignores r.activation. Framed pixels become
// byte 0.
std::vector<uint8_t> referenceAlphaBytes(const RefConvolution& r, const std::vector<double>& input, int height,
                                         int width) {
  std::vector<bool> frame;
  std::vector<double> sums = referenceSums(r, input, height, width, &frame);
  std::vector<uint8_t> out(sums.size());
  for (size_t k = 0; k < sums.size(); ++k)
    out[k] = frame[k / r.cout] ? 0
                               : tessel::truncatedByte(tessel::activateValue(static_cast<float>(sums[k]),
                                                                             tessel::ActivationLogitsToAlpha));
  return out;
}

std::vector<uint8_t> referenceQuantizedConvolution(const RefQuantizedConvolution& r,
                                                   const std::vector<uint8_t>& in, int height, int width) {
  std::vector<uint8_t> out(static_cast<size_t>(r.outH) * r.outW * r.cout);
  for (int y = 0; y < r.outH; ++y)
    for (int x = 0; x < r.outW; ++x)
      for (int o = 0; o < r.cout; ++o) {
        int64_t acc = 0;
        for (int i = 0; i < r.kh; ++i)
          for (int j = 0; j < r.kw; ++j) {
            const long iy = static_cast<long>(y) * r.strideY - r.padY + i;
            const long ix = static_cast<long>(x) * r.strideX - r.padX + j;
            const bool inside = iy >= 0 && iy < height && ix >= 0 && ix < width;
            for (int c = 0; c < r.cin; ++c) {
              // Outside the image the channel's padding code stands in for the input, since a
              // quantised zero need not be code 0.
              const int code = inside ? in[(static_cast<size_t>(iy) * width + ix) * r.cin + c] : r.paddingCode[c];
              acc += static_cast<int64_t>(code) * r.weights[((static_cast<size_t>(o) * r.kh + i) * r.kw + j) * r.cin + c];
            }
          }
        // The bias is in accumulator units and is added before scaling. Halves round away from
        // zero, so 2.5 becomes 3, and clamping comes before the cast because converting an
        // out-of-range double to a byte is undefined.
        const double v = std::round(r.scale[o] * static_cast<double>(acc + r.bias[o]));
        out[(static_cast<size_t>(y) * r.outW + x) * r.cout + o] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return out;
}

}  // namespace convtest

namespace convtest {

// Like the sum above but with dilation, and without bias, which the requantisers add in their own
// units. Weight rows start rowLength apart, so a row may be longer than its kh * kw * cin used
// entries.
int32_t refQuantSum(const RefQuantLayer& r, const std::vector<uint8_t>& in, int height, int width, int y, int x,
                    int o) {
  int64_t acc = 0;
  for (int i = 0; i < r.kh; ++i)
    for (int j = 0; j < r.kw; ++j) {
      const long iy = static_cast<long>(y) * r.strideY + static_cast<long>(i - r.padY) * r.dilationY;
      const long ix = static_cast<long>(x) * r.strideX + static_cast<long>(j - r.padX) * r.dilationX;
      const bool inside = iy >= 0 && iy < height && ix >= 0 && ix < width;
      for (int c = 0; c < r.cin; ++c) {
        const int code = inside ? in[(static_cast<size_t>(iy) * width + ix) * r.cin + c] : r.zeroCodes[c];
        acc += static_cast<int64_t>(code) * r.weights[static_cast<size_t>(o) * r.rowLength + (i * r.kw + j) * r.cin + c];
      }
    }
  return static_cast<int32_t>(acc);
}

// General path: scale, add the float bias, activate, then map to a code using the output minimum
// and inverse step. NaN and negative codes give 0, large ones 255.
uint8_t refRequantG(const RefQuantLayer& r, int o, int32_t sum) {
  const float product = static_cast<float>(sum) * r.scale[o];
  float y = product + r.floatBias[o];
  switch (r.activation) {
    case 1: y = std::max(0.0f, y); break;
    case 2: y = static_cast<float>(1.0 / (std::exp(-static_cast<double>(y)) + 1.0)); break;
    case 3: y = std::max(y, 0.1f * y); break;
    // This activation yields the byte itself, so it returns before the output minimum and step are
    // applied. It truncates: y = 1 gives 177, and y = -2.54 or less gives 0.
    case 4: {
      const float t = y * 50.0f + 127.0f;
      if (std::isnan(t) || t <= 0.0f) return 0;
      return t >= 255.0f ? 255 : static_cast<uint8_t>(std::trunc(t));
    }
    case 5: y = static_cast<float>(y / (std::exp(-static_cast<double>(y)) + 1.0)); break;
    default: break;
  }
  if (!r.allMinimumsZero) y = y - r.outMinimum[o];
  const double code = std::round(static_cast<double>(y * r.outInverseStep[o]));
  if (std::isnan(code) || code < 0) return 0;
  return code > 255 ? 255 : static_cast<uint8_t>(code);
}

// ReLU path that ignores the output minimum. With the default rounding mode nearbyint sends halves
// to even, so 2.5 becomes 2 where refRequantG gives 3.
uint8_t refRequantF(const RefQuantLayer& r, int o, int32_t sum) {
  const float product = static_cast<float>(sum) * r.scale[o];
  float y = product + r.floatBias[o];
  // Written as a negated comparison so that NaN also becomes 0.
  if (!(y > 0.0f)) y = 0.0f;
  const float t = y * r.outInverseStep[o];
  if (std::isnan(t)) return 0;
  if (t > 255.0f) return 255;
  return static_cast<uint8_t>(std::nearbyint(t));
}

// Integer ReLU path in fixed point with 24 fraction bits, truncating: multiplier 8388608 (one
// half) turns 5 into 2.
uint8_t refRequantI(const RefQuantLayer& r, int o, int32_t sum) {
  // Adding as unsigned makes overflow wrap instead of being undefined.
  const int32_t acc = static_cast<int32_t>(static_cast<uint32_t>(r.qBias[o]) + static_cast<uint32_t>(sum));
  if (r.qMultiplier[o] == 0) return 0;
  const uint32_t v = acc < 0 ? 0u : static_cast<uint32_t>(acc);
  // Saturation is decided on the accumulator, before multiplying. qReciprocal must therefore be
  // the largest value whose product still fits a byte, or the final cast drops high bits. A zero
  // multiplier has to be handled first.
  if (v > r.qReciprocal[o]) return 255;
  return static_cast<uint8_t>((uint64_t{v} * static_cast<uint32_t>(r.qMultiplier[o])) >> 24);
}

// Picks the requantisation for output column x; activations other than 1 take G.
RefRequant refQuantPath(const RefQuantLayer& r, RefQuantForm form, int x) {
  if (r.activation != 1) return RefRequant::G;
  switch (form) {
    case RefQuantForm::Direct128:
      return r.cout % 8 == 0 ? RefRequant::F : RefRequant::G;
    case RefQuantForm::Pointwise128:
      return r.cout % 4 == 0 ? RefRequant::F : RefRequant::G;
    case RefQuantForm::Pointwise256:
      if (r.cout % 8 == 0 && r.cin % 16 == 0) return r.outW % 2 == 1 && x == r.outW - 1 ? RefRequant::F : RefRequant::I;
      return r.cout % 4 == 0 ? RefRequant::F : RefRequant::I;
  }
  return RefRequant::G;
}

namespace {

uint8_t refRequant(const RefQuantLayer& r, RefRequant path, int o, int32_t sum) {
  switch (path) {
    case RefRequant::F: return refRequantF(r, o, sum);
    case RefRequant::I: return refRequantI(r, o, sum);
    case RefRequant::G: break;
  }
  return refRequantG(r, o, sum);
}

// [outH][outW][cout] codes: `pathAt(x)` is the requantisation of output
// column x, `sumAt(y, x, o)` the exact sum of output channel o.
template <class PathAt, class SumAt>
std::vector<uint8_t> refQuantBytes(const RefQuantLayer& r, PathAt pathAt, SumAt sumAt) {
  std::vector<uint8_t> out(static_cast<size_t>(r.outH) * r.outW * r.cout);
  for (int y = 0; y < r.outH; ++y)
    for (int x = 0; x < r.outW; ++x) {
      const RefRequant path = pathAt(x);
      for (int o = 0; o < r.cout; ++o)
        out[(static_cast<size_t>(y) * r.outW + x) * r.cout + o] = refRequant(r, path, o, sumAt(y, x, o));
    }
  return out;
}

}  // namespace

std::vector<uint8_t> referenceQuantLayer(const RefQuantLayer& r, RefQuantForm form, const std::vector<uint8_t>& in,
                                         int height, int width) {
  return refQuantBytes(
      r, [&](int x) { return refQuantPath(r, form, x); },
      [&](int y, int x, int o) { return refQuantSum(r, in, height, width, y, x, o); });
}

}  // namespace convtest

// ---- The stride-2 and depthwise 8-bit rows.
namespace convtest {

// Checks shape only, so the caller tests the activation. An output count of 12 fits the narrow
// form but not the wide one.
bool refStride2Fits(const RefQuantLayer& r, bool wide) {
  return r.strideX == 2 && r.strideY == 2 && r.kh == 3 && r.kw == 3 && r.dilationX == 1 && r.dilationY == 1 &&
         (r.cin == 3 || r.cin == 6) && r.cout % (wide ? 8 : 4) == 0;
}

std::vector<uint8_t> referenceQuantStride2(const RefQuantLayer& r, bool wide, const std::vector<uint8_t>& in,
                                           int height, int width) {
  // Layers that do not fit fall back to the Direct128 choice, which may still be F. The sums are
  // the same either way; only the requantisation changes.
  const bool fits = r.activation == 1 && refStride2Fits(r, wide);
  return refQuantBytes(
      r,
      [&](int x) {
        return fits ? (wide ? RefRequant::I : RefRequant::F) : refQuantPath(r, RefQuantForm::Direct128, x);
      },
      [&](int y, int x, int o) { return refQuantSum(r, in, height, width, y, x, o); });
}

// Output o reads only input channel o, so cout must not exceed cin, and a weight row holds kh * kw
// entries with no channel dimension.
int32_t refQuantDepthwiseSum(const RefQuantLayer& r, const std::vector<uint8_t>& in, int height, int width, int y,
                             int x, int o) {
  int64_t acc = 0;
  for (int i = 0; i < r.kh; ++i)
    for (int j = 0; j < r.kw; ++j) {
      const long iy = static_cast<long>(y) * r.strideY + static_cast<long>(i - r.padY) * r.dilationY;
      const long ix = static_cast<long>(x) * r.strideX + static_cast<long>(j - r.padX) * r.dilationX;
      const bool inside = iy >= 0 && iy < height && ix >= 0 && ix < width;
      const int code = inside ? in[(static_cast<size_t>(iy) * width + ix) * r.cin + o] : r.zeroCodes[o];
      acc += static_cast<int64_t>(code) * r.weights[static_cast<size_t>(o) * r.rowLength + i * r.kw + j];
    }
  return static_cast<int32_t>(acc);
}

// Uses G even for ReLU, unlike the other layer forms.
std::vector<uint8_t> referenceQuantDepthwise(const RefQuantLayer& r, const std::vector<uint8_t>& in, int height,
                                             int width) {
  return refQuantBytes(
      r, [](int) { return RefRequant::G; },
      [&](int y, int x, int o) { return refQuantDepthwiseSum(r, in, height, width, y, x, o); });
}

}  // namespace convtest

// ---- ReLU multiples of the 256-bit form.
namespace convtest {

std::vector<uint8_t> referenceQuantLayerI(const RefQuantLayer& r, const std::vector<uint8_t>& in, int height,
                                          int width) {
  return refQuantBytes(
      r, [](int) { return RefRequant::I; },
      [&](int y, int x, int o) { return refQuantSum(r, in, height, width, y, x, o); });
}

}  // namespace convtest
