// The stride-2 8-bit rows of the 256-bit form (Conv2DAvx).  Everything
// after the target switch below uses AVX2; the caller checks the processor
// first (cpuHasAvx2).  The headers are included before the switch, so
// their inline code stays plain x86-64.
//
// Each output row is gathered once (one block per column); columns go in
// pairs that share every weight load, eight output channels a vector: each
// run of four block bytes is broadcast and multiplied with the run's 32
// packed weight bytes (unsigned by signed, pairs summed in 16 bits, exact
// since the tables bound every neighbouring pair), the sums start at the
// integer bias, then requantisation I; eight codes per column, stored as
// two 4-byte halves.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "tessel/native/conv/ConvQuantRows.h"
#include "tessel/native/conv/ConvQuantStride2.h"
#include "tessel/native/graph/Layer.h"

#pragma GCC push_options
#pragma GCC target("avx2")

namespace tessel::quant256s2 {

// Requantisation I on eight channels: max(acc, 0); 255 above the clamp
// (unsigned); bits 24 .. 31 of the product; 0 where the multiplier is 0.
inline void storeCodesI(uint8_t* dst, __m256i acc, __m256i multiplier, __m256i clamp) {
  const __m256i v = _mm256_max_epi32(acc, _mm256_setzero_si256());
  const __m256i inside = _mm256_cmpeq_epi32(_mm256_min_epu32(v, clamp), v);
  __m256i code = _mm256_srli_epi32(_mm256_mullo_epi32(v, multiplier), 24);
  code = _mm256_blendv_epi8(_mm256_set1_epi32(255), code, inside);
  code = _mm256_andnot_si256(_mm256_cmpeq_epi32(multiplier, _mm256_setzero_si256()), code);
  // Byte 0 of every 32-bit lane into the low four bytes of each half.
  const __m256i gather = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                          0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i packed = _mm256_shuffle_epi8(code, gather);
  const int32_t low = _mm_cvtsi128_si32(_mm256_castsi256_si128(packed));
  const int32_t high = _mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1));
  std::memcpy(dst, &low, 4);
  std::memcpy(dst + 4, &high, 4);
}

inline __m256i broadcastFour(const uint8_t* p) {
  int32_t four;
  std::memcpy(&four, p, 4);
  return _mm256_set1_epi32(four);
}

// P columns (blocks b[0 .. P-1]) into destinations d[0 .. P-1].
template <int32_t CIN, int32_t P>
inline void columns(const QuantConvolutionJob& j, const uint8_t* const* b, uint8_t* const* d) {
  // Runs of four past the window meet zero weights only: skipped.
  constexpr int32_t B = stride2BlockBytes(CIN), RUNS = (9 * CIN + 3) / 4;
  const __m256i ones = _mm256_set1_epi16(1);
  for (int32_t o = 0; o < j.outputChannels; o += 8) {
    const int8_t* w = j.weights8x4 + static_cast<int64_t>(o) * B;
    const __m256i start = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(j.qBias + o));
    __m256i acc[P];
    for (int32_t p = 0; p < P; ++p) acc[p] = start;
    for (int32_t k = 0; k < RUNS; ++k) {
      const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32 * k));
      for (int32_t p = 0; p < P; ++p) {
        const __m256i pairs = _mm256_maddubs_epi16(broadcastFour(b[p] + 4 * k), wv);
        acc[p] = _mm256_add_epi32(acc[p], _mm256_madd_epi16(pairs, ones));
      }
    }
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(j.qMultiplier + o));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(j.qReciprocal + o));
    for (int32_t p = 0; p < P; ++p) storeCodesI(d[p] + o, acc[p], m, c);
  }
}

inline uint8_t* outputAt(const QuantConvolutionJob& j, int64_t y, int64_t x) {
  return static_cast<uint8_t*>(j.output) + j.channelOffset + (y * j.outputWidth + x) * j.destChannels;
}

template <int32_t CIN>
void stride2Rows(const QuantConvolutionJob& j, Layer& layer, uint8_t* blocks) {
  constexpr int32_t B = stride2BlockBytes(CIN);
  const int32_t outW = j.outputWidth;
  for (int32_t a = layer.claimRow(); a < j.outputHeight; a = layer.claimRow()) {
    const int64_t E = 2 * static_cast<int64_t>(a) - j.padY;
    gatherStride2Blocks<CIN>(j, blocks, quantRowSource(j, E), quantRowSource(j, E + 1), quantRowSource(j, E + 2),
                             j.zeroCodes);
    int32_t i = 0;
    for (; i + 1 < outW; i += 2) {
      const uint8_t* b[2] = {blocks + static_cast<int64_t>(i) * B, blocks + static_cast<int64_t>(i + 1) * B};
      uint8_t* d[2] = {outputAt(j, a, i), outputAt(j, a, i + 1)};
      columns<CIN, 2>(j, b, d);
    }
    if (i < outW) {
      const uint8_t* b[1] = {blocks + static_cast<int64_t>(i) * B};
      uint8_t* d[1] = {outputAt(j, a, i)};
      columns<CIN, 1>(j, b, d);
    }
  }
}

}  // namespace tessel::quant256s2

namespace tessel {

void runQuantStride2Rows256(const QuantConvolutionJob& job, Layer& layer, uint8_t* blocks) {
  if (job.inputChannels == 3)
    quant256s2::stride2Rows<3>(job, layer, blocks);
  else
    quant256s2::stride2Rows<6>(job, layer, blocks);
}

}  // namespace tessel

#pragma GCC pop_options
