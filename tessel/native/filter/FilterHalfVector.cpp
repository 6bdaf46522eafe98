// The vector form of the filter half pass: the rows are taken a block at a
// time, the block's lines laid out position-major in doubles, summed across
// the lines (FilterHalfColumns.h) and written straight into the transposed
// destination; and the table of the 80 kernels.
#include "tessel/native/filter/FilterHalfVector.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/filter/FilterHalfColumns.h"
#include "tessel/native/filter/FilterHalfTable.h"

namespace tessel {

namespace {

// A block of rows: all channels of `rows` consecutive source rows, one lane
// per (row, channel), `stride` doubles per position (a multiple of eight).
// The fewest rows from 16 lanes up whose lanes are a multiple of 16, within
// 96 lanes, so that a position's results (as Float32) fill whole cache
// lines; else as few rows as give 16 lanes, the last register partly used.
struct FilterBlockPlan {
  int64_t rows;
  int64_t stride;
};

FilterBlockPlan filterBlockPlan(int64_t channels) {
  const int64_t least = (16 + channels - 1) / channels;
  for (int64_t r = least; r * channels <= 96; ++r)
    if (r * channels % 16 == 0) return {r, r * channels};
  return {least, (least * channels + 7) / 8 * 8};
}

// The rows of a first, shorter block that make every later block start on
// a cache line of the destination, when every position's run starts at the
// same place in its line (the run of a position, rows x channels elements,
// a whole number of lines); else 0.  A run that straddles two lines shares
// them with the neighbouring blocks, written a whole sweep of positions
// apart: each such line is then read and written twice.
template <class D>
int64_t filterLeadRows(const D* dst, int64_t dstStep, int64_t channels, int64_t blockRows) {
  constexpr int64_t kLine = 64;
  const int64_t rowBytes = channels * static_cast<int64_t>(sizeof(D));
  if (dstStep * static_cast<int64_t>(sizeof(D)) % kLine != 0) return 0;
  const int64_t offset = static_cast<int64_t>(reinterpret_cast<uintptr_t>(dst) % kLine);
  for (int64_t r = 0; r < blockRows; ++r)
    if ((offset + r * rowBytes) % kLine == 0) return r;
  return 0;
}

// Eight rows of eight Float32 values, transposed in place.
__attribute__((target("avx"), always_inline)) inline void transposeFloat8(__m256 v[8]) {
  __m256 t[8], u[8];
  for (int k = 0; k < 8; k += 2) {
    t[k] = _mm256_unpacklo_ps(v[k], v[k + 1]);
    t[k + 1] = _mm256_unpackhi_ps(v[k], v[k + 1]);
  }
  for (int k = 0; k < 8; k += 4) {
    u[k] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
    u[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
    u[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
    u[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  for (int k = 0; k < 4; ++k) {
    v[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
    v[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
  }
}

// Eight one-channel Float32 rows (`n` apart) into lanes lane .. lane + 7:
// eight positions at a time through registers.
__attribute__((target("avx"))) void fillFloatRows8(const float* src, int64_t n, double* block, int64_t stride,
                                                   int64_t lane) {
  int64_t m = 0;
  for (; m + 8 <= n; m += 8) {
    __m256 v[8];
    for (int r = 0; r < 8; ++r) v[r] = _mm256_loadu_ps(src + r * n + m);
    transposeFloat8(v);
    for (int q = 0; q < 8; ++q) {
      double* at = block + (m + q) * stride + lane;
      _mm256_storeu_pd(at, _mm256_cvtps_pd(_mm256_castps256_ps128(v[q])));
      _mm256_storeu_pd(at + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(v[q], 1)));
    }
  }
  for (; m < n; ++m)
    for (int64_t r = 0; r < 8; ++r) block[m * stride + lane + r] = static_cast<double>(src[r * n + m]);
}

// The same with AVX-512: each row's eight values converted to doubles
// first, then transposed as doubles in three steps of eight.
__attribute__((target("avx512f"))) void fillFloatRows8Avx512(const float* src, int64_t n, double* block,
                                                            int64_t stride, int64_t lane) {
  alignas(64) static constexpr int64_t kEven[8] = {0, 1, 8, 9, 4, 5, 12, 13};
  alignas(64) static constexpr int64_t kOdd[8] = {2, 3, 10, 11, 6, 7, 14, 15};
  const __m512i even = _mm512_load_si512(kEven), odd = _mm512_load_si512(kOdd);
  int64_t m = 0;
  for (; m + 8 <= n; m += 8) {
    // (Zero-masked forms throughout: the plain ones draw a warning from the
    // compiler's own headers.)
    __m512d r[8], t[8], u[8];
    for (int k = 0; k < 8; ++k) r[k] = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(src + k * n + m));
    for (int k = 0; k < 8; k += 2) {
      t[k] = _mm512_maskz_unpacklo_pd(0xFF, r[k], r[k + 1]);      // rows k, k+1 at positions 0, 2, 4, 6
      t[k + 1] = _mm512_maskz_unpackhi_pd(0xFF, r[k], r[k + 1]);  // and at 1, 3, 5, 7
    }
    for (int k = 0; k < 8; k += 4) {
      u[k] = _mm512_permutex2var_pd(t[k], even, t[k + 2]);          // rows k .. k+3 at 0 and 4
      u[k + 1] = _mm512_permutex2var_pd(t[k], odd, t[k + 2]);       // at 2 and 6
      u[k + 2] = _mm512_permutex2var_pd(t[k + 1], even, t[k + 3]);  // at 1 and 5
      u[k + 3] = _mm512_permutex2var_pd(t[k + 1], odd, t[k + 3]);   // at 3 and 7
    }
    const int position[4] = {0, 2, 1, 3};
    for (int k = 0; k < 4; ++k) {
      double* at = block + (m + position[k]) * stride + lane;
      _mm512_storeu_pd(at, _mm512_maskz_shuffle_f64x2(0xFF, u[k], u[k + 4], 0x44));
      _mm512_storeu_pd(at + 4 * stride, _mm512_maskz_shuffle_f64x2(0xFF, u[k], u[k + 4], 0xEE));
    }
  }
  for (; m < n; ++m)
    for (int64_t r = 0; r < 8; ++r) block[m * stride + lane + r] = static_cast<double>(src[r * n + m]);
}

// Float32 rows of several channels, row by row: each (row, position)
// tuple moved four values at a time.  A move may write up to three lanes
// past its tuple, into the next row's lanes of the position (written after
// it) or the padding; the last row moves only whole fours within its
// tuples.  A move reads past its tuple only where the source goes on
// (before `end`).
__attribute__((target("avx"))) void fillFloatTuples(const float* src, const float* end, int64_t rows, int64_t n,
                                                    int64_t channels, double* block, int64_t stride) {
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t spill = r + 1 < rows ? channels + 3 : channels;
    for (int64_t m = 0; m < n; ++m) {
      const float* p = src + (r * n + m) * channels;
      double* q = block + m * stride + r * channels;
      int64_t i = 0;
      for (; i + 4 <= spill && p + i + 4 <= end; i += 4)
        _mm256_storeu_pd(q + i, _mm256_cvtps_pd(_mm_loadu_ps(p + i)));
      for (; i < channels; ++i) q[i] = static_cast<double>(p[i]);
    }
  }
}

// Eight three-channel Float32 rows, position by position with AVX-512: the
// eight tuples of a position (four values read from each, so the last
// tuple of the source is moved alone) packed by two permutations into 24
// values and stored as three whole registers of doubles.
__attribute__((target("avx512f"))) void fillFloatTriples8(const float* src, const float* end, int64_t n,
                                                         double* block, int64_t stride, int64_t lane) {
  // Value k = 3 r + i of a position is lane i of row r's four: row r < 4 in
  // the first table (4 r + i), else in the second (16 + 4 (r - 4) + i).
  alignas(64) static constexpr int32_t kFirst[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20};
  alignas(64) static constexpr int32_t kSecond[16] = {21, 22, 24, 25, 26, 28, 29, 30, 0, 0, 0, 0, 0, 0, 0, 0};
  const __m512i first = _mm512_load_si512(kFirst), second = _mm512_load_si512(kSecond);
  for (int64_t m = 0; m < n; ++m) {
    const float* p = src + 3 * m;
    double* at = block + m * stride + lane;
    if (p + 7 * 3 * n + 4 > end) {
      for (int64_t r = 0; r < 8; ++r)
        for (int64_t i = 0; i < 3; ++i) at[3 * r + i] = static_cast<double>(p[r * 3 * n + i]);
      continue;
    }
    __m512 lo = _mm512_castps128_ps512(_mm_loadu_ps(p));
    __m512 hi = _mm512_castps128_ps512(_mm_loadu_ps(p + 4 * 3 * n));
    lo = _mm512_insertf32x4(lo, _mm_loadu_ps(p + 3 * n), 1);
    hi = _mm512_insertf32x4(hi, _mm_loadu_ps(p + 5 * 3 * n), 1);
    lo = _mm512_insertf32x4(lo, _mm_loadu_ps(p + 2 * 3 * n), 2);
    hi = _mm512_insertf32x4(hi, _mm_loadu_ps(p + 6 * 3 * n), 2);
    lo = _mm512_insertf32x4(lo, _mm_loadu_ps(p + 3 * 3 * n), 3);
    hi = _mm512_insertf32x4(hi, _mm_loadu_ps(p + 7 * 3 * n), 3);
    const __m512d a = _mm512_castps_pd(_mm512_permutex2var_ps(lo, first, hi));
    const __m512d b = _mm512_castps_pd(_mm512_permutex2var_ps(lo, second, hi));
    // (The zero-masked forms: the plain ones draw a warning from the
    // compiler's own headers.)
    _mm512_storeu_pd(at, _mm512_maskz_cvtps_pd(0xFF, _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, a, 0))));
    _mm512_storeu_pd(at + 8, _mm512_maskz_cvtps_pd(0xFF, _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, a, 1))));
    _mm512_storeu_pd(at + 16, _mm512_maskz_cvtps_pd(0xFF, _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, b, 0))));
  }
}

