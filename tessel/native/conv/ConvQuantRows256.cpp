// The 8-bit pointwise rows of the 256-bit form (Conv2DAvx).  Everything
// after the target switch below uses AVX2; callers check the processor
// first (cpuHasAvx2).  The headers are included before the switch, so
// their inline code stays plain x86-64.
//
// Integer blocks (ReLU, output channels a multiple of 8, input channels a
// multiple of 16): four or two pixels at a time, eight channels a vector,
// each run of four input bytes broadcast and multiplied with the run's 32
// packed weight bytes (unsigned by signed, pairs summed in 16 bits: exact,
// since the tables bound every neighbouring pair), then requantisation I.
// The pixel left over and every other layer take the 128-bit steps'
// paths: F (ReLU, channels a multiple of 4), I (ReLU otherwise), G.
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

namespace tessel::quant256 {
#include "tessel/native/conv/ConvQuantRowsImpl.h"
#include "tessel/native/conv/ConvQuantSteps256.h"

// P pixels (x .. x + P - 1 of one row) through the integer blocks.
template <int32_t P>
void integerBlock(const QuantConvolutionJob& j, const uint8_t* const* pixels, uint8_t* const* out, int32_t cin,
                  int32_t J) {
  for (int32_t o = 0; o < j.outputChannels; o += 8) {
    const int8_t* w = j.weights8x4 + static_cast<int64_t>(o) * J;
    __m256i acc[P];
    const __m256i start = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(j.qBias + o));
    for (int32_t p = 0; p < P; ++p) acc[p] = start;
    for (int32_t k = 0; k < cin / 4; ++k) {
      const __m256i wv = loadRun(w + 32 * k);
      for (int32_t p = 0; p < P; ++p) acc[p] = addRun(acc[p], fourBytes(pixels[p] + 4 * k), wv);
    }
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(j.qMultiplier + o));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(j.qReciprocal + o));
    for (int32_t p = 0; p < P; ++p) storeI8(out[p] + o, acc[p], m, c);
  }
}

template <int32_t CIN>
void pointwiseRows256(const QuantConvolutionJob& j, Layer& layer) {
  const int32_t cin = CIN ? CIN : j.inputChannels, cout = j.outputChannels;
  const int32_t J = (cin + 15) / 16 * 16;
  const int32_t W = j.outputWidth;
  const bool relu = j.activation == 1;
  const bool blocks = relu && cout % 8 == 0 && cin % 16 == 0 && j.weights8x4 != nullptr;
  PixelReader reader(j, J);
  for (int32_t y = layer.claimRow(); y < j.outputHeight; y = layer.claimRow()) {
    const int64_t base = static_cast<int64_t>(y) * j.inputRowStride;
    const uint8_t* src = j.input + base;
    int32_t x = 0;
    if (blocks) {
      for (; x + 3 < W; x += 4) {
        const uint8_t* px[4] = {src + x * cin, src + (x + 1) * cin, src + (x + 2) * cin, src + (x + 3) * cin};
        uint8_t* out[4] = {outputPixel(j, y, x), outputPixel(j, y, x + 1), outputPixel(j, y, x + 2),
                           outputPixel(j, y, x + 3)};
        integerBlock<4>(j, px, out, cin, J);
      }
      for (; x + 1 < W; x += 2) {
        const uint8_t* px[2] = {src + x * cin, src + (x + 1) * cin};
        uint8_t* out[2] = {outputPixel(j, y, x), outputPixel(j, y, x + 1)};
        integerBlock<2>(j, px, out, cin, J);
      }
    }
    for (; x < W; ++x) {
      const uint8_t* a = reader.at(base + static_cast<int64_t>(x) * cin, 0);
      uint8_t* d = outputPixel(j, y, x);
      if (relu && cout % 4 == 0) {
        for (int32_t o = 0; o < cout; o += 4)
          storeGroupF(j, d, o, groupSums(a, j.weights16 + static_cast<int64_t>(o) * J, J, J));
      } else if (relu) {
        for (int32_t o = 0; o < cout; ++o) {
          const int32_t sum = exactSum(a, j.weights16 + static_cast<int64_t>(o) * J, J);
          const int32_t acc = static_cast<int32_t>(static_cast<uint32_t>(j.qBias[o]) + static_cast<uint32_t>(sum));
          d[o] = requantizeI(acc, j.qMultiplier[o], j.qReciprocal[o]);
        }
      } else {
        for (int32_t o = 0; o < cout; ++o) d[o] = codeG(j, o, exactSum(a, j.weights16 + static_cast<int64_t>(o) * J, J));
      }
    }
  }
}

}  // namespace tessel::quant256

namespace tessel {

void runQuantPointwiseRows256(const QuantConvolutionJob& job, int32_t size, Layer& layer) {
  using namespace quant256;
  switch (size) {
    case 16: return pointwiseRows256<16>(job, layer);
    case 24: return pointwiseRows256<24>(job, layer);
    case 32: return pointwiseRows256<32>(job, layer);
    case 40: return pointwiseRows256<40>(job, layer);
    case 48: return pointwiseRows256<48>(job, layer);
    case 64: return pointwiseRows256<64>(job, layer);
    case 128: return pointwiseRows256<128>(job, layer);
    case 256: return pointwiseRows256<256>(job, layer);
    default: return pointwiseRows256<0>(job, layer);
  }
}

}  // namespace tessel

#pragma GCC pop_options
