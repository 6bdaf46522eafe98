// The 128-bit float convolution rows (Conv2D): four float lanes, each
// product rounded before it is added.  SSE2 only, which every x86-64
// processor has, so no run-time check is needed.
#include <xmmintrin.h>
#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tessel/native/conv/ConvFloatRows.h"
#include "tessel/native/conv/ConvFloatSteps.h"
#include "tessel/native/conv/ConvFourSums.h"
#include "tessel/native/graph/Layer.h"

namespace tessel::conv128 {

struct Isa {
  static constexpr int lanes = 4;

  // Lane j sums the products j, j + 4, ... below 8 x (length / 8); the
  // lanes combine as (l0 + l1) + (l2 + l3), then + bias; then the tail.
  static float dot(const float* a, const float* w, int32_t length, float bias) {
    const int32_t end = length / 8 * 8;
    float value = bias;
    if (end > 0) {
      __m128 acc = _mm_mul_ps(_mm_loadu_ps(a), _mm_loadu_ps(w));
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(a + 4), _mm_loadu_ps(w + 4)));
      for (int32_t i = 8; i < end; i += 8) {
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(w + i)));
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(w + i + 4)));
      }
      float l[4];
      _mm_storeu_ps(l, acc);
      value = ((l[0] + l[1]) + (l[2] + l[3])) + bias;
    }
    return convsteps::addDotTail(a, w, length, value);
  }

  // Four accumulators of four lanes from zero; run g adds inputs 4g ..
  // 4g + 3 times each channel's run; channel c = (l0 + l2) + (l1 + l3).
  static __m128 packedSums(const float* block, const float* in, int32_t runs, int32_t) {
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (int32_t g = 0; g < runs; ++g) {
      const __m128 x = _mm_loadu_ps(in + 4 * g);
      const float* b = block + 16 * g;
      a0 = _mm_add_ps(a0, _mm_mul_ps(x, _mm_loadu_ps(b)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(x, _mm_loadu_ps(b + 4)));
      a2 = _mm_add_ps(a2, _mm_mul_ps(x, _mm_loadu_ps(b + 8)));
      a3 = _mm_add_ps(a3, _mm_mul_ps(x, _mm_loadu_ps(b + 12)));
    }
    // After the transposition a_j holds lane j of the four channels.
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    return _mm_add_ps(_mm_add_ps(a0, a2), _mm_add_ps(a1, a3));
  }

  // Four channels from their biases, each tap's product rounded, then added.
  static __m128 depthwise4(const float* bias4, const float* block, const float* win, int32_t taps, int32_t cin) {
    __m128 acc = _mm_loadu_ps(bias4);
    for (int32_t t = 0; t < taps; ++t)
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(win + int64_t{t} * cin), _mm_loadu_ps(block + 4 * t)));
    return acc;
  }

  // Per pixel, lane j = ((p[4 + j] + p[j]) + p[8 + j]) + p[12 + j]; the sum
  // (l0 + l2) + (l1 + l3).
  static void sixteenSums(float* sums, const float* pixels, int64_t step, const float* w) {
    for (int p = 0; p < 4; ++p) {
      const float* q = pixels + p * step;
      const __m128 p0 = _mm_mul_ps(_mm_loadu_ps(q), _mm_loadu_ps(w));
      const __m128 p1 = _mm_mul_ps(_mm_loadu_ps(q + 4), _mm_loadu_ps(w + 4));
      const __m128 p2 = _mm_mul_ps(_mm_loadu_ps(q + 8), _mm_loadu_ps(w + 8));
      const __m128 p3 = _mm_mul_ps(_mm_loadu_ps(q + 12), _mm_loadu_ps(w + 12));
      float l[4];
      _mm_storeu_ps(l, _mm_add_ps(_mm_add_ps(_mm_add_ps(p1, p0), p2), p3));
      sums[p] = (l[0] + l[2]) + (l[1] + l[3]);
    }
  }

  // Not used at this width (the shared body asks for them only at 8 lanes).
  static void packedPairSums(__m128&, __m128&, const float*, const float*, const float*, int32_t, int32_t) {}
  static void depthwise8(__m128&, __m128&, const float*, const float*, const float*, int32_t, int32_t) {}
};

#include "tessel/native/conv/ConvFloatRowsImpl.h"

}  // namespace tessel::conv128

namespace tessel {

void runFloatRows128(const FloatConvolutionJob& job, ConvRowKernel kernel, Layer& layer, int32_t workerIndex) {
  conv128::runFloatRows(job, kernel, layer, workerIndex);
}

}  // namespace tessel
