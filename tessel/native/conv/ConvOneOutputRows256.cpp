// The 256-bit one-output-channel member (see ConvOneOutputRows.h).
// Everything after the target switch below uses AVX and FMA; callers check
// the processor first.  The headers are included before the switch, so
// their inline code stays plain x86-64.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tessel/native/conv/ConvFloatSteps.h"
#include "tessel/native/conv/ConvFourSums.h"
#include "tessel/native/conv/ConvOneOutputRows.h"
#include "tessel/native/graph/Layer.h"

#pragma GCC push_options
#pragma GCC target("avx,fma")

namespace tessel {

namespace {

// Pixels computed together.
constexpr int kOneOutputBlock = 8;

// Where run r of a window (window positions 8r .. 8r + 7; kernel rows
// `segment` floats long, one after the other) comes from: `lanes` floats at
// `offset` of kernel row `first`, the rest from the start of the next row.
struct OneOutputRun {
  int32_t first, offset, lanes;
};

alignas(32) const int32_t kOneOutputMasks[24] = {-1, -1, -1, -1, -1, -1, -1, -1, 0,  0,  0,  0,
                                                 0,  0,  0,  0,  -1, -1, -1, -1, -1, -1, -1, -1};

// Lanes 0 .. n - 1 set, and lanes n .. 7 set.
inline __m256i oneOutputFirstLanes(int32_t n) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kOneOutputMasks + 8 - n));
}
inline __m256i oneOutputLastLanes(int32_t n) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kOneOutputMasks + 16 - n));
}

// The lane trees ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)) of four
// accumulators, accumulator i's in lane i.
inline __m128 oneOutputLaneTrees(__m256 a0, __m256 a1, __m256 a2, __m256 a3) {
  const __m256 v = _mm256_hadd_ps(_mm256_hadd_ps(a0, a1), _mm256_hadd_ps(a2, a3));
  return _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
}

template <class Out>
class OneOutputRows {
 public:
  OneOutputRows(const FloatConvolutionJob& job, int32_t worker)
      : j_(job),
        out_(static_cast<Out*>(job.output)),
        in_(static_cast<const float*>(job.input)),
        cin_(job.inputChannels),
        kh_(job.kernelHeight),
        kw_(job.kernelWidth),
        segment_(job.kernelWidth * job.inputChannels),
        k_(job.kernelHeight * job.kernelWidth * job.inputChannels),
        gather_((*job.gatherBlocks)[static_cast<size_t>(worker)]) {
    for (int32_t r = 0; r < k_ / 8; ++r) {
      const int32_t first = 8 * r / segment_, offset = 8 * r % segment_;
      const int32_t lanes = segment_ - offset < 8 ? segment_ - offset : 8;
      runs_.push_back({first, offset, lanes});
    }
    for (int32_t q = k_ / 8 * 8; q < k_; ++q) tail_.push_back({q / segment_, q % segment_, 1});
    bias_ = job.bias ? job.bias[0] : 0.0f;
  }

  void row(int32_t y) {
    const int64_t y0 = int64_t{y} * j_.strideY - j_.padY;
    const bool rowsInside = y0 >= 0 && y0 + kh_ <= j_.inputHeight;
    const float* bases[kOneOutputKernelRowsMax];
    for (int32_t s = 0; s < kh_; ++s) bases[s] = rowsInside ? in_ + (y0 + s) * j_.inputRowStride : nullptr;
    const int32_t sx = j_.strideX, w = j_.outputWidth;
    // Pixels a .. b - 1 have their windows inside the row.
    int64_t a = w, b = w;
    if (rowsInside) {
      a = (j_.padX + sx - 1) / sx;
      b = j_.inputWidth - kw_ + j_.padX >= 0 ? (j_.inputWidth - kw_ + j_.padX) / sx + 1 : 0;
      if (a < 0) a = 0;
      if (a > w) a = w;
      if (b > w) b = w;
      if (b < a) b = a;
    }
    for (int64_t x = 0; x < a; ++x) gatheredPixel(y, y0, x);
    int64_t x = a;
    const int64_t step = int64_t{sx} * cin_;
    for (; x + kOneOutputBlock <= b; x += kOneOutputBlock) {
      const float* at[kOneOutputKernelRowsMax];
      for (int32_t s = 0; s < kh_; ++s) at[s] = bases[s] + (x * sx - j_.padX) * cin_;
      __m256 acc[kOneOutputBlock];
      sums<kOneOutputBlock>(acc, at, step);
      finish(acc, 0, at, step, y, x);
      finish(acc, 4, at, step, y, x + 4);
    }
    for (; x < b; ++x) {
      const float* at[kOneOutputKernelRowsMax];
      for (int32_t s = 0; s < kh_; ++s) at[s] = bases[s] + (x * sx - j_.padX) * cin_;
      onePixel(at, y, x);
    }
    for (; x < w; ++x) gatheredPixel(y, y0, x);
  }

