// The 256-bit forms of the shared resampling row kernels, called only
// where rowForm() answered Avx2.  Lane by lane the arithmetic of the
// 128-bit and plain forms (multiplications and additions kept apart).
#pragma GCC target("avx2")

#include <immintrin.h>

#include <cstring>

#include "tessel/native/layers/ResampleRows.h"

namespace tessel::resample::avx2 {

namespace {

inline __m256 pixelPair(const float* a, const float* b) { return _mm256_loadu2_m128(b, a); }

inline __m256 pixelPair(const uint8_t* a, const uint8_t* b) {
  int32_t lo, hi;
  std::memcpy(&lo, a, sizeof lo);
  std::memcpy(&hi, b, sizeof hi);
  const __m128i bytes = _mm_unpacklo_epi32(_mm_cvtsi32_si128(lo), _mm_cvtsi32_si128(hi));
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}

// Bytes of two samples whose second pixels follow their first: the six
// bytes of each pair, spread into a (lanes 0-2, 4-6) and b.  A pixel may be
// read with the byte after it (the caller's rule), the pair no further.
inline void bytePairs(const uint8_t* p0, const uint8_t* p1, __m256& a, __m256& b) {
  int64_t lo = 0, hi = 0;
  std::memcpy(&lo, p0, 6);
  std::memcpy(&hi, p1, 6);
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 8, 9, 10, -1, 3, 4, 5, -1, 11, 12, 13, -1);
  const __m128i bytes = _mm_shuffle_epi8(_mm_set_epi64x(hi, lo), spread);
  a = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
  b = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)));
}

}  // namespace

// Two samples per step: sample s in lanes 0 to 3, s + 1 in lanes 4 to 7,
// sample `from` at out[0].
// Reads the value after each pixel (never past the input: the caller's
// rule).
template <class T>
void blendAlongRow3(const T* row, const ColumnTable& table, int64_t from, int64_t to, float* out, const T* ahead) {
  if (!ahead) ahead = row;
  const int64_t* first = table.first.data();
  const int64_t* second = table.second.data();
  const float* weight4 = table.weight4.data();
  if constexpr (sizeof(T) == 1) {
    if (table.nextOrUnweighted) {
      for (int64_t s = from; s + 2 <= to; s += 2) {
        _mm_prefetch(reinterpret_cast<const char*>(ahead + first[s]), _MM_HINT_T0);
        __m256 a, b;
        bytePairs(row + first[s], row + first[s + 1], a, b);
        const __m256 w = _mm256_loadu_ps(weight4 + 4 * s);
        _mm256_storeu_ps(out + 4 * (s - from), _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), w)));
      }
      return;
    }
  }
  for (int64_t s = from; s + 2 <= to; s += 2) {
    _mm_prefetch(reinterpret_cast<const char*>(ahead + first[s]), _MM_HINT_T0);
    const __m256 a = pixelPair(row + first[s], row + first[s + 1]);
    const __m256 b = pixelPair(row + second[s], row + second[s + 1]);
    const __m256 w = _mm256_loadu_ps(weight4 + 4 * s);
    _mm256_storeu_ps(out + 4 * (s - from), _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), w)));
  }
}

void blendRows(const float* top, const float* bottom, float w, int64_t n, float* out) {
  const __m256 weight = _mm256_set1_ps(w);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 t = _mm256_loadu_ps(top + i), b = _mm256_loadu_ps(bottom + i);
    _mm256_storeu_ps(out + i, _mm256_add_ps(t, _mm256_mul_ps(_mm256_sub_ps(b, t), weight)));
  }
  for (; i < n; ++i) out[i] = top[i] + (bottom[i] - top[i]) * w;
}

// `count` is a multiple of 4 and at least one sample follows: each step
// may write the first value of the next sample (floats), which is then
// written again.
template <>
void storeSamples3<float>(const float* samples, int64_t count, float* dst) {
  for (int64_t s = 0; s < count; s += 2) {
    const __m256 v = _mm256_loadu_ps(samples + 4 * s);
    _mm_storeu_ps(dst + 3 * s, _mm256_castps256_ps128(v));
    _mm_storeu_ps(dst + 3 * s + 3, _mm256_extractf128_ps(v, 1));
  }
}