// The block of `rows` source rows starting at `src`; lanes past the block's
// own up to the next multiple of eight are zeroed.
template <class S>
__attribute__((target("avx"))) void fillFilterBlock(const S* src, const S* end, int64_t rows, int64_t n,
                                                    int64_t channels, double* block, int64_t stride) {
  if constexpr (std::is_same_v<S, float>) {
    if (channels == 1 && rows % 8 == 0) {
      const bool wide = cpuHasAvx512f();
      for (int64_t r = 0; r < rows; r += 8)
        (wide ? fillFloatRows8Avx512 : fillFloatRows8)(src + r * n, n, block, stride, r);
    } else if (channels == 3 && rows % 8 == 0 && cpuHasAvx512f()) {
      for (int64_t r = 0; r < rows; r += 8) fillFloatTriples8(src + r * n * 3, end, n, block, stride, r * 3);
    } else if (channels > 1) {
      fillFloatTuples(src, end, rows, n, channels, block, stride);
    } else {
      for (int64_t m = 0; m < n; ++m)
        for (int64_t r = 0; r < rows; ++r) block[m * stride + r] = static_cast<double>(src[r * n + m]);
    }
  } else {
    for (int64_t m = 0; m < n; ++m)
      for (int64_t r = 0; r < rows; ++r)
        for (int64_t i = 0; i < channels; ++i)
          block[m * stride + r * channels + i] = static_cast<double>(src[(r * n + m) * channels + i]);
  }
  const int64_t lanes = rows * channels, padded = (lanes + 7) / 8 * 8;
  if (lanes < padded)
    for (int64_t m = 0; m < n; ++m)
      for (int64_t k = lanes; k < padded; ++k) block[m * stride + k] = 0.0;
}

