// The sums of neighbouring lanes of two vectors, as the horizontal
// addition gives them (x0 + x1, x2 + x3, y0 + y1, y2 + y3, in each 128-bit
// half of a 256-bit vector), from two shuffles and one addition: the
// horizontal addition measured slower on Zen 4 in the lane trees of the
// one-output and deconvolution members and of the Winograd tiles.  The same
// values are added, so every sum is the horizontal addition's bit for bit.
//
// The 256-bit function carries its own target attribute, so including this
// header switches nothing on for the including file.
#pragma once

#include <immintrin.h>

namespace tessel {

__attribute__((target("avx"), always_inline)) inline __m256 pairSums256(__m256 x, __m256 y) {
  return _mm256_add_ps(_mm256_shuffle_ps(x, y, 0x88), _mm256_shuffle_ps(x, y, 0xDD));
}

inline __m128 pairSums128(__m128 x, __m128 y) {
  return _mm_add_ps(_mm_shuffle_ps(x, y, 0x88), _mm_shuffle_ps(x, y, 0xDD));
}

}  // namespace tessel
