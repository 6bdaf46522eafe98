// The 256-bit one-output-channel member (see ConvOneOutputRows.h).
// Everything after the target switch below uses AVX and FMA; callers check
// the processor first.  The headers are included before the switch, so
// their inline code stays plain x86-64.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <type_traits>
#include <vector>

#include "tessel/native/conv/ConvFloatSteps.h"
#include "tessel/native/conv/ConvFourSums.h"
#include "tessel/native/conv/ConvOneOutputRows.h"
#include "tessel/native/conv/ConvPairSums.h"
#include "tessel/native/conv/ConvPrefetch.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/graph/Layer.h"

#pragma GCC push_options
#pragma GCC target("avx,fma")

#include "tessel/native/conv/ConvDeconvSteps256.h"

namespace tessel {

namespace {

// Pixels computed together.
constexpr int kOneOutputBlock = 8;

// Where run r of a window comes from, as offsets from the window's first
// float for one spacing of the kernel rows (the input's rows, or the
// gathered window's): `lanes` floats at `offset`, the rest (lane l >=
// lanes) at `next` + l, the start of the next kernel row.  The tail's
// positions are single floats at `offset`.
struct OneOutputRun {
  int64_t offset, next;
  int32_t lanes;
};

// The runs and the tail of a window of `k` floats whose kernel rows of
// `segment` floats lie `rowStride` floats apart.
struct OneOutputLayout {
  std::vector<OneOutputRun> runs, tail;

  OneOutputLayout(int32_t k, int32_t segment, int64_t rowStride) {
    for (int32_t r = 0; r < k / 8; ++r) {
      const int32_t first = 8 * r / segment, offset = 8 * r % segment;
      const int32_t lanes = segment - offset < 8 ? segment - offset : 8;
      runs.push_back({first * rowStride + offset, (first + 1) * rowStride - lanes, lanes});
    }
    for (int32_t q = k / 8 * 8; q < k; ++q) tail.push_back({q / segment * rowStride + q % segment, 0, 1});
  }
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

// x in all four lanes.
inline __m256d fourOf(double x) { return _mm256_set1_pd(x); }

constexpr double kLog2e = 1.4426950408889634;

// Which of the values `want` names (bit l: value l; values 0 .. 3 from
// `d0`, 4 .. 7 from `d1`, their inputs `v`) the float nearest to the
// double result decides: `want` itself when all of them are (the common
// case, told from the two lane masks at once).  The results lie in [sigmoid(-80), 1], normal floats, so the
// float rounding of a double d is decided by the 29 bits below the float's
// last mantissa bit, m: d lies on a midpoint between two floats where m =
// 2^28.  Within d's binade 2^-36 d is less than 2^17 units of d's last
// place, so where |m - 2^28| > 2^17 every value within 2^-36 of d rounds
// to the float d rounds to, the library's result included (see
// sigmoidFours).  m is compared as a float (exact to 16 units; the bound
// is taken 256 units wider).  Values beyond +-80 and NaN are not decided.
inline int decidedLanes(__m256d d0, __m256d d1, __m256 v, int want = 0xFF) {
  // The low words of the eight doubles, as [d0 0, d0 1, d1 0, d1 1 | d0 2,
  // d0 3, d1 2, d1 3].
  const __m256 low = _mm256_shuffle_ps(_mm256_castpd_ps(d0), _mm256_castpd_ps(d1), 0x88);
  const __m256 m = _mm256_cvtepi32_ps(
      _mm256_castps_si256(_mm256_and_ps(low, _mm256_castsi256_ps(_mm256_set1_epi32(0x1FFFFFFF)))));
  const __m256 distance = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(m, _mm256_set1_ps(268435456.0f)));
  const __m256 farLanes = _mm256_cmp_ps(distance, _mm256_set1_ps(131072.0f + 256.0f), _CMP_GT_OQ);
  const __m256 inRangeLanes = _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), v), _mm256_set1_ps(80.0f), _CMP_LE_OQ);
  // Where every wanted value is decided the two lane orders do not matter.
  if ((_mm256_movemask_ps(_mm256_and_ps(farLanes, inRangeLanes)) & want) == want) return want;
  const int far = _mm256_movemask_ps(farLanes), inRange = _mm256_movemask_ps(inRangeLanes);
  // Bits 2, 3 of `far` are values 4, 5 and bits 4, 5 values 2, 3.
  return ((far & 0xC3) | ((far & 0x0C) << 2) | ((far & 0x30) >> 2)) & inRange & want;
}

