/*
 * Computes convolution output row by row in scalar code. The job's input type and output mode are
 * turned into template arguments once, then each worker builds its own ScalarRows and loops over
 * claimed rows. A row takes the deconvolution, the 1x1 or the direct path; the 1x1 path reads
 * pixels in place, the others gather a window first. Dot products or per-channel sums then end in
 * store, which activates and converts. Concurrent workers need distinct indices, since the index
 * selects the scratch memory they write.
 */
#include "tessel/native/conv/ScalarConvolution.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "tessel/native/conv/ConvActivation.h"
#include "tessel/native/graph/Layer.h"

namespace tessel {

namespace {

template <class In>
inline float toFloat(In v) {
  return static_cast<float>(v);
}

// Length 15 shows the split: the lanes take elements 0 to 7, the four-tail 8 to 11, the two-tail
// 12 and 13, and the last step 14. Length 0 returns the bias. The element type is a parameter so
// that byte pixels can be used without a gathered copy.
template <class In>
float dotFourLaneOf(const In* a, const float* w, int32_t length, float bias) {
  const int32_t blocks = length / 8;
  float value = bias;
  if (blocks > 0) {
    float l0 = toFloat(a[0]) * w[0], l1 = toFloat(a[1]) * w[1], l2 = toFloat(a[2]) * w[2],
          l3 = toFloat(a[3]) * w[3];
    for (int32_t i = 4; i < blocks * 8; i += 4) {
      l0 += toFloat(a[i]) * w[i];
      l1 += toFloat(a[i + 1]) * w[i + 1];
      l2 += toFloat(a[i + 2]) * w[i + 2];
      l3 += toFloat(a[i + 3]) * w[i + 3];
    }
    // The bias joins after the lanes but before the tail. Below length 8 the tail is added
    // straight onto the bias, so moving the bias would change the rounding.
    value = ((l0 + l1) + (l2 + l3)) + bias;
  }
  int32_t k = blocks * 8;
  if (length & 4) {
    float p0 = toFloat(a[k]) * w[k], p1 = toFloat(a[k + 1]) * w[k + 1], p2 = toFloat(a[k + 2]) * w[k + 2],
          p3 = toFloat(a[k + 3]) * w[k + 3];
    value += ((p1 + p0) + p2) + p3;
    k += 4;
  }
  if (length & 2) {
    float p0 = toFloat(a[k]) * w[k], p1 = toFloat(a[k + 1]) * w[k + 1];
    value += p1 + p0;
    k += 2;
  }
  if (length & 1) value += toFloat(a[k]) * w[k];
  return value;
}

uint8_t clampedCode(float v) {
  // The negated comparison catches NaN, and with the upper limit it keeps the cast below within a
  // byte. Halves round away from zero: 2.5 becomes 3.
  if (!(v > 0.0f)) return 0;  // NaN included
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(std::lround(v));
}

template <ScalarOutput M>
struct OutputOf {
  using Elem = uint8_t;
};
template <>
struct OutputOf<ScalarOutput::Float32> {
  using Elem = float;
};

// The row functions of one input element type and output form.
template <class In, ScalarOutput M>
class ScalarRows {
 public:
  using Out = typename OutputOf<M>::Elem;

  // Keeps a reference to the job, which must outlive this object. Without gather blocks window_
  // stays null, which only the 1x1 path tolerates. Without separate blocks for the depthwise sums,
  // they go into the second half of the gather block, gatherStride floats in, so that they do not
  // overwrite the window being read.
  ScalarRows(const ScalarConvolutionJob& job, int32_t worker)
      : j_(job),
        in_(static_cast<const In*>(job.input)),
        out_(static_cast<Out*>(job.output)),
        window_(job.gatherBlocks && !job.gatherBlocks->empty() ? (*job.gatherBlocks)[static_cast<size_t>(worker)]
                                                                : nullptr),
        depthwiseSums_(job.pointwiseBlocks && !job.pointwiseBlocks->empty()
                           ? (*job.pointwiseBlocks)[static_cast<size_t>(worker)]
                           : (window_ ? window_ + job.gatherStride : nullptr)) {}

