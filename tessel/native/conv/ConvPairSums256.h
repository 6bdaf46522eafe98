// The sums of neighbouring lanes of two 256-bit vectors, as
// `_mm256_hadd_ps(x, y)` gives them (x0 + x1, x2 + x3, y0 + y1, y2 + y3 in
// each 128-bit half), from two shuffles and one addition: the horizontal
// addition measured slower on Zen 4 in the lane trees of the one-output and
// deconvolution members and of the 256-bit Winograd tiles.  The same values
// are added, so every sum is the horizontal addition's bit for bit.
//
// The function carries its own target attribute, so including this header
// switches nothing on for the including file.
#pragma once

#include <immintrin.h>

namespace tessel {

__attribute__((target("avx"), always_inline)) inline __m256 pairSums256(__m256 x, __m256 y) {
  return _mm256_add_ps(_mm256_shuffle_ps(x, y, 0x88), _mm256_shuffle_ps(x, y, 0xDD));
}

}  // namespace tessel