// The sigmoid of 4 x N values (see sigmoidFour256), N groups of four side
// by side so their chains overlap.  exp(-v) for |v| <= 80: -v = k ln 2 + r
// (ln 2 in two parts), |r| <= ln 2 / 2 (a little more where the fused
// rounding of -v log2(e) to k lands on the other side of a half), exp(r)
// by its Taylor polynomial of degree 10 (relative error below 2^-41),
// times 2^k; then 1 / (e + 1).  k is the shifter's sum, 1.5 x 2^52 + (-v
// log2(e)) rounded once, which leaves k in the low word; the reduction
// works on s = v + k ln 2 = -r (the odd coefficients negated), so -v is
// never formed; 2^k (|k| <= 116) is made as a float and widened.  The
// polynomial is evaluated in Estrin's form (powers r^2, r^4, r^8 and pairs
// of terms): five dependent steps instead of Horner's ten, which kept the
// processor waiting on the chain.  Its rounding errors are a few units of a
// double, far below the bound.  Both that result and the library's lie
// within 2^-40 of the exact value, so where every value within 2^-36 of d
// rounds to one float, the library's result does too: decidedLanes says
// where, from d's bits; the other values (near a midpoint, |v| > 80, NaN)
// go through the library's routine.
template <int N>
inline void sigmoidFours(const float* in, float* out) {
  constexpr double kShifter = 6755399441055744.0;  // 1.5 x 2^52
  __m128 v[N];
  __m256d d[N];
  for (int i = 0; i < N; ++i) {
    v[i] = _mm_loadu_ps(in + 4 * i);  // `out` may be `in`: kept until the stores
    const __m256d x = _mm256_cvtps_pd(v[i]);
    const __m256d t = _mm256_fmadd_pd(x, fourOf(-kLog2e), fourOf(kShifter));
    const __m256d k = _mm256_sub_pd(t, fourOf(kShifter));
    __m256d s = _mm256_fmadd_pd(k, fourOf(6.93147180369123816490e-01), x);
    s = _mm256_fmadd_pd(k, fourOf(1.90821492927058770002e-10), s);
    const __m256d s2 = _mm256_mul_pd(s, s), s4 = _mm256_mul_pd(s2, s2), s8 = _mm256_mul_pd(s4, s4);
    const __m256d q0 = _mm256_fnmadd_pd(s, fourOf(1.0), fourOf(1.0));
    const __m256d q1 = _mm256_fnmadd_pd(s, fourOf(1.0 / 6), fourOf(1.0 / 2));
    const __m256d q2 = _mm256_fnmadd_pd(s, fourOf(1.0 / 120), fourOf(1.0 / 24));
    const __m256d q3 = _mm256_fnmadd_pd(s, fourOf(1.0 / 5040), fourOf(1.0 / 720));
    const __m256d q4 = _mm256_fnmadd_pd(s, fourOf(1.0 / 362880), fourOf(1.0 / 40320));
    const __m256d s0 = _mm256_fmadd_pd(q1, s2, q0), s1 = _mm256_fmadd_pd(q3, s2, q2);
    const __m256d sh = _mm256_fmadd_pd(fourOf(1.0 / 3628800), s2, q4);
    const __m256d p = _mm256_fmadd_pd(sh, s8, _mm256_fmadd_pd(s1, s4, s0));
    // 2^k: k from t's low words, as the float's exponent, widened exactly.
    const __m128 tLow = _mm_shuffle_ps(_mm256_castps256_ps128(_mm256_castpd_ps(t)),
                                       _mm256_extractf128_ps(_mm256_castpd_ps(t), 1), 0x88);
    const __m128i e = _mm_slli_epi32(_mm_add_epi32(_mm_castps_si128(tLow), _mm_set1_epi32(127)), 23);
    d[i] = _mm256_div_pd(fourOf(1.0), _mm256_fmadd_pd(p, _mm256_cvtps_pd(_mm_castsi128_ps(e)), fourOf(1.0)));
  }
  // Two groups at a time: the floats, and which values they decide.
  for (int i = 0; i < N; i += 2) {
    const int j = i + 1 < N ? i + 1 : i;  // N = 1: the group twice
    _mm_storeu_ps(out + 4 * i, _mm256_cvtpd_ps(d[i]));
    if (j != i) _mm_storeu_ps(out + 4 * j, _mm256_cvtpd_ps(d[j]));
    const int want = j != i ? 0xFF : 0x0F;
    const int decided = decidedLanes(d[i], d[j], _mm256_insertf128_ps(_mm256_castps128_ps256(v[i]), v[j], 1), want);
    if (decided != want) {
      alignas(16) float values[8];
      _mm_store_ps(values, v[i]);
      _mm_store_ps(values + 4, v[j]);
      for (int l = 0; l < (j != i ? 8 : 4); ++l)
        if (!(decided & (1 << l))) out[4 * i + l] = activateValue(values[l], ActivationSigmoid);
    }
  }
}