  // Deconvolution is tested first, so a 1x1 deconvolution still goes through its phase weights.
  void row(int32_t y) {
    if (j_.deconvolution)
      deconvolutionRow(y);
    else if (j_.kernelHeight * j_.kernelWidth == 1)
      pointwiseRow(y);
    else
      directRow(y);
  }

 private:
  float biasOf(int32_t o) const { return j_.bias ? j_.bias[o] : 0.0f; }

  // destChannels can exceed the channels this layer writes, with channelOffset choosing its slice
  // of each pixel. With width 10, 8 destination channels and offset 4, pixel (1, 2) starts at (10
  // + 2) x 8 + 4 = 100.
  Out* pixel(int32_t y, int32_t x) const {
    return out_ + (static_cast<int64_t>(y) * j_.outputWidth + x) * j_.destChannels + j_.channelOffset;
  }

  void store(Out* dst, int32_t o, float v) const {
    float a = activateValue(v, j_.activation);
    if constexpr (M == ScalarOutput::Float32) {
      dst[o] = a;
    } else if constexpr (M == ScalarOutput::AlphaBytes) {
      dst[o] = truncatedByte(a);
    } else {
      dst[o] = clampedCode((a - j_.quantOffset[o]) * j_.quantInverseStep[o]);
    }
  }

  // A 1x1 layer's output outside the image is zero, not the activated bias.
  void storeZeroPixel(Out* dst) const {
    for (int32_t o = 0; o < j_.outputChannels; ++o) {
      // Zero has its own code in quantised output: offset -1 and 127.5 codes per unit give 127.5,
      // stored as 128. A plain byte 0 would mean the value -1 there.
      if constexpr (M == ScalarOutput::Requantized)
        dst[o] = clampedCode((0.0f - j_.quantOffset[o]) * j_.quantInverseStep[o]);
      else
        dst[o] = Out(0);
    }
  }

  // Packs pixels that lie `step` pixels apart in the input into consecutive groups of cin floats,
  // skipping any further channels the input pixel stride spans.
  void gatherPixels(float* dst, const In* src, int32_t pixels, int32_t step) const {
    const int32_t cin = j_.inputChannels;
    for (int32_t p = 0; p < pixels; ++p) {
      const In* s = src + static_cast<int64_t>(p) * step * j_.inputPixelStride;
      float* d = dst + static_cast<int64_t>(p) * cin;
      if constexpr (std::is_same_v<In, float>) {
        std::memcpy(d, s, sizeof(float) * static_cast<size_t>(cin));
      } else {
        for (int32_t c = 0; c < cin; ++c) d[c] = static_cast<float>(s[c]);
      }
    }
  }

  // Kernel rows `rows`, columns `columns` of the window whose tap (0, 0)
  // sits at input (y0, x0), the taps `dy`, `dx` apart; zeros outside.
  void gatherWindow(int64_t y0, int64_t x0, int32_t rows, int32_t columns, int32_t dy, int32_t dx) const {
    const int32_t cin = j_.inputChannels;
    for (int32_t i = 0; i < rows; ++i) {
      float* dst = window_ + static_cast<int64_t>(i) * columns * cin;
      int64_t iy = y0 + static_cast<int64_t>(i) * dy;
      if (iy < 0 || iy >= j_.inputHeight) {
        std::memset(dst, 0, sizeof(float) * static_cast<size_t>(columns) * static_cast<size_t>(cin));
        continue;
      }
      // Columns inside the image: first .. last - 1.
      int64_t first = x0 >= 0 ? 0 : (-x0 + dx - 1) / dx;
      int64_t last = x0 > j_.inputWidth - 1 ? 0 : (j_.inputWidth - 1 - x0) / dx + 1;
      // A window wholly beside the image gives counts outside the kernel. Limiting them keeps the
      // sizes of both memsets from going negative or past the row, and the row becomes all zeros.
      if (first > columns) first = columns;
      if (last > columns) last = columns;
      if (last < first) last = first;
      std::memset(dst, 0, sizeof(float) * static_cast<size_t>(first * cin));
      if (last > first) {
        const In* src = in_ + iy * j_.inputRowStride + (x0 + first * dx) * j_.inputPixelStride;
        gatherPixels(dst + first * cin, src, static_cast<int32_t>(last - first), dx);
      }
      std::memset(dst + last * cin, 0, sizeof(float) * static_cast<size_t>((columns - last) * cin));
    }
  }

