// The column sums of the filter half pass four lanes to a register (AVX).
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "tessel/native/filter/FilterHalfColumns.h"
#include "tessel/native/kernels/Convert.h"

#pragma GCC push_options
#pragma GCC target("avx")

namespace tessel {
namespace {

// Serves as Vec for the loops of FilterHalfColumnsBody.h. Multiply and add stay separate
// intrinsics, so each product is rounded before it is added, which the match with the plain
// kernel's bits depends on.
struct FilterLanesAvx {
  static constexpr int width = 4;
  using Reg = __m256d;
  static Reg zero() { return _mm256_setzero_pd(); }
  static Reg broadcast(double v) { return _mm256_set1_pd(v); }
  static Reg load(const double* p) { return _mm256_loadu_pd(p); }
  static Reg add(Reg a, Reg b) { return _mm256_add_pd(a, b); }
  static Reg mul(Reg a, Reg b) { return _mm256_mul_pd(a, b); }
  static void store(double* p, Reg v) { _mm256_storeu_pd(p, v); }
  // Four doubles narrow to four floats, so 16 bytes are written at p, rounded as a scalar cast
  // rounds.
  static void store(float* p, Reg v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
};

}  // namespace
}  // namespace tessel

#include "tessel/native/filter/FilterHalfColumnsBody.h"

namespace tessel {

#define FILTER_COLUMNS_NAME filterColumnsAvx
FILTER_COLUMNS_ENTRY(FilterLanesAvx)
#undef FILTER_COLUMNS_NAME

}  // namespace tessel

#pragma GCC pop_options