// 2^(j / 64) for j = 0 .. 63, each within a unit of a double's last place.
const double* exp2Sixtyfourths() {
  static const std::array<double, 64> table = [] {
    std::array<double, 64> t{};
    for (int j = 0; j < 64; ++j) t[static_cast<size_t>(j)] = std::exp2(j / 64.0);
    return t;
  }();
  return table.data();
}

// sigmoidFours<4> with a table where the processor has AVX2 (its gathers
// and 256-bit integer steps), the same floats: exp(-v) = 2^(K / 64) for
// |v| <= 80 with K = 64 kk + j (0 <= j < 64), -64 v log2(e) rounded to an
// integer in single precision (the shifter's sum 1.5 x 2^23 + v (-64
// log2(e)), eight values at once; K is also its low bits, from which j
// and 2^kk, |kk| <= 116, come with integer steps), then 2^(K / 64) = 2^kk
// 2^(j / 64) 2^(g / 64) with g = v (-64 log2(e)) - K in one fused step in
// double precision (|g| <= 1/2, a hair more where the float rounding lands
// K on the other side of a half; the constant's own rounding moves the
// exponent by less than 2^-46) and 2^(g / 64) by the Taylor polynomial of
// exp(g ln 2 / 64) of degree 4 (relative error below 2^-44): a quarter of
// the degree-10 polynomial's steps for one gather of four table values.
// With the table's rounding the result lies within 2^-42 of the exact
// value, inside the 2^-40 that decidedLanes assumes.  Measured about a
// quarter faster than sigmoidFours<4> in a program timing both on a row
// in the first-level cache.
__attribute__((target("avx2,fma"))) inline void sigmoidSixteenTable(const float* in, float* out,
                                                                   const double* table) {
  constexpr float kShifter = 12582912.0f;  // 1.5 x 2^23
  constexpr double kScale = -64 * kLog2e;
  // exp(g ln 2 / 64)'s Taylor coefficients.
  constexpr double kStep = 0.6931471805599453 / 64, c2 = kStep * kStep / 2, c3 = c2 * kStep / 3,
                   c4 = c3 * kStep / 4;
  __m256 v[2];
  __m256d d[4];
  for (int h = 0; h < 2; ++h) {
    v[h] = _mm256_loadu_ps(in + 8 * h);  // `out` may be `in`: kept until the stores
    const __m256 t = _mm256_fmadd_ps(v[h], _mm256_set1_ps(static_cast<float>(kScale)), _mm256_set1_ps(kShifter));
    const __m256 k = _mm256_sub_ps(t, _mm256_set1_ps(kShifter));
    const __m256i bits = _mm256_castps_si256(t);
    const __m256i j = _mm256_and_si256(bits, _mm256_set1_epi32(63));
    // The float 2^kk: kk = K >> 6 (the shifter's bits are a multiple of 64
    // above K's and leave the exponent field when shifted into place).
    const __m256i twoToKk =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_srai_epi32(bits, 6), _mm256_set1_epi32(127)), 23);
    for (int half = 0; half < 2; ++half) {
      const __m128 vh = half ? _mm256_extractf128_ps(v[h], 1) : _mm256_castps256_ps128(v[h]);
      const __m128 kh = half ? _mm256_extractf128_ps(k, 1) : _mm256_castps256_ps128(k);
      const __m128i jh = half ? _mm256_extracti128_si256(j, 1) : _mm256_castsi256_si128(j);
      const __m128i eh = half ? _mm256_extracti128_si256(twoToKk, 1) : _mm256_castsi256_si128(twoToKk);
      const __m256d g = _mm256_fmsub_pd(_mm256_cvtps_pd(vh), fourOf(kScale), _mm256_cvtps_pd(kh));
      const __m256d g2 = _mm256_mul_pd(g, g);
      const __m256d q0 = _mm256_fmadd_pd(g, fourOf(kStep), fourOf(1.0));
      const __m256d q1 = _mm256_fmadd_pd(g, fourOf(c3), fourOf(c2));
      const __m256d p = _mm256_fmadd_pd(_mm256_fmadd_pd(g2, fourOf(c4), q1), g2, q0);
      // (The masked form: the plain gather's undefined start reads as unset to GCC.)
      const __m256d entries =
          _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, jh, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
      const __m256d scale = _mm256_mul_pd(entries, _mm256_cvtps_pd(_mm_castsi128_ps(eh)));
      d[2 * h + half] = _mm256_div_pd(fourOf(1.0), _mm256_fmadd_pd(p, scale, fourOf(1.0)));
    }
  }
  for (int h = 0; h < 2; ++h) {
    _mm_storeu_ps(out + 8 * h, _mm256_cvtpd_ps(d[2 * h]));
    _mm_storeu_ps(out + 8 * h + 4, _mm256_cvtpd_ps(d[2 * h + 1]));
    const int decided = decidedLanes(d[2 * h], d[2 * h + 1], v[h]);
    if (decided != 0xFF) {
      alignas(32) float values[8];
      _mm256_store_ps(values, v[h]);
      for (int l = 0; l < 8; ++l)
        if (!(decided & (1 << l))) out[8 * h + l] = activateValue(values[l], ActivationSigmoid);
    }
  }
}