  void directRow(int32_t y) {
    const int32_t kh = j_.kernelHeight, kw = j_.kernelWidth, cin = j_.inputChannels;
    const int32_t taps = kh * kw;
    // Padding counts taps here, so it is scaled by the dilation: with stride 2, dilation 2 and
    // padding 1, output row 3 starts at input row 6 - 2 = 4.
    const int64_t y0 = static_cast<int64_t>(y) * j_.strideY - static_cast<int64_t>(j_.dilationY) * j_.padY;
    for (int32_t x = 0; x < j_.outputWidth; ++x) {
      const int64_t x0 = static_cast<int64_t>(x) * j_.strideX - static_cast<int64_t>(j_.dilationX) * j_.padX;
      gatherWindow(y0, x0, kh, kw, j_.dilationY, j_.dilationX);
      Out* dst = pixel(y, x);
      if (!j_.depthwise) {
        // The dot product covers taps x channels floats, while rowLength is only the distance
        // between weight rows, so a row may be longer than what is read.
        const int32_t k = taps * cin;
        for (int32_t o = 0; o < j_.outputChannels; ++o)
          store(dst, o, dotFourLane(window_, j_.weightRows + static_cast<int64_t>(o) * j_.rowLength, k, biasOf(o)));
        continue;
      }
      // Depthwise: each channel summed tap by tap from zero.
      float* sums = depthwiseSums_;
      std::memset(sums, 0, sizeof(float) * static_cast<size_t>(cin));
      for (int32_t t = 0; t < taps; ++t) {
        const float* win = window_ + static_cast<int64_t>(t) * cin;
        const float* w = j_.tapWeights + static_cast<int64_t>(t) * cin;
        for (int32_t c = 0; c < cin; ++c) sums[c] += win[c] * w[c];
      }
      // The raw sums feed the second stage; bias and activation apply once, after it. Only cin
      // sums were written above, so pointwiseInputChannels must not exceed that.
      if (j_.pointwiseRows) {
        const int32_t mid = j_.pointwiseInputChannels;
        for (int32_t o = 0; o < j_.outputChannels; ++o)
          store(dst, o, dotFourLane(sums, j_.pointwiseRows + static_cast<int64_t>(o) * mid, mid, biasOf(o)));
      } else {
        // Writes one output per input channel and does not consult outputChannels, so the
        // destination pixel needs room for cin values.
        for (int32_t c = 0; c < cin; ++c) store(dst, c, sums[c] + biasOf(c));
      }
    }
  }

  // 1x1 kernels read each pixel in place (the dilation has no effect).
  void pointwiseRow(int32_t y) {
    const int64_t iy = static_cast<int64_t>(y) * j_.strideY - j_.padY;
    const bool rowInside = iy >= 0 && iy < j_.inputHeight;
    for (int32_t x = 0; x < j_.outputWidth; ++x) {
      Out* dst = pixel(y, x);
      const int64_t ix = static_cast<int64_t>(x) * j_.strideX - j_.padX;
      if (!rowInside || ix < 0 || ix >= j_.inputWidth) {
        storeZeroPixel(dst);
        continue;
      }
      const In* src = in_ + iy * j_.inputRowStride + ix * j_.inputPixelStride;
      if (j_.depthwise) {
        for (int32_t c = 0; c < j_.inputChannels; ++c)
          store(dst, c, toFloat(src[c]) * j_.tapWeights[c] + biasOf(c));
      } else {
        for (int32_t o = 0; o < j_.outputChannels; ++o)
          store(dst, o,
                dotFourLaneOf(src, j_.weightRows + static_cast<int64_t>(o) * j_.rowLength, j_.inputChannels,
                              biasOf(o)));
      }
    }
  }

  // C++ division truncates towards zero, which would put -1 / 2 at 0; this gives -1, as negative
  // padding sums need for a phase that is not negative. `b` must be positive.
  static int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

