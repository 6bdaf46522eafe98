// The vector form of the filter half pass: the AVX and AVX-512 interiors of
// a line, the blocked line kernel around them and the table of the 80 line
// kernels.
#include "tessel/native/filter/FilterHalfVector.h"

#include <immintrin.h>

#include <memory>
#include <type_traits>

#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/filter/FilterHalfTable.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel {

namespace {

// `Lanes` registers of four positions each, every register its own sums:
// the additions of one weight are independent, so a step is bound by the
// adder's throughput, not by the latency of one chain of 2h + 1 additions.
// No fused multiply-add: every product is rounded before it is added.
template <int Lanes>
__attribute__((target("avx"), always_inline)) inline void interiorStep(const double* window, int64_t taps,
                                                                       const double* filter, const double* norm,
                                                                       double* out) {
  __m256d a[Lanes];
  for (int k = 0; k < Lanes; ++k) a[k] = _mm256_setzero_pd();
  for (int64_t t = 0; t < taps; ++t) {
    const __m256d w = _mm256_broadcast_sd(filter + t);
    for (int k = 0; k < Lanes; ++k) a[k] = _mm256_add_pd(a[k], _mm256_mul_pd(_mm256_loadu_pd(window + t + 4 * k), w));
  }
  for (int k = 0; k < Lanes; ++k) _mm256_storeu_pd(out + 4 * k, _mm256_mul_pd(a[k], _mm256_loadu_pd(norm + 4 * k)));
}

}  // namespace

// Thirty-two positions per step in eight registers, then four, then the
// plain loop.
__attribute__((target("avx"))) void filterLineInteriorAvx(const double* line, int64_t n, const double* filter,
                                                          int32_t h, const double* norm, double* out) {
  const int64_t taps = 2 * int64_t{h} + 1;
  const int64_t end = n - h;
  int64_t l = h;
  for (; l + 32 <= end; l += 32) interiorStep<8>(line + (l - h), taps, filter, norm + l, out + l);
  for (; l + 4 <= end; l += 4) interiorStep<1>(line + (l - h), taps, filter, norm + l, out + l);
  for (; l < end; ++l) {
    const double* window = line + (l - h);
    double sum = 0.0;
    for (int64_t t = 0; t < taps; ++t) sum += window[t] * filter[t];
    out[l] = sum * norm[l];
  }
}

namespace {

// The AVX-512 form of `interiorStep`: eight positions to a register.
template <int Lanes>
__attribute__((target("avx512f"), always_inline)) inline void interiorStep512(const double* window, int64_t taps,
                                                                             const double* filter,
                                                                             const double* norm, double* out) {
  __m512d a[Lanes];
  for (int k = 0; k < Lanes; ++k) a[k] = _mm512_setzero_pd();
  for (int64_t t = 0; t < taps; ++t) {
    const __m512d w = _mm512_set1_pd(filter[t]);
    for (int k = 0; k < Lanes; ++k) a[k] = _mm512_add_pd(a[k], _mm512_mul_pd(_mm512_loadu_pd(window + t + 8 * k), w));
  }
  for (int k = 0; k < Lanes; ++k) _mm512_storeu_pd(out + 8 * k, _mm512_mul_pd(a[k], _mm512_loadu_pd(norm + 8 * k)));
}

}  // namespace

// Sixty-four positions per step in eight registers, then eight, then the
// plain loop.
__attribute__((target("avx512f"))) void filterLineInteriorAvx512(const double* line, int64_t n,
                                                                const double* filter, int32_t h,
                                                                const double* norm, double* out) {
  const int64_t taps = 2 * int64_t{h} + 1;
  const int64_t end = n - h;
  int64_t l = h;
  for (; l + 64 <= end; l += 64) interiorStep512<8>(line + (l - h), taps, filter, norm + l, out + l);
  for (; l + 8 <= end; l += 8) interiorStep512<1>(line + (l - h), taps, filter, norm + l, out + l);
  for (; l < end; ++l) {
    const double* window = line + (l - h);
    double sum = 0.0;
    for (int64_t t = 0; t < taps; ++t) sum += window[t] * filter[t];
    out[l] = sum * norm[l];
  }
}

FilterLineInteriorFn filterLineInterior() {
  return cpuHasAvx512f() ? &filterLineInteriorAvx512 : &filterLineInteriorAvx;
}