__attribute__((target("avx2,fma"))) int64_t sigmoidSixteensTable(const float* in, float* out, int64_t n) {
  const double* table = exp2Sixtyfourths();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) sigmoidSixteenTable(in + i, out + i, table);
  return i;
}

}  // namespace

void sigmoidFour256(const float* in, float* out) { sigmoidFours<1>(in, out); }

void sigmoidRun256(const float* in, float* out, int64_t n) {
  int64_t i = cpuHasAvx2() ? sigmoidSixteensTable(in, out, n) : 0;
  for (; i + 16 <= n; i += 16) sigmoidFours<4>(in + i, out + i);
  for (; i + 4 <= n; i += 4) sigmoidFours<1>(in + i, out + i);
  for (; i < n; ++i) out[i] = activateValue(in[i], ActivationSigmoid);
}

namespace {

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
        gather_((*job.gatherBlocks)[static_cast<size_t>(worker)]),
        chunkColumns_(edgeChunkColumns(job)),
        image_(k_, segment_, job.inputRowStride),
        gathered_(k_, segment_, segment_),
        chunk_(k_, segment_, int64_t{chunkColumns_} * job.inputChannels) {
    bias_ = job.bias ? job.bias[0] : 0.0f;
    rowSigmoid_ = std::is_same_v<Out, float> && job.activation == ActivationSigmoid && job.destChannels == 1;
  }

  void row(int32_t y) {
    const int64_t y0 = int64_t{y} * j_.strideY - j_.padY;
    const bool rowsInside = y0 >= 0 && y0 + kh_ <= j_.inputHeight;
    const int32_t sx = j_.strideX, w = j_.outputWidth;
    if (!rowsInside) {
      edgeRow(y, y0);
      activateRow(y);
      return;
    }
    // Pixels a .. b - 1 have their windows inside the row.
    int64_t a = (int64_t{j_.padX} + sx - 1) / sx;
    int64_t b = j_.inputWidth - kw_ + j_.padX >= 0 ? (j_.inputWidth - kw_ + j_.padX) / sx + 1 : 0;
    if (a < 0) a = 0;
    if (a > w) a = w;
    if (b > w) b = w;
    if (b < a) b = a;
    for (int64_t x = 0; x < a; ++x) gatheredPixel(y, y0, x);
    const int64_t step = int64_t{sx} * cin_;
    auto window = [&](int64_t x) { return in_ + y0 * j_.inputRowStride + (x * sx - j_.padX) * cin_; };
    // The next output row's new input row, asked for block by block a row
    // ahead, into the second-level cache: the processor's own prefetching
    // left the loads of the window's last row waiting on memory (with the
    // input in huge pages the second level measured a little faster than
    // the first; every line is asked for, a line in two was slower).
    const bool ahead = y0 + kh_ < j_.inputHeight;
    // Blocks of eight from a; the last pixels as a block that overlaps the
    // one before it (those pixels get the same values again, before the
    // row's activation pass).
    int64_t x = a;
    for (int64_t next = a; b - a >= kOneOutputBlock && x < b; x = next + kOneOutputBlock) {
      next = x + kOneOutputBlock <= b ? x : b - kOneOutputBlock;
      __m256 acc[kOneOutputBlock] = {};
      const float* at = window(next);
      if (ahead) {
        const char* below = reinterpret_cast<const char*>(at + kh_ * j_.inputRowStride);
        for (int64_t o = 0; o < kOneOutputBlock * step * int64_t{sizeof(float)}; o += 64)
          prefetchToSecondLevel(below + o);
      }
      blockSums(acc, at, step, j_.inputRowStride, image_);
      finishEight(acc, at, step, image_, pixel(y, next));
    }
    for (; x < b; ++x) onePixel(window(x), image_, pixel(y, x));
    for (; x < w; ++x) gatheredPixel(y, y0, x);
    activateRow(y);
  }

 private:
  // Output pixels a chunk of an edge row takes.
  static constexpr int32_t kEdgeChunk = 64;

  // Input columns a chunk covers: its pixels' windows, for a chunk of at
  // most the row's width (a stride far beyond the image gives a row of one
  // pixel, whose chunk is one window wide).
  static int64_t edgeChunkColumns(const FloatConvolutionJob& job) {
    const int64_t pixels = std::clamp<int64_t>(job.outputWidth, 1, kEdgeChunk);
    return (pixels - 1) * job.strideX + job.kernelWidth;
  }