  // Output row y of a deconvolution reads input rows q - h'/2 .. q - h'/2 +
  // h' - 1 (q = floor((y + padY) / strideY)) through the phase weights of
  // phase (y + padY) mod strideY; columns likewise.
  void deconvolutionRow(int32_t y) {
    // Each phase owns every stride-th tap of the kernel, so a 4x4 kernel with stride 2 has four
    // phases of 2x2 taps. Then y = 3 without padding gives qy = 1, py = 1 and y0 = 0: input rows 0
    // and 1.
    const int32_t rows = j_.kernelHeight / j_.strideY, columns = j_.kernelWidth / j_.strideX;
    const int64_t ny = static_cast<int64_t>(y) + j_.padY;
    const int64_t qy = floorDiv(ny, j_.strideY);
    const int64_t py = ny - qy * j_.strideY;
    const int64_t y0 = qy - rows / 2;
    const int32_t length = rows * columns * j_.inputChannels;
    for (int32_t x = 0; x < j_.outputWidth; ++x) {
      const int64_t nx = static_cast<int64_t>(x) + j_.padX;
      const int64_t qx = floorDiv(nx, j_.strideX);
      const int64_t px = nx - qx * j_.strideX;
      // The taps of one phase meet neighbouring input pixels, hence the spacing of 1 in both
      // directions.
      gatherWindow(y0, qx - columns / 2, rows, columns, 1, 1);
      const int64_t phase = py * j_.strideX + px;
      const float* phaseRows = j_.weightRows + phase * j_.outputChannels * j_.rowLength;
      Out* dst = pixel(y, x);
      for (int32_t o = 0; o < j_.outputChannels; ++o)
        store(dst, o, dotFourLane(window_, phaseRows + static_cast<int64_t>(o) * j_.rowLength, length, biasOf(o)));
    }
  }

  const ScalarConvolutionJob& j_;
  const In* in_;
  Out* out_;
  float* window_;
  float* depthwiseSums_;
};

// A claimed index at or past outputHeight is the stop signal. Rows are taken one by one, so a
// worker that finishes early simply takes more of them.
template <class In, ScalarOutput M>
void runRowsOf(const ScalarConvolutionJob& job, Layer& layer, int32_t worker) {
  ScalarRows<In, M> rows(job, worker);
  for (;;) {
    int32_t y = layer.claimRow();
    if (y >= job.outputHeight) return;
    rows.row(y);
  }
}

template <class In>
void runRowsFor(const ScalarConvolutionJob& job, Layer& layer, int32_t worker) {
  // Choosing the mode here, once per worker, keeps the branch out of store. A value outside the
  // enum would claim and compute no rows.
  switch (job.outputMode) {
    case ScalarOutput::Float32:
      return runRowsOf<In, ScalarOutput::Float32>(job, layer, worker);
    case ScalarOutput::AlphaBytes:
      return runRowsOf<In, ScalarOutput::AlphaBytes>(job, layer, worker);
    case ScalarOutput::Requantized:
      return runRowsOf<In, ScalarOutput::Requantized>(job, layer, worker);
  }
}

}  // namespace

float dotFourLane(const float* a, const float* w, int32_t length, float bias) {
  return dotFourLaneOf(a, w, length, bias);
}

int32_t gatherStrideFor(int32_t rows, int32_t columns, int32_t channels) {
  // The first factor is widened so the products are formed in 64 bits. Three rows, three columns
  // and 5 channels give 4 x 5 x 3 = 60, rounded up to 64.
  int64_t s = (int64_t{rows} + 1) * channels * columns;
  s = (s + 7) / 8 * 8;
  // Half the 32-bit range is the limit because a gather block holds two such halves, and their
  // total must still fit.
  if (s > INT32_MAX / 2) throw std::length_error("Conv2D - kernel window too large");
  return static_cast<int32_t>(s);
}

void runScalarConvolutionRows(const ScalarConvolutionJob& job, Layer& layer, int32_t workerIndex) {
  if (job.inputBytes)
    runRowsFor<uint8_t>(job, layer, workerIndex);
  else
    runRowsFor<float>(job, layer, workerIndex);
}

}  // namespace tessel