namespace {

// One line: borders plain, the interior in one call.
void filterLine(const double* line, int64_t n, const double* filter, int32_t h, const double* norm, double* out,
                FilterLineInteriorFn interior) {
  for (int64_t l = 0; l < n; ++l) {
    if (l >= h && l < n - h) {
      l = n - h - 1;  // the interior comes next, in one call
      continue;
    }
    const int64_t first = l - h > 0 ? l - h : 0;
    const int64_t end = l + h + 1 < n ? l + h + 1 : n;
    double sum = 0.0;
    for (int64_t m = first; m < end; ++m) sum += line[m] * filter[h + m - l];
    out[l] = sum * norm[l];
  }
  if (n > 2 * int64_t{h}) interior(line, n, filter, h, norm, out);
}

// Four sums rows (pitch apart) at positions l .. l + 3, transposed: v[q]
// holds position l + q of the four rows.
__attribute__((target("avx"), always_inline)) inline void transpose4(const double* rows, int64_t pitch,
                                                                     __m256d v[4]) {
  const __m256d r0 = _mm256_loadu_pd(rows), r1 = _mm256_loadu_pd(rows + pitch);
  const __m256d r2 = _mm256_loadu_pd(rows + 2 * pitch), r3 = _mm256_loadu_pd(rows + 3 * pitch);
  const __m256d lo01 = _mm256_unpacklo_pd(r0, r1), hi01 = _mm256_unpackhi_pd(r0, r1);
  const __m256d lo23 = _mm256_unpacklo_pd(r2, r3), hi23 = _mm256_unpackhi_pd(r2, r3);
  v[0] = _mm256_permute2f128_pd(lo01, lo23, 0x20);
  v[1] = _mm256_permute2f128_pd(hi01, hi23, 0x20);
  v[2] = _mm256_permute2f128_pd(lo01, lo23, 0x31);
  v[3] = _mm256_permute2f128_pd(hi01, hi23, 0x31);
}

// Writes the block's sums (`width` rows of `pitch`) position by position:
// position l of row k goes to out + l * dstStep + k.  Floating
// destinations move four rows by four positions through registers (the
// conversion to Float32 rounds as the scalar cast does); integer ones
// convert element by element.
template <class D>
__attribute__((target("avx"))) void storeTransposed(const double* sums, int64_t pitch, int64_t width, int64_t n,
                                                    D* out, int64_t dstStep) {
  int64_t l = 0;
  if constexpr (std::is_same_v<D, float> || std::is_same_v<D, double>) {
    for (; l + 4 <= n; l += 4) {
      int64_t k = 0;
      for (; k + 4 <= width; k += 4) {
        __m256d v[4];
        transpose4(sums + k * pitch + l, pitch, v);
        for (int q = 0; q < 4; ++q) {
          D* at = out + (l + q) * dstStep + k;
          if constexpr (std::is_same_v<D, float>)
            _mm_storeu_ps(at, _mm256_cvtpd_ps(v[q]));
          else
            _mm256_storeu_pd(at, v[q]);
        }
      }
      for (; k < width; ++k)
        for (int64_t q = 0; q < 4; ++q) out[(l + q) * dstStep + k] = convertValue<D>(sums[k * pitch + l + q]);
    }
  }
  for (; l < n; ++l) {
    D* at = out + l * dstStep;
    const double* column = sums + l;
    for (int64_t k = 0; k < width; ++k) at[k] = convertValue<D>(column[k * pitch]);
  }
}

// Lines are filtered a block of rows at a time (all channels of each row,
// about 16 lines), then written position by position, so the transposed
// destination takes runs of consecutive elements instead of one element per
// cache line.  The rows of the sums are padded apart so that reading one
// position of every line does not fall into a single cache set.
template <class S, class D>
__attribute__((target("avx"))) void FilterHalfLineKernel(const FilterHalfJob& job) {
  const S* src = static_cast<const S*>(job.src);
  D* dst = static_cast<D*>(job.dst);
  const int64_t rows = job.rows, n = job.n, channels = job.channels;
  const int64_t dstStep = rows * channels;
  const int64_t blockRows = channels >= 32 ? 1 : 32 / channels;
  const int64_t pitch = n + 8;
  const FilterLineInteriorFn interior = filterLineInterior();
  // Scratch that every use writes before reading: left uninitialised.
  const auto lines = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(channels * n));
  const auto sums = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(blockRows * channels * pitch));
  for (int64_t j0 = 0; j0 < rows; j0 += blockRows) {
    const int64_t count = rows - j0 < blockRows ? rows - j0 : blockRows;
    for (int64_t r = 0; r < count; ++r) {
      // The row read once, its channels parted into lines of doubles.
      const S* in = src + (j0 + r) * n * channels;
      if (channels == 1)
        for (int64_t m = 0; m < n; ++m) lines[m] = static_cast<double>(in[m]);
      else
        for (int64_t m = 0; m < n; ++m)
          for (int64_t i = 0; i < channels; ++i) lines[i * n + m] = static_cast<double>(in[m * channels + i]);
      for (int64_t i = 0; i < channels; ++i)
        filterLine(lines.get() + i * n, n, job.filter, job.h, job.norm, sums.get() + (r * channels + i) * pitch,
                   interior);
    }
    // Line (r, i) goes to elements (l x rows + j0 + r) x channels + i.
    storeTransposed<D>(sums.get(), pitch, count * channels, n, dst + j0 * channels, dstStep);
  }
}

template <class S, class D>
struct VectorFilterKernel {
  static constexpr FilterHalfFn fn = &FilterHalfLineKernel<S, D>;
};

}  // namespace

FilterHalfFn findFilterHalfVectorKernel(TensorType src, TensorType dst) {
  return filterKernelFor<VectorFilterKernel>(src, dst);
}

}  // namespace tessel
