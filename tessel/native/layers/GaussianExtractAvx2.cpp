// The 256-bit steps of the Gaussian extraction's three-channel passes,
// called only where resample::rowForm() answered Avx2.  Each lane computes
// its channel exactly as the layer's plain loops do: sums from zero in
// tap order, multiplications and additions kept apart.
#pragma GCC target("avx2")

#include <immintrin.h>

#include "tessel/native/layers/GaussianExtractRows.h"

namespace tessel::gaussian::avx2 {

namespace {

// Lanes 0 to 2 to three floats (the fourth float after them belongs to
// another row, possibly another worker's).
inline void store3(float* dst, __m128 v) {
  _mm_storel_pi(reinterpret_cast<__m64*>(dst), v);
  _mm_store_ss(dst + 2, _mm_movehl_ps(v, v));
}

// Columns in groups sharing each tap's weight: four 256-bit sums of
// `perSum` columns each; load(c, k) is tap k of the sum starting at column
// c, store(c, sum) writes it.  Answers the first column left over.
template <int perSum, class Load, class Store>
inline int64_t filterGroups(const float* k1, int64_t taps, int64_t columns, Load&& load, Store&& store) {
  int64_t j = 0;
  for (; j + 4 * perSum <= columns; j += 4 * perSum) {
    __m256 sum[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    for (int64_t k = 0; k < taps; ++k) {
      const __m256 w = _mm256_broadcast_ss(k1 + k);
      for (int p = 0; p < 4; ++p) sum[p] = _mm256_add_ps(sum[p], _mm256_mul_ps(load(j + perSum * p, k), w));
    }
    for (int p = 0; p < 4; ++p) store(j + perSum * p, sum[p]);
  }
  return j;
}

}  // namespace

void filterLine3(const float* line, const int64_t* starts, const float* k1, int64_t taps, int64_t columns,
                 float* out, int64_t columnStep, int64_t firstSample) {
  // Two columns per sum: column c in lanes 0-3, c + 1 in lanes 4-7.
  int64_t j = filterGroups<2>(
      k1, taps, columns,
      [&](int64_t c, int64_t k) {
        return _mm256_loadu2_m128(line + 4 * (starts[c + 1] - firstSample + k), line + 4 * (starts[c] - firstSample + k));
      },
      [&](int64_t c, __m256 sum) {
        store3(out + c * columnStep, _mm256_castps256_ps128(sum));
        store3(out + (c + 1) * columnStep, _mm256_extractf128_ps(sum, 1));
      });
  for (; j < columns; ++j) {
    const float* src = line + 4 * (starts[j] - firstSample);
    __m128 sum = _mm_setzero_ps();
    for (int64_t k = 0; k < taps; ++k) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(src + 4 * k), _mm_set1_ps(k1[k])));
    store3(out + j * columnStep, sum);
  }
}

void blendRowsInto(const float* top, const float* bottom, float w, int64_t samples, float* pairs) {
  const __m256 weight = _mm256_set1_ps(w);
  int64_t s = 0;
  for (; s + 2 <= samples; s += 2) {
    const __m256 t = _mm256_loadu_ps(top + 4 * s), b = _mm256_loadu_ps(bottom + 4 * s);
    const __m256 v = _mm256_add_ps(t, _mm256_mul_ps(_mm256_sub_ps(b, t), weight));
    _mm_storeu_ps(pairs + 8 * s, _mm256_castps256_ps128(v));
    _mm_storeu_ps(pairs + 8 * s + 8, _mm256_extractf128_ps(v, 1));
  }
  for (; s < samples; ++s) {
    const __m128 t = _mm_loadu_ps(top + 4 * s), b = _mm_loadu_ps(bottom + 4 * s);
    _mm_storeu_ps(pairs + 8 * s, _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(b, t), _mm256_castps256_ps128(weight))));
  }
}

namespace {

// Lanes 0-2 and 4-6 as six floats in a row.
inline void store3Pair(float* dst, __m256 v) {
  const __m256 packed = _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 3));
  _mm_storeu_ps(dst, _mm256_castps256_ps128(packed));
  _mm_storel_pi(reinterpret_cast<__m64*>(dst + 4), _mm256_extractf128_ps(packed, 1));
}

}  // namespace

void filterLinePair3(const float* pairs, const int64_t* starts, const float* k1, int64_t taps, int64_t columns,
                     float* out, int64_t columnStep, int64_t firstSample) {
  int64_t j = filterGroups<1>(
      k1, taps, columns, [&](int64_t c, int64_t k) { return _mm256_loadu_ps(pairs + 8 * (starts[c] - firstSample + k)); },
      [&](int64_t c, __m256 sum) { store3Pair(out + c * columnStep, sum); });
  for (; j < columns; ++j) {
    const float* src = pairs + 8 * (starts[j] - firstSample);
    __m256 sum = _mm256_setzero_ps();
    for (int64_t k = 0; k < taps; ++k)
      sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(src + 8 * k), _mm256_broadcast_ss(k1 + k)));
    store3Pair(out + j * columnStep, sum);
  }
}

void columnPass3(const float* column, const int64_t* rowStarts, const float* fractions, const float* k2, int64_t taps,
                 int64_t from, int64_t to, float* out, int64_t rowStep) {
  int64_t i = from;
  for (; i + 4 <= to; i += 4) {
    __m256d sum[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    const float* p[4];
    __m128 f[4];
    for (int q = 0; q < 4; ++q) {
      p[q] = column + 3 * rowStarts[i + q];
      f[q] = _mm_set1_ps(fractions[i + q]);
    }
    for (int64_t k = 0; k < taps; ++k) {
      const __m128 w = _mm_set1_ps(k2[k]);
      for (int q = 0; q < 4; ++q) {
        const __m128 p0 = _mm_loadu_ps(p[q] + 3 * k), p1 = _mm_loadu_ps(p[q] + 3 * k + 3);
        const __m128 v = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(p1, p0), f[q]), p0), w);
        sum[q] = _mm256_add_pd(sum[q], _mm256_cvtps_pd(v));
      }
    }
    for (int q = 0; q < 4; ++q) store3(out + (i + q) * rowStep, _mm256_cvtpd_ps(sum[q]));
  }
  for (; i < to; ++i) {
    const float* p = column + 3 * rowStarts[i];
    const __m128 f = _mm_set1_ps(fractions[i]);
    __m256d sum = _mm256_setzero_pd();
    for (int64_t k = 0; k < taps; ++k) {
      const __m128 p0 = _mm_loadu_ps(p + 3 * k), p1 = _mm_loadu_ps(p + 3 * k + 3);
      const __m128 v = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(p1, p0), f), p0), _mm_set1_ps(k2[k]));
      sum = _mm256_add_pd(sum, _mm256_cvtps_pd(v));
    }
    store3(out + i * rowStep, _mm256_cvtpd_ps(sum));
  }
}

}  // namespace tessel::gaussian::avx2
