// The 8-bit ReLU rows of Conv2DAvx for channel multiples (see
// ConvQuantRelu.h).  Everything after the target switch uses AVX2; the
// headers come first, so their inline code stays plain x86-64.
//
// Row sets of four share every 32-byte weight load: per run of four
// window positions, each row's four bytes are broadcast to the eight
// channels of the group and multiplied with the run's packed weights.
// The members with the volume built in fix the strip row, the window
// length and the group length; only the image edges copy by the layer's
// cin.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tessel/native/conv/ConvQuantRelu.h"
#include "tessel/native/conv/ConvQuantRows.h"
#include "tessel/native/graph/Layer.h"

#pragma GCC push_options
#pragma GCC target("avx2")

namespace tessel::quantrelu256 {
#include "tessel/native/conv/ConvQuantSteps256.h"

// Strip row `row` (3 x cin bytes) from image row r around column x0 + 1:
// the columns x0 .. x0 + 2 inside 0 .. W - 1 copied, the others the zero
// codes.
template <int32_t VB>
inline void fillStripRow(uint8_t* row, const uint8_t* image, const uint8_t* zero, int32_t x0, int32_t W,
                         int32_t cin) {
  if (x0 >= 0 && x0 + 3 <= W) {
    // Built-in cin: a copy of fixed length (16-byte moves).
    if constexpr (VB != 0)
      std::memcpy(row, image + static_cast<int64_t>(x0) * (VB / 9), VB / 3);
    else
      std::memcpy(row, image + static_cast<int64_t>(x0) * cin, static_cast<size_t>(3 * cin));
    return;
  }
  for (int32_t kx = 0; kx < 3; ++kx) {
    const int32_t ix = x0 + kx;
    const uint8_t* src = ix >= 0 && ix < W ? image + static_cast<int64_t>(ix) * cin : zero;
    std::memcpy(row + kx * cin, src, static_cast<size_t>(cin));
  }
}

// Output rows y .. y + P - 1 of column x; their windows start at strip
// rows y .. y + P - 1.
template <int32_t P, int32_t VB>
inline void computeRows(const QuantConvolutionJob& j, const uint8_t* strip, int32_t R, int32_t V, int32_t y,
                        int32_t x) {
  const int32_t runs = VB ? VB / 4 : V / 4;
  const int64_t groupBytes = VB ? 8 * VB : 8 * static_cast<int64_t>(V);
  const uint8_t* win = strip + static_cast<int64_t>(y) * R;
  uint8_t* out[P];
  for (int32_t p = 0; p < P; ++p)
    out[p] = static_cast<uint8_t*>(j.output) + j.channelOffset +
             (static_cast<int64_t>(y + p) * j.outputWidth + x) * j.destChannels;
  for (int32_t g = 0; g < j.outputChannels / 8; ++g) {
    const int8_t* w = j.weights8x4 + g * groupBytes;
    __m256i acc[P];
    const __m256i start = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(j.qBias + 8 * g));
    for (int32_t p = 0; p < P; ++p) acc[p] = start;
#pragma GCC unroll 4
    for (int32_t k = 0; k < runs; ++k) {
      const __m256i wv = loadRun(w + 32 * k);
      for (int32_t p = 0; p < P; ++p) acc[p] = addRun(acc[p], fourBytes(win + p * R + 4 * k), wv);
    }
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(j.qMultiplier + 8 * g));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(j.qReciprocal + 8 * g));
    for (int32_t p = 0; p < P; ++p) storeI8(out[p] + 8 * g, acc[p], m, c);
  }
}

template <int32_t VB>
void reluRows(const QuantConvolutionJob& j, Layer& layer, uint8_t* strip) {
  const int32_t cin = j.inputChannels;
  const int32_t V = VB ? VB : 9 * cin;
  const int32_t R = V / 3;
  const int32_t W = j.outputWidth, H = j.outputHeight;
  const uint8_t* zero = j.zeroCodes;
  // The strip rows above and below the image: the zero codes.
  for (int32_t kx = 0; kx < 3; ++kx) {
    std::memcpy(strip + kx * cin, zero, static_cast<size_t>(cin));
    std::memcpy(strip + static_cast<int64_t>(H + 1) * R + kx * cin, zero, static_cast<size_t>(cin));
  }
  for (int32_t x = layer.claimRow(); x < W; x = layer.claimRow()) {
    const int32_t x0 = x - 1;
    for (int32_t r = 0; r < H; ++r)
      fillStripRow<VB>(strip + static_cast<int64_t>(r + 1) * R, j.input + r * j.inputRowStride, zero, x0, W, cin);
    int32_t y = 0;
    for (; y + 4 <= H; y += 4) computeRows<4, VB>(j, strip, R, V, y, x);
    for (; y < H; ++y) computeRows<1, VB>(j, strip, R, V, y, x);
  }
}

}  // namespace tessel::quantrelu256

namespace tessel {

void runQuantReluRows256(const QuantConvolutionJob& job, int32_t volume, Layer& layer, uint8_t* strip) {
  using namespace quantrelu256;
  switch (volume) {
    case 144: return reluRows<144>(job, layer, strip);
    case 288: return reluRows<288>(job, layer, strip);
    case 576: return reluRows<576>(job, layer, strip);
    case 1152: return reluRows<1152>(job, layer, strip);
    default: return reluRows<0>(job, layer, strip);
  }
}

}  // namespace tessel

#pragma GCC pop_options