 private:
  // The chains of P pixels, `step` floats apart; `at` the window rows of
  // the first.
  template <int P>
  void sums(__m256 (&acc)[P], const float* const* at, int64_t step) const {
    const float* w = j_.weightRows;
    const size_t runs = runs_.size();
    if (runs == 0) return;  // the callers then take the bias alone
    // Run d of pixel i (each loaded where it is used, so the chains keep
    // their registers).
    auto input = [&](const OneOutputRun& d, int i) {
      const float* p = at[d.first] + d.offset + i * step;
      if (d.lanes == 8) return _mm256_loadu_ps(p);
      // The run crosses into the next kernel row: two masked loads; lane l
      // of the second reads the row's start + l - lanes.
      const float* q = at[d.first + 1] - d.lanes + i * step;
      return _mm256_or_ps(_mm256_maskload_ps(p, oneOutputFirstLanes(d.lanes)),
                          _mm256_maskload_ps(q, oneOutputLastLanes(d.lanes)));
    };
    {
      const __m256 wv = _mm256_loadu_ps(w);
      for (int i = 0; i < P; ++i) acc[i] = _mm256_mul_ps(wv, input(runs_[0], i));
    }
    for (size_t r = 1; r < runs; ++r) {
      const OneOutputRun d = runs_[r];
      const __m256 wv = _mm256_loadu_ps(w + 8 * r);
      if (d.lanes == 8) {
        const float* p = at[d.first] + d.offset;
        for (int i = 0; i < P; ++i) acc[i] = _mm256_fmadd_ps(wv, _mm256_loadu_ps(p + i * step), acc[i]);
      } else {
        for (int i = 0; i < P; ++i) acc[i] = _mm256_fmadd_ps(wv, input(d, i), acc[i]);
      }
    }
  }

  // Window position q of the pixel whose window rows are `at`.
  float positionOf(const float* const* at, int32_t q) const { return at[q / segment_][q % segment_]; }

  // Four pixels (accumulators `first` ..): lane trees, + bias, the tail
  // with the pixels in the lanes, the activation.
  void finish(const __m256 (&acc)[kOneOutputBlock], int first, const float* const* at, int64_t step, int32_t y,
              int64_t x) const {
    __m128 v = _mm_set1_ps(bias_);
    if (!runs_.empty()) v = _mm_add_ps(oneOutputLaneTrees(acc[first], acc[first + 1], acc[first + 2], acc[first + 3]), v);
    int32_t q = k_ / 8 * 8;
    auto product = [&](int32_t position) {
      const OneOutputRun& t = tail_[position - k_ / 8 * 8];
      const float* p = at[t.first] + t.offset + first * step;
      const __m128 in = _mm_setr_ps(p[0], p[step], p[2 * step], p[3 * step]);
      return _mm_mul_ps(in, _mm_set1_ps(j_.weightRows[position]));
    };
    if (k_ & 4) {
      const __m128 p0 = product(q), p1 = product(q + 1), p2 = product(q + 2), p3 = product(q + 3);
      v = _mm_add_ps(v, _mm_add_ps(_mm_add_ps(_mm_add_ps(p1, p0), p2), p3));
      q += 4;
    }
    if (k_ & 2) {
      const __m128 p0 = product(q), p1 = product(q + 1);
      v = _mm_add_ps(v, _mm_add_ps(p1, p0));
      q += 2;
    }
    if (k_ & 1) v = _mm_add_ps(v, product(q));
    Out* dst = pixel(y, x);
    if (j_.destChannels == 1) {
      convsteps::storeFourActivated(dst, v, j_.activation);
      return;
    }
    float s[4];
    _mm_storeu_ps(s, v);
    for (int i = 0; i < 4; ++i) convsteps::storeActivated(dst + int64_t{i} * j_.destChannels, s[i], j_.activation);
  }

