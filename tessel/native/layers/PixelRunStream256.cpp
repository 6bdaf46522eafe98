// The streamed join of PixelRunStream256.h.  Everything after the target
// switch uses AVX; callers check the processor first.  The headers are
// included before the switch, so their inline code stays plain x86-64.
#include "tessel/native/layers/PixelRunStream256.h"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx")

namespace tessel {

namespace {

// The pixels of one row; inlined into loops whose run sizes are constants
// (a pixel's pieces then unroll: a loop over them per pixel measured a
// sixth slower), and into the one for any size.
__attribute__((always_inline)) inline void joinPixels(uint8_t* out, const uint8_t* a, int64_t bytes0, const uint8_t* b,
                                                      int64_t bytes1, int64_t pixels) {
  const int64_t total = bytes0 + bytes1;
  for (int64_t p = 0; p < pixels; ++p, out += total, a += bytes0, b += bytes1) {
    for (int64_t k = 0; k < total; k += 32) {
      __m256 v;
      if (k + 32 <= bytes0)
        v = _mm256_loadu_ps(reinterpret_cast<const float*>(a + k));
      else if (k >= bytes0)
        v = _mm256_loadu_ps(reinterpret_cast<const float*>(b + (k - bytes0)));
      else  // the last 16 bytes of a's run, the first of b's
        v = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const float*>(a + k))),
                                 _mm_loadu_ps(reinterpret_cast<const float*>(b)), 1);
      _mm256_stream_ps(reinterpret_cast<float*>(out + k), v);
    }
  }
}

}  // namespace

void streamJoinRow256(uint8_t* out, const uint8_t* a, int64_t bytes0, const uint8_t* b, int64_t bytes1,
                      int64_t pixels) {
  // Two equal Float32 runs of 12, 24 or 48 channels (the cell network's
  // joins) built in.
  if (bytes0 == bytes1 && bytes0 == 48)
    joinPixels(out, a, 48, b, 48, pixels);
  else if (bytes0 == bytes1 && bytes0 == 96)
    joinPixels(out, a, 96, b, 96, pixels);
  else if (bytes0 == bytes1 && bytes0 == 192)
    joinPixels(out, a, 192, b, 192, pixels);
  else
    joinPixels(out, a, bytes0, b, bytes1, pixels);
  _mm_sfence();
}

}  // namespace tessel

#pragma GCC pop_options