  // The chains of a block of eight pixels whose windows start at `at`, `at`
  // + step, ..., kernel rows `rowStride` floats apart (`layout` says the
  // same).  Always inline: called out of line, the chains went through
  // memory and the main loop measured a sixth slower.
  [[gnu::always_inline]] void blockSums(__m256 (&acc)[kOneOutputBlock], const float* at, int64_t step,
                                        int64_t rowStride, const OneOutputLayout& layout) const {
    if (j_.strideX == 1 && kh_ == 3 && kw_ == 3 && cin_ == 12)
      builtInSums<3, 3, 12>(acc, at, rowStride);  // the cell network's last layer
    else if (j_.strideX == 1 && kh_ == 3 && kw_ == 3 && cin_ == 8)
      builtInSums<3, 3, 8>(acc, at, rowStride);
    else
      switch (step) {  // the common spacings built in
        case 8: sums<kOneOutputBlock, 8>(acc, at, step, layout); break;
        case 12: sums<kOneOutputBlock, 12>(acc, at, step, layout); break;
        case 16: sums<kOneOutputBlock, 16>(acc, at, step, layout); break;
        case 24: sums<kOneOutputBlock, 24>(acc, at, step, layout); break;
        case 32: sums<kOneOutputBlock, 32>(acc, at, step, layout); break;
        default: sums<kOneOutputBlock>(acc, at, step, layout);
      }
  }

  // A row whose windows reach above or below the image: chunk by chunk of
  // kEdgeChunk pixels, the chunk's input (kernel rows x the columns its
  // windows cover, zeros outside the image) copied into the worker's chunk
  // block, then the blocks of eight read it in place; a chunk of fewer than
  // eight pixels (a row that short) a pixel at a time.  Every window holds
  // the values (and zeros) the gathered window holds, so each sum is the
  // same.
  [[gnu::noinline]] void edgeRow(int32_t y, int64_t y0) {
    const int32_t w = j_.outputWidth, sx = j_.strideX;
    const int64_t step = int64_t{sx} * cin_, stride = int64_t{chunkColumns_} * cin_;
    if (chunkBlock_.empty()) chunkBlock_.resize(static_cast<size_t>(kh_ * stride));
    float* block = chunkBlock_.data();
    for (int64_t x0 = 0; x0 < w; x0 += kEdgeChunk) {
      int64_t first = x0, n = w - x0 < kEdgeChunk ? w - x0 : kEdgeChunk;
      if (n < kOneOutputBlock && w >= kOneOutputBlock) {
        first = w - kOneOutputBlock;  // a short last chunk: eight pixels that overlap the chunk before
        n = kOneOutputBlock;
      }
      copyColumns(block, stride, y0, first * sx - j_.padX, (n - 1) * sx + kw_);
      if (n < kOneOutputBlock) {
        for (int64_t i = 0; i < n; ++i) onePixel(block + i * step, chunk_, pixel(y, first + i));
        continue;
      }
      for (int64_t x = 0, next = 0; x < n; x = next + kOneOutputBlock) {
        next = x + kOneOutputBlock <= n ? x : n - kOneOutputBlock;
        __m256 acc[kOneOutputBlock] = {};
        const float* at = block + next * step;
        blockSums(acc, at, step, stride, chunk_);
        finishEight(acc, at, step, chunk_, pixel(y, first + next));
      }
    }
  }

  // A Float32 sigmoid row: every pixel's sum was stored as it is; activated
  // in one pass (the exponentials of neighbouring groups of four overlap).
  void activateRow(int32_t y) {
    if constexpr (std::is_same_v<Out, float>) {
      if (rowSigmoid_) {
        float* sums = pixel(y, 0);
        sigmoidRun256(sums, sums, j_.outputWidth);
      }
    }
  }

