/*
 * Converts rows of samples between bytes and single-precision floats, sixteen at a time where SSE2
 * is available. A scalar loop finishes the remainder, or does the whole row without SSE2, so no
 * multiple of sixteen is required and a count of zero or less writes nothing.
 */
#include "tessel/native/kernels/ImageRows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessel {

void bytesToFloats(const uint8_t* src, float* dst, int64_t n) {
  int64_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    // Interleaving with zero bytes widens without sign extension, so 200 stays 200; storing low
    // halves before high halves keeps the samples in source order.
    const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
    _mm_storeu_ps(dst + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
    _mm_storeu_ps(dst + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
    _mm_storeu_ps(dst + i + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
    _mm_storeu_ps(dst + i + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
  }
#endif
  for (; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

void floatsToBytes(const float* src, uint8_t* dst, int64_t n, bool centred) {
  int64_t i = 0;
#if defined(__SSE2__)
  // max(v, 0) answers its second operand when v is NaN, so NaN gives 0 as
  // in the scalar rule; after the clamp the truncation cannot overflow.
  const __m128 scale = _mm_set1_ps(centred ? 25.0f : 255.0f);
  const __m128 offset = _mm_set1_ps(128.0f);
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
  auto four = [&](const float* p) {
    __m128 v = _mm_mul_ps(_mm_loadu_ps(p), scale);
    if (centred) v = _mm_add_ps(v, offset);
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, zero), top));
  };
  for (; i + 16 <= n; i += 16) {
    // The clamp leaves each lane in 0 .. 255, so neither the signed 16-bit nor the unsigned 8-bit
    // packing alters a value; centred 2.0 becomes 178.
    const __m128i a = _mm_packs_epi32(four(src + i), four(src + i + 4));
    const __m128i b = _mm_packs_epi32(four(src + i + 8), four(src + i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < n; ++i) dst[i] = floatToPixelByte(src[i], centred);
}

}  // namespace tessel
