// The depthwise 8-bit rows, one body for both direct forms (SSE2 only, the
// x86-64 baseline).  Per output row the window rows outside the image are
// filled with the zero codes once; per column the window is gathered into
// the worker's window block ([tap][channel], channel fastest), or read in
// place when it lies inside the image and no load passes the end of the
// input; the sums of eight channels at a time are taken two taps at a time: the codes of
// taps t and t + 1 interleaved in 16-bit lanes, multiplied with the
// channels' weights of those taps and added in pairs into 32-bit lanes
// (exact: 2 x 255 x 127 per pair).  Then requantisation G per channel.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tessel/native/conv/ConvQuantRows.h"
#include "tessel/native/conv/ConvQuantSteps.h"
#include "tessel/native/conv/ConvQuantStride2.h"
#include "tessel/native/graph/Layer.h"

namespace tessel {

namespace {

// Per pair of taps p and channel c: the weights of taps 2p and 2p + 1 (0
// past the last tap and past the channels), channels rounded up to 8.
std::vector<int16_t> pairedTapWeights(const QuantConvolutionJob& j, int32_t taps, int32_t channels8) {
  const int32_t pairs = (taps + 1) / 2;
  std::vector<int16_t> w(static_cast<size_t>(pairs) * channels8 * 2, 0);
  for (int32_t c = 0; c < j.inputChannels; ++c)
    for (int32_t t = 0; t < taps; ++t)
      w[(static_cast<size_t>(t / 2) * channels8 + c) * 2 + t % 2] =
          j.weights16[static_cast<int64_t>(c) * j.rowLength + t];
  return w;
}

// Requantisation G (ConvQuantSteps.h) of four channels for the activation
// codes other than 2, 4 and 5, step for step: the same single-precision
// operations in the same order; halves away from zero as floor(t) plus
// (t - floor(t) >= 0.5), both exact in float for 0 < t < 255.
inline int32_t fourCodesG(const QuantConvolutionJob& j, int32_t c, __m128i sums) {
  const __m128 zero = _mm_setzero_ps();
  __m128 y = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(sums), _mm_loadu_ps(j.weightScale + c)),
                        _mm_loadu_ps(j.floatBias + c));
  if (j.activation == 1) {
    y = _mm_max_ps(y, zero);  // y > 0 ? y : 0, NaN 0
  } else if (j.activation == 3) {
    y = _mm_max_ps(y, _mm_mul_ps(_mm_set1_ps(0.1f), y));  // y > s ? y : s
  }
  if (!j.allMinimumsZero) y = _mm_sub_ps(y, _mm_loadu_ps(j.outputMinimum + c));
  const __m128 t = _mm_mul_ps(y, _mm_loadu_ps(j.outputInverseStep + c));
  // NaN and t <= 0 give 0, t >= 255 gives 255.
  const __m128 inside = _mm_and_ps(_mm_min_ps(t, _mm_set1_ps(255.0f)), _mm_cmpgt_ps(t, zero));
  const __m128i whole = _mm_cvttps_epi32(inside);
  const __m128 half = _mm_cmpge_ps(_mm_sub_ps(inside, _mm_cvtepi32_ps(whole)), _mm_set1_ps(0.5f));
  const __m128i codes = _mm_sub_epi32(whole, _mm_castps_si128(half));
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(codes, codes), codes);
  return _mm_cvtsi128_si32(packed);
}

inline __m128i eightCodes(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

}  // namespace