struct FilterBlockFree {
  void operator()(double* p) const { ::operator delete[](p, std::align_val_t{64}); }
};

template <class S, class D>
__attribute__((target("avx"))) void FilterHalfBlockKernel(const FilterHalfJob& job) {
  const int64_t rows = job.rows, n = job.n, channels = job.channels;
  if (rows <= 0 || n <= 0 || channels <= 0) return;
  const S* src = static_cast<const S*>(job.src);
  const S* end = src + rows * n * channels;
  D* dst = static_cast<D*>(job.dst);
  const FilterBlockPlan plan = filterBlockPlan(channels);
  // Every lane a column step reads is written first (or zeroed); the
  // margin takes the moves that write past the last tuple.
  const size_t size = static_cast<size_t>(n * plan.stride + 8);
  const std::unique_ptr<double[], FilterBlockFree> block(
      static_cast<double*>(::operator new[](size * sizeof(double), std::align_val_t{64})));
  const FilterColumnsFn columns = cpuHasAvx512f() ? &filterColumnsAvx512<D> : &filterColumnsAvx<D>;
  FilterColumnsJob cj;
  cj.block = block.get();
  cj.stride = plan.stride;
  cj.n = n;
  cj.filter = job.filter;
  cj.h = job.h;
  cj.norm = job.norm;
  cj.dstStep = rows * channels;
  const int64_t lead = filterLeadRows(dst, cj.dstStep, channels, plan.rows);
  for (int64_t j0 = 0; j0 < rows;) {
    const int64_t limit = j0 == 0 && lead > 0 ? lead : plan.rows;
    const int64_t count = rows - j0 < limit ? rows - j0 : limit;
    fillFilterBlock<S>(src + j0 * n * channels, end, count, n, channels, block.get(), plan.stride);
    cj.lanes = count * channels;
    cj.out = dst + j0 * channels;
    columns(cj);
    j0 += count;
  }
}

template <class S, class D>
struct VectorFilterKernel {
  static constexpr FilterHalfFn fn = &FilterHalfBlockKernel<S, D>;
};

}  // namespace

FilterHalfFn findFilterHalfVectorKernel(TensorType src, TensorType dst) {
  return filterKernelFor<VectorFilterKernel>(src, dst);
}

}  // namespace tessel
