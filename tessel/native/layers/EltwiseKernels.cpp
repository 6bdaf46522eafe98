#include "tessel/native/layers/EltwiseKernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessel {

namespace {

template <int32_t Op, bool Relu>
inline float scalarValue(float a, float b) {
  float v = Op == EltwiseMultiply ? b * a : Op == EltwiseAdd ? b + a : (b > a ? b : a);
  if constexpr (Relu) v = v > 0 ? v : 0.0f;
  return v;
}

template <int32_t Op, bool Relu>
void rowScalar(const float* a, const float* b, float* out, int64_t n) {
  for (int64_t i = 0; i < n; ++i) out[i] = scalarValue<Op, Relu>(a[i], b[i]);
}

#if defined(__x86_64__)

template <int32_t Op, bool Relu>
inline __m128 value4(__m128 a, __m128 b) {
  __m128 v = Op == EltwiseMultiply ? _mm_mul_ps(b, a) : Op == EltwiseAdd ? _mm_add_ps(b, a) : _mm_max_ps(b, a);
  if constexpr (Relu) v = _mm_max_ps(v, _mm_setzero_ps());
  return v;
}

template <int32_t Op, bool Relu>
void rowSse(const float* a, const float* b, float* out, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, value4<Op, Relu>(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  for (; i < n; ++i) out[i] = scalarValue<Op, Relu>(a[i], b[i]);
}

template <int32_t Op, bool Relu>
__attribute__((target("avx"))) inline __m256 value8(__m256 a, __m256 b) {
  __m256 v = Op == EltwiseMultiply ? _mm256_mul_ps(b, a)
             : Op == EltwiseAdd    ? _mm256_add_ps(b, a)
                                   : _mm256_max_ps(b, a);
  if constexpr (Relu) v = _mm256_max_ps(v, _mm256_setzero_ps());
  return v;
}

// 16 values per step in two registers, then 8, then one by one.
template <int32_t Op, bool Relu>
__attribute__((target("avx"))) void rowAvx(const float* a, const float* b, float* out, int64_t n) {
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 v0 = value8<Op, Relu>(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    const __m256 v1 = value8<Op, Relu>(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
    _mm256_storeu_ps(out + i, v0);
    _mm256_storeu_ps(out + i + 8, v1);
  }
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, value8<Op, Relu>(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  for (; i < n; ++i) out[i] = scalarValue<Op, Relu>(a[i], b[i]);
}

#endif

template <int32_t Op, bool Relu>
EltwiseRowKernel kernelFor(VectorLevel level) {
#if defined(__x86_64__)
  if (level >= VectorLevel::Avx) return &rowAvx<Op, Relu>;
  if (level >= VectorLevel::Sse) return &rowSse<Op, Relu>;
#endif
  (void)level;
  return &rowScalar<Op, Relu>;
}

template <int32_t Op>
EltwiseRowKernel kernelFor(bool relu, VectorLevel level) {
  return relu ? kernelFor<Op, true>(level) : kernelFor<Op, false>(level);
}

}  // namespace

EltwiseRowKernel chooseEltwiseKernel(int32_t operation, bool relu, VectorLevel level) {
  switch (operation) {
    case EltwiseMultiply:
      return kernelFor<EltwiseMultiply>(relu, level);
    case EltwiseAdd:
      return kernelFor<EltwiseAdd>(relu, level);
    default:
      return kernelFor<EltwiseMaximum>(relu, level);
  }
}

}  // namespace tessel
