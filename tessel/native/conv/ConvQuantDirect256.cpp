// The 8-bit 3x3 direct rows of the 256-bit form (Conv2DAvx): fifteen
// members, volume built in (144, 288, 576, 1152: cin 16, 32, 64, 128; or
// any) by output channels built in (16, 32 or any).  On the same tables
// they give the bytes of the 128-bit direct rows: the same window (zero
// codes outside the image), the same exact sums and the same path choice,
// F for a ReLU layer whose output channels are a multiple of 8 (every ReLU
// layer in the members built for 16 or 32), G otherwise.  They differ in
// the steps: one output row per work unit (never two), and 32 window
// positions a vector, unsigned by signed bytes with the pair sums in 16
// bits, which the tables of the 256-bit form keep exact (they bound every
// neighbouring weight pair): so they serve only those tables.  Four
// channels share each window load; the per-channel path sums four
// channels at once as well, and requantises them together too, except
// under the activations computed in double (sigmoid, swish) and code 4.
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

// Eight 32-bit lanes: the 32 products of window bytes (unsigned) and
// weights (signed), added in adjacent pairs in 16 bits and those in pairs
// again.  The pair sums are exact on the tables of the 256-bit form, which
// bound every pair (2i, 2i + 1) of a weight row: at most 255 x 128.
inline __m256i pairProducts32(__m256i window, const int8_t* w, __m256i ones) {
  const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
  return _mm256_madd_epi16(_mm256_maddubs_epi16(window, k), ones);
}

// The same for the last 16 positions of a row, in the low half.
inline __m256i pairProducts16(const uint8_t* window, const int8_t* w) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
  const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
  return _mm256_set_m128i(_mm_setzero_si128(), _mm_madd_epi16(_mm_maddubs_epi16(x, k), _mm_set1_epi16(1)));
}

inline __m256i loadWindow32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The sums of the four weight rows w, w + L, w + 2L, w + 3L over the L
// window bytes (L a multiple of 16; built in when LB is not 0), in lanes
// 0 .. 3.  No load passes the row's end.
template <int32_t LB>
inline __m128i groupSums256(const uint8_t* window, const int8_t* w, int32_t rowLength) {
  const int32_t L = LB ? LB : rowLength;
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  int32_t i = 0;
  for (; i + 32 <= L; i += 32) {
    const __m256i x = loadWindow32(window + i);
    s0 = _mm256_add_epi32(s0, pairProducts32(x, w + i, ones));
    s1 = _mm256_add_epi32(s1, pairProducts32(x, w + L + i, ones));
    s2 = _mm256_add_epi32(s2, pairProducts32(x, w + 2 * L + i, ones));
    s3 = _mm256_add_epi32(s3, pairProducts32(x, w + 3 * L + i, ones));
  }
  if (i < L) {
    s0 = _mm256_add_epi32(s0, pairProducts16(window + i, w + i));
    s1 = _mm256_add_epi32(s1, pairProducts16(window + i, w + L + i));
    s2 = _mm256_add_epi32(s2, pairProducts16(window + i, w + 2 * L + i));
    s3 = _mm256_add_epi32(s3, pairProducts16(window + i, w + 3 * L + i));
  }
  // Per half: (s0, s1, s2, s3) of lanes 0..3 and of lanes 4..7.
  const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(s0, s1), _mm256_hadd_epi32(s2, s3));
  return _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

// The sum of one weight row over the L window bytes.
template <int32_t LB>
inline int32_t channelSum256(const uint8_t* window, const int8_t* w, int32_t rowLength) {
  const int32_t L = LB ? LB : rowLength;
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i s = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 32 <= L; i += 32) s = _mm256_add_epi32(s, pairProducts32(loadWindow32(window + i), w + i, ones));
  if (i < L) s = _mm256_add_epi32(s, pairProducts16(window + i, w + i));
  return laneSum(_mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)));
}

// Whether requantisation G of this activation runs four channels at once:
// the codes computed in single precision (0, 1, 3 and every code above 5
// or below 0); sigmoid and swish (double) and code 4 go one at a time.
inline bool fourChannelG(int32_t activation) { return activation != 2 && activation != 4 && activation != 5; }

// Requantisation G on four channels, the same operations as the single
// value (no fused multiply-add; max(a, b) is a > b ? a : b, so NaN gives
// 0); halves away from zero by floor(t + 0.5) in double, exact below 256.
// The four codes go to dst[o .. o + 3].
inline void storeG4(const QuantConvolutionJob& j, uint8_t* dst, int32_t o, __m128i sums) {
  const __m128 zero = _mm_setzero_ps();
  __m128 y = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(sums), _mm_loadu_ps(j.weightScale + o)),
                        _mm_loadu_ps(j.floatBias + o));
  if (j.activation == 1)
    y = _mm_max_ps(y, zero);
  else if (j.activation == 3)
    y = _mm_max_ps(y, _mm_mul_ps(_mm_set1_ps(0.1f), y));
  if (!j.allMinimumsZero) y = _mm_sub_ps(y, _mm_loadu_ps(j.outputMinimum + o));
  const __m128 t = _mm_mul_ps(y, _mm_loadu_ps(j.outputInverseStep + o));
  const __m128 clamped = _mm_min_ps(_mm_max_ps(t, zero), _mm_set1_ps(255.0f));
  const __m128i codes =
      _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(_mm256_cvtps_pd(clamped), _mm256_set1_pd(0.5))));
  const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(codes, codes), _mm_setzero_si128()));
  std::memcpy(dst + o, &word, 4);
}

// V: volume built in (9 x cin, a multiple of 16: the weight row length
// too), COUT: output channels built in; 0 any.
template <int32_t V, int32_t COUT>
void directRows256(const QuantConvolutionJob& j, Layer& layer, int32_t worker) {
  const int32_t cout = COUT ? COUT : j.outputChannels;
  const int32_t L16 = V ? V : j.rowLength;
  const bool vectorPath = j.activation == 1 && (COUT != 0 || cout % 8 == 0);
  const bool groupG = fourChannelG(j.activation);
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
        } else if (groupG) {
          storeG4(j, d, o, s);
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
