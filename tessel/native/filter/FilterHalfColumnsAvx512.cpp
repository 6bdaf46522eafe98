// The column sums of the filter half pass eight lanes to a register (AVX-512
// Foundation).
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "tessel/native/filter/FilterHalfColumns.h"
#include "tessel/native/kernels/Convert.h"

#pragma GCC push_options
#pragma GCC target("avx512f")

namespace tessel {
namespace {

struct FilterLanesAvx512 {
  static constexpr int width = 8;
  using Reg = __m512d;
  static Reg zero() { return _mm512_setzero_pd(); }
  static Reg broadcast(double v) { return _mm512_set1_pd(v); }
  static Reg load(const double* p) { return _mm512_loadu_pd(p); }
  static Reg add(Reg a, Reg b) { return _mm512_add_pd(a, b); }
  static Reg mul(Reg a, Reg b) { return _mm512_mul_pd(a, b); }
  static void store(double* p, Reg v) { _mm512_storeu_pd(p, v); }
  // (The zero-masked conversion: the plain one draws a warning from the
  // compiler's own headers.)
  static void store(float* p, Reg v) { _mm256_storeu_ps(p, _mm512_maskz_cvtpd_ps(0xFF, v)); }
};

}  // namespace
}  // namespace tessel

#include "tessel/native/filter/FilterHalfColumnsBody.h"

namespace tessel {

#define FILTER_COLUMNS_NAME filterColumnsAvx512
FILTER_COLUMNS_ENTRY(FilterLanesAvx512)
#undef FILTER_COLUMNS_NAME

}  // namespace tessel

#pragma GCC pop_options
