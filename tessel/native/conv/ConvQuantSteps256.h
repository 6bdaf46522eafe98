// The 256-bit integer steps of the 8-bit rows: eight output channels a
// vector, runs of four input bytes against the packed weights
// (qWeights8x4), requantisation I.  Included into its own namespace, after
// the AVX2 target switch, by every file that uses them (ConvQuantRows256.cpp,
// ConvQuantRelu256.cpp), which include <immintrin.h>, <cstring> and
// <cstdint> first.  No include here: nothing inline may be compiled for
// AVX2 by a file that did not ask for it.

// Adds the products of four input bytes (unsigned, `four` read as one
// 32-bit word) with the 32 weight bytes of a run (signed; four per
// channel) to the eight channel sums.  The pair sums stay exact because
// the tables bound every neighbouring weight pair (|w0| + |w1| <= 128).
inline __m256i addRun(__m256i acc, int32_t four, __m256i weights) {
  const __m256i pairs = _mm256_maddubs_epi16(_mm256_set1_epi32(four), weights);
  return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
}

inline int32_t fourBytes(const uint8_t* p) {
  int32_t four;
  std::memcpy(&four, p, 4);
  return four;
}

inline __m256i loadRun(const int8_t* w) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)); }

// Requantisation I on eight channels; the eight codes go to dst[0 .. 7].
inline void storeI8(uint8_t* dst, __m256i acc, __m256i multiplier, __m256i clamp) {
  const __m256i v = _mm256_max_epi32(acc, _mm256_setzero_si256());
  const __m256i inside = _mm256_cmpeq_epi32(_mm256_min_epu32(v, clamp), v);
  __m256i code = _mm256_srli_epi32(_mm256_mullo_epi32(v, multiplier), 24);
  code = _mm256_blendv_epi8(_mm256_set1_epi32(255), code, inside);
  code = _mm256_andnot_si256(_mm256_cmpeq_epi32(multiplier, _mm256_setzero_si256()), code);
  const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(code, code), _mm256_setzero_si256());
  const int32_t low = _mm_cvtsi128_si32(_mm256_castsi256_si128(packed));
  const int32_t high = _mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1));
  std::memcpy(dst, &low, 4);
  std::memcpy(dst + 4, &high, 4);
}
