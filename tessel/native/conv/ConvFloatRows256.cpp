// The 256-bit float convolution rows (Conv2DAvx): eight float lanes, the
// first run of a dot product a plain product and every further run a
// fused multiply-add.  Everything after the target switch below uses AVX
// and FMA; callers check the processor first (cpuHasAvx).  The headers are
// included before the switch, so their inline code stays plain x86-64.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tessel/native/conv/ConvFloatRows.h"
#include "tessel/native/conv/ConvFloatSteps.h"
#include "tessel/native/conv/ConvFourSums.h"
#include "tessel/native/conv/ConvVectorLoads.h"
#include "tessel/native/graph/Layer.h"

#pragma GCC push_options
#pragma GCC target("avx,fma")

namespace tessel::conv256 {

struct Isa {
  static constexpr int lanes = 8;

  // ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)).
  static float laneTree(__m256 v) {
    float l[8];
    _mm256_storeu_ps(l, v);
    return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
  }

  static float dot(const float* a, const float* w, int32_t length, float bias) {
    const int32_t runs = length / 8;
    float value = bias;
    if (runs > 0) {
      __m256 acc = _mm256_mul_ps(_mm256_loadu_ps(w), _mm256_loadu_ps(a));
      int32_t r = 1;
      for (; r + 4 <= runs; r += 4) {
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(w + 8 * r), _mm256_loadu_ps(a + 8 * r), acc);
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(w + 8 * r + 8), _mm256_loadu_ps(a + 8 * r + 8), acc);
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(w + 8 * r + 16), _mm256_loadu_ps(a + 8 * r + 16), acc);
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(w + 8 * r + 24), _mm256_loadu_ps(a + 8 * r + 24), acc);
      }
      for (; r < runs; ++r) acc = _mm256_fmadd_ps(_mm256_loadu_ps(w + 8 * r), _mm256_loadu_ps(a + 8 * r), acc);
      value = laneTree(acc) + bias;
    }
    return convsteps::addDotTail(a, w, length, value);
  }

  // Run r of an input of `length` floats: eight floats, the ones at and
  // past the length read as 0 (never read from memory).
  static __m256 inputRun(const float* in, int32_t r, int32_t length) {
    const int32_t valid = length - 8 * r;
    if (valid >= 8) return _mm256_loadu_ps(in + 8 * r);
    return loadFirstLanes256(in + 8 * r, valid);
  }

  // The lane trees of four accumulators at once: channel c's
  // ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)) in lane c.
  static __m128 laneTrees(__m256 a0, __m256 a1, __m256 a2, __m256 a3) {
    const __m256 v = _mm256_hadd_ps(_mm256_hadd_ps(a0, a1), _mm256_hadd_ps(a2, a3));
    return _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  }

  static __m128 packedSums(const float* block, const float* in, int32_t runs, int32_t length) {
    __m256 x = inputRun(in, 0, length);
    __m256 a0 = _mm256_mul_ps(_mm256_loadu_ps(block), x);
    __m256 a1 = _mm256_mul_ps(_mm256_loadu_ps(block + 8), x);
    __m256 a2 = _mm256_mul_ps(_mm256_loadu_ps(block + 16), x);
    __m256 a3 = _mm256_mul_ps(_mm256_loadu_ps(block + 24), x);
    for (int32_t r = 1; r < runs; ++r) {
      const float* b = block + 32 * r;
      x = inputRun(in, r, length);
      a0 = _mm256_fmadd_ps(_mm256_loadu_ps(b), x, a0);
      a1 = _mm256_fmadd_ps(_mm256_loadu_ps(b + 8), x, a1);
      a2 = _mm256_fmadd_ps(_mm256_loadu_ps(b + 16), x, a2);
      a3 = _mm256_fmadd_ps(_mm256_loadu_ps(b + 24), x, a3);
    }
    return laneTrees(a0, a1, a2, a3);
  }

  // Both pixels' sums with each weight run loaded once.
  static void packedPairSums(__m128& sa, __m128& sb, const float* block, const float* inA, const float* inB,
                             int32_t runs, int32_t length) {
    __m256 x = inputRun(inA, 0, length), y = inputRun(inB, 0, length);
    __m256 w = _mm256_loadu_ps(block);
    __m256 a0 = _mm256_mul_ps(w, x), b0 = _mm256_mul_ps(w, y);
    w = _mm256_loadu_ps(block + 8);
    __m256 a1 = _mm256_mul_ps(w, x), b1 = _mm256_mul_ps(w, y);
    w = _mm256_loadu_ps(block + 16);
    __m256 a2 = _mm256_mul_ps(w, x), b2 = _mm256_mul_ps(w, y);
    w = _mm256_loadu_ps(block + 24);
    __m256 a3 = _mm256_mul_ps(w, x), b3 = _mm256_mul_ps(w, y);
    for (int32_t r = 1; r < runs; ++r) {
      const float* b = block + 32 * r;
      x = inputRun(inA, r, length);
      y = inputRun(inB, r, length);
      w = _mm256_loadu_ps(b);
      a0 = _mm256_fmadd_ps(w, x, a0);
      b0 = _mm256_fmadd_ps(w, y, b0);
      w = _mm256_loadu_ps(b + 8);
      a1 = _mm256_fmadd_ps(w, x, a1);
      b1 = _mm256_fmadd_ps(w, y, b1);
      w = _mm256_loadu_ps(b + 16);
      a2 = _mm256_fmadd_ps(w, x, a2);
      b2 = _mm256_fmadd_ps(w, y, b2);
      w = _mm256_loadu_ps(b + 24);
      a3 = _mm256_fmadd_ps(w, x, a3);
      b3 = _mm256_fmadd_ps(w, y, b3);
    }
    sa = laneTrees(a0, a1, a2, a3);
    sb = laneTrees(b0, b1, b2, b3);
  }

  // Eight channels from their biases, one fused multiply-add per tap.
  static void depthwise8(__m128& low, __m128& high, const float* bias8, const float* block, const float* win,
                         int32_t taps, int32_t cin) {
    __m256 acc = _mm256_loadu_ps(bias8);
    for (int32_t t = 0; t < taps; ++t)
      acc = _mm256_fmadd_ps(_mm256_loadu_ps(block + 8 * t), _mm256_loadu_ps(win + int64_t{t} * cin), acc);
    low = _mm256_castps256_ps128(acc);
    high = _mm256_extractf128_ps(acc, 1);
  }

  // Four channels from their biases, each product rounded before it is
  // added (the layers whose channel count is 4 modulo 8).
  static __m128 depthwise4(const float* bias4, const float* block, const float* win, int32_t taps, int32_t cin) {
    __m128 acc = _mm_loadu_ps(bias4);
    for (int32_t t = 0; t < taps; ++t)
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(win + int64_t{t} * cin), _mm_loadu_ps(block + 4 * t)));
    return acc;
  }

  // Per pixel: weights 0 .. 7 times inputs 0 .. 7, plus by fused
  // multiply-add weights 8 .. 15 times inputs 8 .. 15; the lane tree.
  static void sixteenSums(float* sums, const float* pixels, int64_t step, const float* w) {
    const __m256 w0 = _mm256_loadu_ps(w), w1 = _mm256_loadu_ps(w + 8);
    for (int p = 0; p < 4; ++p) {
      const float* q = pixels + p * step;
      __m256 v = _mm256_mul_ps(w0, _mm256_loadu_ps(q));
      v = _mm256_fmadd_ps(w1, _mm256_loadu_ps(q + 8), v);
      sums[p] = laneTree(v);
    }
  }
};

#include "tessel/native/conv/ConvFloatRowsImpl.h"

}  // namespace tessel::conv256

#pragma GCC pop_options

namespace tessel {

void runFloatRows256(const FloatConvolutionJob& job, ConvRowKernel kernel, Layer& layer, int32_t workerIndex) {
  conv256::runFloatRows(job, kernel, layer, workerIndex);
}

}  // namespace tessel
