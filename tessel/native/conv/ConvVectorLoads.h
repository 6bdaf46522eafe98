// Vector loads shared by the convolution kernels, and the rule they keep:
// a vector step never reads past the last element of its input.  Where a
// step needs fewer floats than a vector holds (the last run of a pixel read
// in place), it loads only those and sees zeros in the other lanes; it
// never relies on memory after a tensor's data (the guarded blocks of the
// tensor core have no slack that belongs to the tensor).
//
// Functions carry their own target attribute, so including this header
// switches nothing on for the including file.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace tessel {

// The first `count` (0 .. 8) floats at p in lanes 0 .. count - 1, zeros in
// the rest; the lanes from count on are not read (a masked load).
__attribute__((target("avx"), always_inline)) inline __m256 loadFirstLanes256(const float* p, int32_t count) {
  alignas(32) static const int32_t masks[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + 8 - count));
  return _mm256_maskload_ps(p, mask);
}

}  // namespace tessel