  // The chains of P pixels whose windows start at `at`, `at` + step, ...
  // kStep: the pixels' spacing built in (0: `step`), so every load is one
  // base register and a constant displacement.
  template <int P, int kStep = 0>
  void sums(__m256 (&acc)[P], const float* at, int64_t step, const OneOutputLayout& layout) const {
    if constexpr (kStep != 0) step = kStep;
    const float* w = j_.weightRows;
    const std::vector<OneOutputRun>& runs = layout.runs;
    if (runs.empty()) return;  // the callers then take the bias alone
    // Run d of pixel i; a run that crosses into the next kernel row from
    // two masked loads.
    auto input = [&](const OneOutputRun& d, int i) {
      const float* p = at + i * step;
      if (d.lanes == 8) return _mm256_loadu_ps(p + d.offset);
      return _mm256_or_ps(_mm256_maskload_ps(p + d.offset, oneOutputFirstLanes(d.lanes)),
                          _mm256_maskload_ps(p + d.next, oneOutputLastLanes(d.lanes)));
    };
    {
      const __m256 wv = _mm256_loadu_ps(w);
      for (int i = 0; i < P; ++i) acc[i] = _mm256_mul_ps(wv, input(runs[0], i));
    }
    for (size_t r = 1; r < runs.size(); ++r) {
      const OneOutputRun& d = runs[r];
      const __m256 wv = _mm256_loadu_ps(w + 8 * r);
      if (d.lanes == 8) {
        const float* p = at + d.offset;  // pixel i at p + i x step
        for (int i = 0; i < P; ++i) acc[i] = _mm256_fmadd_ps(wv, _mm256_loadu_ps(p + i * step), acc[i]);
      } else {
        for (int i = 0; i < P; ++i) acc[i] = _mm256_fmadd_ps(wv, input(d, i), acc[i]);
      }
    }
  }

  // The chains of eight pixels of a Kh x Kw kernel over Cin channels,
  // horizontal stride 1, every run's place built in (straight-line code:
  // about a tenth faster than the loop over the layout's runs on the cell
  // network's last layer).  Run R of the window is the same as in `sums`.
  template <int Kh, int Kw, int Cin>
  [[gnu::always_inline]] void builtInSums(__m256 (&acc)[kOneOutputBlock], const float* at, int64_t rowStride) const {
    const float* rows[Kh];
    for (int r = 0; r < Kh; ++r) rows[r] = at + r * rowStride;
    __m256 kept[kOneOutputBlock];
    builtInRuns<Kw * Cin, Cin>(acc, kept, rows, std::make_integer_sequence<int, Kh * Kw * Cin / 8>{});
  }
  template <int Segment, int Step, int... R>
  [[gnu::always_inline]] void builtInRuns(__m256 (&acc)[kOneOutputBlock], __m256 (&kept)[kOneOutputBlock], const float* const* rows,
                   std::integer_sequence<int, R...>) const {
    (builtInRun<Segment, Step, R, sizeof...(R)>(acc, kept, rows), ...);
  }

  // f(i) for the block's pixels, i a constant: unrolled, so a value kept
  // a pixel stays a register.
  template <class F>
  [[gnu::always_inline]] static void eachPixel(F&& f) {
    [&]<int... I>(std::integer_sequence<int, I...>) {
      (f(std::integral_constant<int, I>{}), ...);
    }(std::make_integer_sequence<int, kOneOutputBlock>{});
  }

  // Keeps `v` in a register: otherwise GCC loads a kept value again as the
  // memory operand of each multiply-add that reads it.
  [[gnu::always_inline]] static void inRegister(__m256& v) { asm("" : "+x"(v)); }

  // Runs shared between pixels.  Where Kept x Step = 8 x Later, pixel i +
  // Kept's run R is pixel i's run R + Later when both lie whole in one
  // kernel row (at 12 channels, pixel i + 2's run R is pixel i's run R + 3).
  // The first run's loads are then kept in registers for the later run:
  // the same floats in the same lanes, so the same sums, with fewer loads.
  // Only one pair at a time (every register is spoken for beside the
  // accumulators), and only where few enough loads are kept to leave the
  // weight a register.
  template <int Segment, int Step>
  struct SharedRuns {
    static constexpr int kKept = Step == 12 ? 2 : 0, kLater = 3;
    static constexpr bool whole(int r) { return 8 * r % Segment + 8 <= Segment; }
    static constexpr bool keeps(int r, int runs) {
      if (kKept == 0 || r + kLater >= runs || !whole(r) || !whole(r + kLater)) return false;
      if (8 * r / Segment != 8 * (r + kLater) / Segment) return false;
      for (int e = r - kLater; e < r; ++e)
        if (e >= 0 && keeps(e, runs)) return false;  // a pair still open
      return true;
    }
    static constexpr bool reads(int r, int runs) { return r >= kLater && keeps(r - kLater, runs); }
  };