// Bytes: the truncation to a signed 32-bit value (INT32_MIN for NaN and
// values out of range, as truncToInt32), then its low byte.
template <>
void storeSamples3<uint8_t>(const float* samples, int64_t count, uint8_t* dst) {
  const __m256i low01 = _mm256_setr_epi8(0, 4, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                         -1, -1, -1, 0, 4, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i low23 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 0, 4, 8, -1, -1, -1, -1, -1, -1, -1,  //
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, -1, -1, -1, -1);
  for (int64_t s = 0; s < count; s += 4) {
    const __m256i a = _mm256_shuffle_epi8(_mm256_cvttps_epi32(_mm256_loadu_ps(samples + 4 * s)), low01);
    const __m256i b = _mm256_shuffle_epi8(_mm256_cvttps_epi32(_mm256_loadu_ps(samples + 4 * s + 8)), low23);
    const __m256i ab = _mm256_or_si256(a, b);
    const __m128i bytes = _mm_or_si128(_mm256_castsi256_si128(ab), _mm256_extracti128_si256(ab, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 3 * s), bytes);
    const int32_t last = _mm_extract_epi32(bytes, 2);
    std::memcpy(dst + 3 * s + 8, &last, sizeof last);
  }
}

namespace {

// Samples s and s + 1 of a row blended along it (lanes 0-3, 4-7).
template <class T>
inline __m256 blendedPair(const T* row, const ColumnTable& table, bool next, int64_t s) {
  const int64_t* first = table.first.data();
  const __m256 w = _mm256_loadu_ps(table.weight4.data() + 4 * s);
  __m256 a, b;
  if constexpr (sizeof(T) == 1) {
    if (next) {
      bytePairs(row + first[s], row + first[s + 1], a, b);
      return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), w));
    }
  }
  const int64_t* second = table.second.data();
  a = pixelPair(row + first[s], row + first[s + 1]);
  b = pixelPair(row + second[s], row + second[s + 1]);
  return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), w));
}

template <class T>
inline __m256 rowsBlendedPair(const T* top, const T* bottom, const ColumnTable& table, bool next, __m256 wy,
                              int64_t s) {
  const __m256 t = blendedPair(top, table, next, s), b = blendedPair(bottom, table, next, s);
  return _mm256_add_ps(t, _mm256_mul_ps(_mm256_sub_ps(b, t), wy));
}

}  // namespace

template <class T>
int64_t blendRowPairStore3(const T* top, const T* bottom, const ColumnTable& table, float w, int64_t count, T* dst,
                           const T* nextTop, const T* nextBottom) {
  const bool next = table.nextOrUnweighted;
  const int64_t* first = table.first.data();
  const __m256 wy = _mm256_set1_ps(w);
  int64_t s = 0;
  if constexpr (sizeof(T) == 1) {
    const __m256i low01 = _mm256_setr_epi8(0, 4, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                           -1, -1, -1, 0, 4, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i low23 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 0, 4, 8, -1, -1, -1, -1, -1, -1, -1,  //
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, -1, -1, -1, -1);
    for (; s + 4 <= count; s += 4) {
      _mm_prefetch(reinterpret_cast<const char*>(nextTop + first[s]), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(nextBottom + first[s]), _MM_HINT_T0);
      const __m256i a = _mm256_shuffle_epi8(_mm256_cvttps_epi32(rowsBlendedPair(top, bottom, table, next, wy, s)), low01);
      const __m256i b =
          _mm256_shuffle_epi8(_mm256_cvttps_epi32(rowsBlendedPair(top, bottom, table, next, wy, s + 2)), low23);
      const __m256i ab = _mm256_or_si256(a, b);
      const __m128i bytes = _mm_or_si128(_mm256_castsi256_si128(ab), _mm256_extracti128_si256(ab, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 3 * s), bytes);
      const int32_t last = _mm_extract_epi32(bytes, 2);
      std::memcpy(dst + 3 * s + 8, &last, sizeof last);
    }
  } else {
    for (; s + 2 < count; s += 2) {  // the second store's fourth float is sample s + 2's first
      _mm_prefetch(reinterpret_cast<const char*>(nextTop + first[s]), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(nextBottom + first[s]), _MM_HINT_T0);
      const __m256 v = rowsBlendedPair(top, bottom, table, next, wy, s);
      _mm_storeu_ps(dst + 3 * s, _mm256_castps256_ps128(v));
      _mm_storeu_ps(dst + 3 * s + 3, _mm256_extractf128_ps(v, 1));
    }
  }
  return s;
}

template int64_t blendRowPairStore3<float>(const float*, const float*, const ColumnTable&, float, int64_t, float*,
                                           const float*, const float*);
template int64_t blendRowPairStore3<uint8_t>(const uint8_t*, const uint8_t*, const ColumnTable&, float, int64_t,
                                             uint8_t*, const uint8_t*, const uint8_t*);
template void blendAlongRow3<float>(const float*, const ColumnTable&, int64_t, int64_t, float*, const float*);
template void blendAlongRow3<uint8_t>(const uint8_t*, const ColumnTable&, int64_t, int64_t, float*, const uint8_t*);

}  // namespace tessel::resample::avx2