  // One pixel whose window rows are `at`: the general member's dot product.
  void onePixel(const float* const* at, int32_t y, int64_t x) const {
    float value = bias_;
    if (!runs_.empty()) {
      __m256 acc[1];
      sums<1>(acc, at, 0);
      value = _mm_cvtss_f32(oneOutputLaneTrees(acc[0], acc[0], acc[0], acc[0])) + bias_;
    }
    int32_t q = k_ / 8 * 8;
    auto p = [&](int32_t position) { return positionOf(at, position) * j_.weightRows[position]; };
    if (k_ & 4) {
      value += ((p(q + 1) + p(q)) + p(q + 2)) + p(q + 3);
      q += 4;
    }
    if (k_ & 2) {
      value += p(q + 1) + p(q);
      q += 2;
    }
    if (k_ & 1) value += p(q);
    convsteps::storeActivated(pixel(y, x), value, j_.activation);
  }

  // A pixel whose window reaches outside the image: gathered (zeros
  // outside) into the worker's block, kernel row by kernel row.
  void gatheredPixel(int32_t y, int64_t y0, int64_t x) const {
    const int64_t x0 = x * j_.strideX - j_.padX;
    const float* at[kOneOutputKernelRowsMax];
    for (int32_t s = 0; s < kh_; ++s) {
      float* d = gather_ + int64_t{s} * segment_;
      const int64_t iy = y0 + s;
      for (int32_t i = 0; i < kw_; ++i) {
        const int64_t ix = x0 + i;
        float* c = d + int64_t{i} * cin_;
        if (iy >= 0 && iy < j_.inputHeight && ix >= 0 && ix < j_.inputWidth)
          std::memcpy(c, in_ + iy * j_.inputRowStride + ix * cin_, sizeof(float) * static_cast<size_t>(cin_));
        else
          std::memset(c, 0, sizeof(float) * static_cast<size_t>(cin_));
      }
      at[s] = d;
    }
    onePixel(at, y, x);
  }

  Out* pixel(int32_t y, int64_t x) const {
    return out_ + j_.channelOffset + (int64_t{y} * j_.outputWidth + x) * j_.destChannels;
  }

  const FloatConvolutionJob& j_;
  Out* out_;
  const float* in_;
  int32_t cin_, kh_, kw_, segment_, k_;
  float* gather_;
  std::vector<OneOutputRun> runs_;
  std::vector<OneOutputRun> tail_;  // the tail's positions, one float each
  float bias_ = 0.0f;
};

template <class Out>
void claimOneOutputRows(const FloatConvolutionJob& job, Layer& layer, int32_t worker) {
  OneOutputRows<Out> rows(job, worker);
  for (;;) {
    const int32_t y = layer.claimRow();
    if (y >= job.outputHeight) return;
    rows.row(y);
  }
}

}  // namespace

void runOneOutputRows256(const FloatConvolutionJob& job, ConvRowKernel kernel, Layer& layer, int32_t workerIndex) {
  if (kernel == ConvRowKernel::DirectToU8)
    claimOneOutputRows<uint8_t>(job, layer, workerIndex);
  else
    claimOneOutputRows<float>(job, layer, workerIndex);
}

}  // namespace tessel

#pragma GCC pop_options
