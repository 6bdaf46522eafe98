// The 8-bit 3x3 direct rows of the 256-bit form (Conv2DAvx): fifteen
// members, volume built in (144, 288, 576, 1152: cin 16, 32, 64, 128; or
// any) by output channels built in (16, 32 or any).  On the same tables
// they give the bytes of the 128-bit direct rows: the same window (zero
// codes outside the image), the same exact sums and the same path choice,
// F for a ReLU layer whose output channels are a multiple of 8 (every ReLU
// layer in the members built for 16 or 32), G otherwise.  They differ in
// the steps: one output row per work unit (never two), and 16 window
// positions widened into one 256-bit vector, four channels sharing it.
// The per-channel path sums four channels at once as well; its sums are
// the same exact integers, then G one channel at a time.
//
// Everything after the target switch below uses AVX2; callers check the
// processor first (cpuHasAvx2).  The headers are included before the
// switch, so their inline code stays plain x86-64.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tessel/native/conv/ConvQuantRows.h"
#include "tessel/native/conv/ConvQuantSteps.h"
#include "tessel/native/graph/Layer.h"

#pragma GCC push_options
#pragma GCC target("avx2")

namespace tessel::quantdirect256 {
#include "tessel/native/conv/ConvQuantRowsImpl.h"

// Sixteen window bytes zero-extended to sixteen 16-bit lanes.
inline __m256i widenWindow16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Eight 32-bit lanes: the sixteen products with a weight run, added in
// adjacent pairs (at most 2 x 255 x 127 each: exact).
inline __m256i pairProducts16(__m256i window, const int8_t* w) {
  const __m256i k = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
  return _mm256_madd_epi16(window, k);
}

// The sums of the four weight rows w, w + L, w + 2L, w + 3L over the L
// window bytes (L a multiple of 16; built in when LB is not 0), in lanes
// 0 .. 3.
template <int32_t LB>
inline __m128i groupSums256(const uint8_t* window, const int8_t* w, int32_t rowLength) {
  const int32_t L = LB ? LB : rowLength;
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  for (int32_t i = 0; i < L; i += 16) {
    const __m256i x = widenWindow16(window + i);
    s0 = _mm256_add_epi32(s0, pairProducts16(x, w + i));
    s1 = _mm256_add_epi32(s1, pairProducts16(x, w + L + i));
    s2 = _mm256_add_epi32(s2, pairProducts16(x, w + 2 * L + i));
    s3 = _mm256_add_epi32(s3, pairProducts16(x, w + 3 * L + i));
  }
  // Per half: (s0, s1, s2, s3) of lanes 0..3 and of lanes 4..7.
  const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(s0, s1), _mm256_hadd_epi32(s2, s3));
  return _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

// The sum of one weight row over the L window bytes.
template <int32_t LB>
inline int32_t channelSum256(const uint8_t* window, const int8_t* w, int32_t rowLength) {
  const int32_t L = LB ? LB : rowLength;
  __m256i s = _mm256_setzero_si256();
  for (int32_t i = 0; i < L; i += 16) s = _mm256_add_epi32(s, pairProducts16(widenWindow16(window + i), w + i));
  return laneSum(_mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)));
}

// V: volume built in (9 x cin, a multiple of 16: the weight row length
// too), COUT: output channels built in; 0 any.
template <int32_t V, int32_t COUT>
void directRows256(const QuantConvolutionJob& j, Layer& layer, int32_t worker) {
  const int32_t cout = COUT ? COUT : j.outputChannels;
  const int32_t L16 = V ? V : j.rowLength;
  const bool vectorPath = j.activation == 1 && (COUT != 0 || cout % 8 == 0);
  uint8_t* win = reinterpret_cast<uint8_t*>((*j.windowBlocks)[static_cast<size_t>(worker)]);
  alignas(16) int32_t sums[4];

  for (int32_t y = layer.claimRow(); y < j.outputHeight; y = layer.claimRow()) {
    const int64_t E = static_cast<int64_t>(y) * j.strideY - j.padY;
    fillOutsideWindowRows(j, win, E, 3);
    for (int32_t x = 0; x < j.outputWidth; ++x) {
      gatherWindowColumn(j, win, E, 3, x);
      uint8_t* d = outputPixel(j, y, x);
      int32_t o = 0;
      for (; o + 4 <= cout; o += 4) {
        const __m128i s = groupSums256<V>(win, j.weights16 + static_cast<int64_t>(o) * L16, L16);
        if (vectorPath) {
          storeGroupF(j, d, o, s);
        } else {
          _mm_store_si128(reinterpret_cast<__m128i*>(sums), s);
          for (int32_t i = 0; i < 4; ++i) d[o + i] = codeG(j, o + i, sums[i]);
        }
      }
      // Channels past the last group of four (cout not a multiple of 4:
      // always the per-channel path).
      for (; o < cout; ++o) d[o] = codeG(j, o, channelSum256<V>(win, j.weights16 + static_cast<int64_t>(o) * L16, L16));
    }
  }
}

}  // namespace tessel::quantdirect256

namespace tessel {

void runQuantDirectRows256(const QuantConvolutionJob& job, int32_t volume, int32_t outputs, Layer& layer,
                           int32_t workerIndex) {
  quantdirect256::withDirectMember(volume, outputs, [&]<int32_t V, int32_t COUT>() {
    quantdirect256::directRows256<V, COUT>(job, layer, workerIndex);
  });
}

}  // namespace tessel

#pragma GCC pop_options