  template <int Segment, int Step, int R, int Runs>
  [[gnu::always_inline]] void builtInRun(__m256 (&acc)[kOneOutputBlock], __m256 (&kept)[kOneOutputBlock],
                                         const float* const* rows) const {
    using Shared = SharedRuns<Segment, Step>;
    constexpr int first = 8 * R / Segment, offset = 8 * R % Segment;
    const __m256 wv = _mm256_loadu_ps(j_.weightRows + 8 * R);
    auto step = [&](int i, __m256 x) { acc[i] = R == 0 ? _mm256_mul_ps(wv, x) : _mm256_fmadd_ps(wv, x, acc[i]); };
    if constexpr (Shared::reads(R, Runs)) {
      constexpr int k = Shared::kKept;
      const float* p = rows[first] + offset;
      eachPixel([&](auto i) {
        if constexpr (i < kOneOutputBlock - k)
          step(i, kept[i]);
        else
          step(i, _mm256_loadu_ps(p + Step * i));
      });
    } else if constexpr (Shared::keeps(R, Runs)) {
      constexpr int k = Shared::kKept;
      const float* p = rows[first] + offset;
      eachPixel([&](auto i) {
        __m256 x = _mm256_loadu_ps(p + Step * i);
        if constexpr (i >= k) {
          inRegister(x);
          kept[i - k] = x;
        }
        step(i, x);
      });
    } else if constexpr (offset + 8 <= Segment) {
      const float* p = rows[first] + offset;
      for (int i = 0; i < kOneOutputBlock; ++i) step(i, _mm256_loadu_ps(p + Step * i));
    } else if constexpr (Segment - offset == 4) {
      // A run that crosses into the next kernel row half way: two 16-byte
      // loads (two masked loads measured about 6 % slower on the layer).
      const float* p = rows[first] + offset;
      const float* q = rows[first + 1];
      for (int i = 0; i < kOneOutputBlock; ++i)
        step(i, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + Step * i)), _mm_loadu_ps(q + Step * i), 1));
    } else {
      // A run that crosses into the next kernel row: two masked loads.
      constexpr int lanes = Segment - offset;
      const __m256i head = oneOutputFirstLanes(lanes), rest = oneOutputLastLanes(lanes);
      const float* p = rows[first] + offset;
      const float* q = rows[first + 1] - lanes;
      for (int i = 0; i < kOneOutputBlock; ++i)
        step(i, _mm256_or_ps(_mm256_maskload_ps(p + Step * i, head), _mm256_maskload_ps(q + Step * i, rest)));
    }
  }

  // Eight pixels (windows at `at`, `at` + step, ...): lane trees, + bias,
  // the tail with the pixels in the lanes, the activation.
  void finishEight(const __m256 (&acc)[kOneOutputBlock], const float* at, int64_t step,
                   const OneOutputLayout& layout, Out* dst) const {
    __m256 v = _mm256_set1_ps(bias_);
    if (!layout.runs.empty()) v = _mm256_add_ps(memberSteps256::laneTreesEight(acc), v);
    const int32_t k8 = k_ / 8 * 8;
    int32_t q = k8;
    if (k_ & 4) {
      // The tail is shorter than a kernel row (the member's rows hold at
      // least eight floats), so it lies in the window's last row and its
      // first four positions side by side: one 16-byte load a pixel (pixels
      // i and i + 4 in one register), the products, then a 4 x 4
      // transposition in each half gives each position's products with the
      // pixels in the lanes.
      const float* t = at + layout.tail[0].offset;
      const __m128 w = _mm_loadu_ps(j_.weightRows + q);
      const __m256 w4 = _mm256_insertf128_ps(_mm256_castps128_ps256(w), w, 1);
      __m256 m[4];
      for (int i = 0; i < 4; ++i) {
        const __m128 pixelI = _mm_loadu_ps(t + i * step), pixelI4 = _mm_loadu_ps(t + (i + 4) * step);
        m[i] = _mm256_mul_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(pixelI), pixelI4, 1), w4);
      }
      const __m256 t0 = _mm256_unpacklo_ps(m[0], m[1]), t1 = _mm256_unpackhi_ps(m[0], m[1]);
      const __m256 t2 = _mm256_unpacklo_ps(m[2], m[3]), t3 = _mm256_unpackhi_ps(m[2], m[3]);
      const __m256 p0 = _mm256_shuffle_ps(t0, t2, 0x44), p1 = _mm256_shuffle_ps(t0, t2, 0xEE);
      const __m256 p2 = _mm256_shuffle_ps(t1, t3, 0x44), p3 = _mm256_shuffle_ps(t1, t3, 0xEE);
      v = _mm256_add_ps(v, _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(p1, p0), p2), p3));
      q += 4;
    }
    if (k_ & 2) {
      const __m256 p0 = tailProducts(at, step, layout, q), p1 = tailProducts(at, step, layout, q + 1);
      v = _mm256_add_ps(v, _mm256_add_ps(p1, p0));
      q += 2;
    }
    if (k_ & 1) v = _mm256_add_ps(v, tailProducts(at, step, layout, q));
    if constexpr (std::is_same_v<Out, float>) {
      if (rowSigmoid_) {
        _mm256_storeu_ps(dst, v);  // activated by the row's pass
        return;
      }
    }
    if (j_.destChannels == 1) {
      convsteps::storeFourActivated(dst, _mm256_castps256_ps128(v), j_.activation);
      convsteps::storeFourActivated(dst + 4, _mm256_extractf128_ps(v, 1), j_.activation);
      return;
    }
    alignas(32) float s[8];
    _mm256_store_ps(s, v);
    for (int i = 0; i < 8; ++i) convsteps::storeActivated(dst + int64_t{i} * j_.destChannels, s[i], j_.activation);
  }

  // Tail position `position` of eight pixels times its weight, the pixels in
  // the lanes.
  __m256 tailProducts(const float* at, int64_t step, const OneOutputLayout& layout, int32_t position) const {
    const float* p = at + layout.tail[static_cast<size_t>(position - k_ / 8 * 8)].offset;
    return _mm256_mul_ps(_mm256_setr_ps(p[0], p[step], p[2 * step], p[3 * step], p[4 * step], p[5 * step],
                                        p[6 * step], p[7 * step]),
                         _mm256_set1_ps(j_.weightRows[position]));
  }

  // One pixel whose window starts at `at` (laid out as `layout` says): the
  // general member's dot product, stored at `dst` (as it is on a sigmoid
  // row: the row's pass activates it).
  void onePixel(const float* at, const OneOutputLayout& layout, Out* dst) const {
    float value = bias_;
    if (!layout.runs.empty()) {
      __m256 acc[1];
      sums<1>(acc, at, 0, layout);
      value = _mm_cvtss_f32(memberSteps256::laneTrees(acc[0], acc[0], acc[0], acc[0])) + bias_;
    }
    const int32_t k8 = k_ / 8 * 8;
    int32_t q = k8;
    auto p = [&](int32_t position) {
      return at[layout.tail[static_cast<size_t>(position - k8)].offset] * j_.weightRows[position];
    };
    if (k_ & 4) {
      value += ((p(q + 1) + p(q)) + p(q + 2)) + p(q + 3);
      q += 4;
    }
    if (k_ & 2) {
      value += p(q + 1) + p(q);
      q += 2;
    }
    if (k_ & 1) value += p(q);
    if constexpr (std::is_same_v<Out, float>) {
      if (rowSigmoid_) {
        *dst = value;
        return;
      }
    }
    convsteps::storeActivated(dst, value, j_.activation);
  }

  // A pixel whose window reaches outside the image: gathered (zeros
  // outside) into the worker's block, kernel row by kernel row.
  void gatheredPixel(int32_t y, int64_t y0, int64_t x) const {
    copyColumns(gather_, segment_, y0, x * j_.strideX - j_.padX, kw_);
    onePixel(gather_, gathered_, pixel(y, x));
  }

  // Input columns ix0 .. ix0 + columns - 1 of the kernel's rows from y0,
  // zeros outside the image, into `dst`, kernel rows `rowStride` floats
  // apart.
  void copyColumns(float* dst, int64_t rowStride, int64_t y0, int64_t ix0, int64_t columns) const {
    for (int32_t s = 0; s < kh_; ++s) {
      float* d = dst + s * rowStride;
      const int64_t iy = y0 + s;
      for (int64_t c = 0; c < columns; ++c) {
        const int64_t ix = ix0 + c;
        float* e = d + c * cin_;
        if (iy >= 0 && iy < j_.inputHeight && ix >= 0 && ix < j_.inputWidth)
          std::memcpy(e, in_ + iy * j_.inputRowStride + ix * cin_, sizeof(float) * static_cast<size_t>(cin_));
        else
          std::memset(e, 0, sizeof(float) * static_cast<size_t>(cin_));
      }
    }
  }

  Out* pixel(int32_t y, int64_t x) const {
    return out_ + j_.channelOffset + (int64_t{y} * j_.outputWidth + x) * j_.destChannels;
  }

  const FloatConvolutionJob& j_;
  Out* out_;
  const float* in_;
  int32_t cin_, kh_, kw_, segment_, k_;
  float* gather_;
  int64_t chunkColumns_;  // input columns an edge row's chunk covers
  OneOutputLayout image_, gathered_, chunk_;  // windows read in place, gathered, and in an edge row's chunk
  std::vector<float> chunkBlock_;  // an edge row's chunk of input, made on the first edge row
  float bias_ = 0.0f;
  bool rowSigmoid_ = false;  // Float32 sigmoid outputs side by side: one pass per row
};

}  // namespace

void runOneOutputRows256(const FloatConvolutionJob& job, ConvRowKernel kernel, Layer& layer, int32_t workerIndex) {
  if (kernel == ConvRowKernel::DirectToU8) {
    OneOutputRows<uint8_t> rows(job, workerIndex);
    memberSteps256::claimRows(rows, job, layer);
  } else {
    OneOutputRows<float> rows(job, workerIndex);
    memberSteps256::claimRows(rows, job, layer);
  }
}

}  // namespace tessel

#pragma GCC pop_options
