// The vector form of the filter half pass: the AVX interior of a line and
// the table of the 80 line kernels.
#include "tessel/native/filter/FilterHalfVector.h"

#include <immintrin.h>

#include "tessel/native/filter/FilterHalfTable.h"

namespace tessel {

// Sixteen positions per step in four registers (independent sums, so the
// additions of one weight overlap), then four, then the plain loop.  No fused
// multiply-add: every product is rounded before it is added.
__attribute__((target("avx"))) void filterLineInteriorAvx(const double* line, int64_t n, const double* filter,
                                                          int32_t h, const double* norm, double* out) {
  const int64_t taps = 2 * int64_t{h} + 1;
  const int64_t end = n - h;
  int64_t l = h;
  for (; l + 16 <= end; l += 16) {
    const double* window = line + (l - h);
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
    for (int64_t t = 0; t < taps; ++t) {
      const __m256d w = _mm256_broadcast_sd(filter + t);
      a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(window + t), w));
      a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(window + t + 4), w));
      a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_loadu_pd(window + t + 8), w));
      a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_loadu_pd(window + t + 12), w));
    }
    _mm256_storeu_pd(out + l, _mm256_mul_pd(a0, _mm256_loadu_pd(norm + l)));
    _mm256_storeu_pd(out + l + 4, _mm256_mul_pd(a1, _mm256_loadu_pd(norm + l + 4)));
    _mm256_storeu_pd(out + l + 8, _mm256_mul_pd(a2, _mm256_loadu_pd(norm + l + 8)));
    _mm256_storeu_pd(out + l + 12, _mm256_mul_pd(a3, _mm256_loadu_pd(norm + l + 12)));
  }
  for (; l + 4 <= end; l += 4) {
    const double* window = line + (l - h);
    __m256d a = _mm256_setzero_pd();
    for (int64_t t = 0; t < taps; ++t)
      a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_loadu_pd(window + t), _mm256_broadcast_sd(filter + t)));
    _mm256_storeu_pd(out + l, _mm256_mul_pd(a, _mm256_loadu_pd(norm + l)));
  }
  for (; l < end; ++l) {
    const double* window = line + (l - h);
    double sum = 0.0;
    for (int64_t t = 0; t < taps; ++t) sum += window[t] * filter[t];
    out[l] = sum * norm[l];
  }
}

namespace {

template <class S, class D>
struct VectorFilterKernel {
  static constexpr FilterHalfFn fn = &FilterHalfLineKernel<S, D, &filterLineInteriorAvx>;
};

}  // namespace

FilterHalfFn findFilterHalfVectorKernel(TensorType src, TensorType dst) {
  return filterKernelFor<VectorFilterKernel>(src, dst);
}

}  // namespace tessel