void runQuantDepthwiseRows(const QuantConvolutionJob& j, Layer& layer, int32_t workerIndex) {
  const int32_t cin = j.inputChannels, kh = j.kernelHeight, kw = j.kernelWidth, taps = kh * kw;
  const int32_t channels8 = (cin + 7) / 8 * 8;
  const int32_t pairs = (taps + 1) / 2;
  const int64_t rowBytes = static_cast<int64_t>(kw) * cin;
  const int64_t inW = j.inputWidth, inH = j.inputHeight;
  const std::vector<int16_t> weights = pairedTapWeights(j, taps, channels8);
  std::vector<int32_t> sums(static_cast<size_t>(channels8));
  // The block holds (kh + 1) x kw x cin floats or more: the 8-byte loads
  // of the last channels stay inside it.
  uint8_t* win = reinterpret_cast<uint8_t*>((*j.windowBlocks)[static_cast<size_t>(workerIndex)]);
  const uint8_t* zero = j.zeroCodes;
  // Where tap t starts: in the window block, and in the image relative to
  // the window's first pixel.
  std::vector<int64_t> windowOffsets(static_cast<size_t>(taps)), imageOffsets(static_cast<size_t>(taps));
  for (int32_t t = 0; t < taps; ++t) {
    windowOffsets[static_cast<size_t>(t)] = static_cast<int64_t>(t) * cin;
    imageOffsets[static_cast<size_t>(t)] = (t / kw) * j.inputRowStride + static_cast<int64_t>(t % kw) * cin;
  }
  // Sigmoid, swish (double precision) and code 4 go one channel at a time.
  const bool fourAtATime = j.activation != 2 && j.activation != 4 && j.activation != 5;

  for (int32_t y = layer.claimRow(); y < j.outputHeight; y = layer.claimRow()) {
    const int64_t E = static_cast<int64_t>(y) * j.strideY - j.padY;
    for (int32_t ky = 0; ky < kh; ++ky)
      if (E + ky < 0 || E + ky >= inH)
        for (int32_t kx = 0; kx < kw; ++kx) std::memcpy(win + ky * rowBytes + kx * cin, zero, static_cast<size_t>(cin));

    for (int32_t x = 0; x < j.outputWidth; ++x) {
      const int64_t G = static_cast<int64_t>(x) * j.strideX - j.padX;
      const int64_t left = std::min<int64_t>(kw, std::max<int64_t>(0, -G));
      const int64_t right = std::max<int64_t>(left, std::min<int64_t>(kw, inW - G));
      // A window inside the image whose last 8-byte load ends inside the
      // input is read in place; any other is gathered.
      const bool inPlace = E >= 0 && E + kh <= inH && G >= 0 && G + kw <= inW &&
                           (E + kh - 1) * j.inputRowStride + (G + kw - 1) * cin + channels8 <= j.inputBytes;
      const uint8_t* base = inPlace ? j.input + E * j.inputRowStride + G * cin : win;
      const int64_t* offsets = inPlace ? imageOffsets.data() : windowOffsets.data();
      for (int32_t ky = 0; ky < kh && !inPlace; ++ky) {
        if (E + ky < 0 || E + ky >= inH) continue;
        uint8_t* d = win + ky * rowBytes;
        for (int64_t kx = 0; kx < left; ++kx) std::memcpy(d + kx * cin, zero, static_cast<size_t>(cin));
        if (right > left)
          std::memcpy(d + left * cin, j.input + (E + ky) * j.inputRowStride + (G + left) * cin,
                      static_cast<size_t>((right - left) * cin));
        for (int64_t kx = right; kx < kw; ++kx) std::memcpy(d + kx * cin, zero, static_cast<size_t>(cin));
      }

      for (int32_t c0 = 0; c0 < cin; c0 += 8) {
        __m128i lo = _mm_setzero_si128(), hi = lo;
        const int16_t* w = weights.data() + static_cast<size_t>(c0) * 2;
        for (int32_t p = 0; p < pairs; ++p, w += static_cast<size_t>(channels8) * 2) {
          const int32_t t0 = 2 * p, t1 = std::min(2 * p + 1, taps - 1);  // a lone last tap meets weight 0
          const __m128i a = eightCodes(base + offsets[t0] + c0);
          const __m128i b = eightCodes(base + offsets[t1] + c0);
          lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w))));
          hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8))));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.data() + c0), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.data() + c0 + 4), hi);
      }
      uint8_t* out = static_cast<uint8_t*>(j.output) + j.channelOffset +
                     (static_cast<int64_t>(y) * j.outputWidth + x) * j.destChannels;
      int32_t c = 0;
      if (fourAtATime)
        for (; c + 4 <= cin; c += 4) {
          const int32_t word =
              fourCodesG(j, c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums.data() + c)));
          std::memcpy(out + c, &word, 4);
        }
      for (; c < cin; ++c)
        out[c] = requantizeG(sums[static_cast<size_t>(c)], j.weightScale[c], j.floatBias[c], j.activation,
                             j.outputMinimum[c], j.allMinimumsZero, j.outputInverseStep[c]);
    }
  }
}

}  // namespace tessel
