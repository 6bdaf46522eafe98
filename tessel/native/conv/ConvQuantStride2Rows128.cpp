// The stride-2 8-bit rows of the 128-bit form (Conv2D, and Conv2DAvx on a
// processor without AVX2): SSE2 only, the x86-64 baseline.  Each output
// row is gathered once (one block per column), then the columns go in
// pairs that share every weight load, four output channels at a time,
// through requantisation F.  Blocks and weights are widened to 16 bits
// once (per column pair, per run) and multiplied and added in pairs into
// 32-bit lanes: exact.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tessel/native/conv/ConvQuantRows.h"
#include "tessel/native/conv/ConvQuantSteps.h"
#include "tessel/native/conv/ConvQuantStride2.h"
#include "tessel/native/graph/Layer.h"

namespace tessel::quant128s2 {
#include "tessel/native/conv/ConvQuantRowsImpl.h"

// The first 8 x V bytes of a gathered block as 16-bit lanes (V vectors of
// eight; one more when V is odd, not used).
template <int32_t V>
struct WideBlock {
  __m128i v[V + V % 2];
};

template <int32_t V>
inline WideBlock<V> widenBlock(const uint8_t* b) {
  WideBlock<V> w;
  for (int32_t k = 0; k < (V + 1) / 2; ++k) {
    const WideBytes x = widenBytes(b + 16 * k);
    w.v[2 * k] = x.lo;
    w.v[2 * k + 1] = x.hi;
  }
  return w;
}

// The four channel sums (lanes 0 .. 3) of P widened blocks against four
// rows of widened weights.
template <int32_t B, int32_t V, int32_t P>
inline void groupOfFour(const WideBlock<V>* blocks, const int16_t* w, __m128i* sums) {
  __m128i acc[P][4];
  for (int32_t p = 0; p < P; ++p)
    for (int32_t c = 0; c < 4; ++c) acc[p][c] = _mm_setzero_si128();
  for (int32_t k = 0; k < V; ++k)
    for (int32_t c = 0; c < 4; ++c) {
      const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + c * B + 8 * k));
      for (int32_t p = 0; p < P; ++p) acc[p][c] = _mm_add_epi32(acc[p][c], _mm_madd_epi16(blocks[p].v[k], wv));
    }
  for (int32_t p = 0; p < P; ++p) sums[p] = laneSums4(acc[p][0], acc[p][1], acc[p][2], acc[p][3]);
}

template <int32_t CIN>
void stride2Rows(const QuantConvolutionJob& j, Layer& layer, uint8_t* blocks) {
  // V vectors of eight cover the window; the rest of the block meets zero
  // weights only.
  constexpr int32_t B = stride2BlockBytes(CIN), V = (9 * CIN + 7) / 8;
  const int32_t cout = j.outputChannels, outW = j.outputWidth;
  // The weight rows (B bytes each) widened to 16 bits once per run.
  std::vector<int16_t> wide(static_cast<size_t>(cout) * B);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = j.weights16[i];
  for (int32_t a = layer.claimRow(); a < j.outputHeight; a = layer.claimRow()) {
    const int64_t E = 2 * static_cast<int64_t>(a) - j.padY;
    gatherStride2Blocks<CIN>(j, blocks, quantRowSource(j, E), quantRowSource(j, E + 1), quantRowSource(j, E + 2),
                             j.zeroCodes);
    int32_t i = 0;
    for (; i + 1 < outW; i += 2) {
      const uint8_t* ba = blocks + static_cast<int64_t>(i) * B;
      const WideBlock<V> pair[2] = {widenBlock<V>(ba), widenBlock<V>(ba + B)};
      uint8_t* da = outputPixel(j, a, i);
      uint8_t* db = outputPixel(j, a, i + 1);
      for (int32_t o = 0; o < cout; o += 4) {
        __m128i sums[2];
        groupOfFour<B, V, 2>(pair, wide.data() + static_cast<size_t>(o) * B, sums);
        storeGroupF(j, da, o, sums[0]);
        storeGroupF(j, db, o, sums[1]);
      }
    }
    if (i < outW) {
      const WideBlock<V> single[1] = {widenBlock<V>(blocks + static_cast<int64_t>(i) * B)};
      uint8_t* da = outputPixel(j, a, i);
      for (int32_t o = 0; o < cout; o += 4) {
        __m128i sums[1];
        groupOfFour<B, V, 1>(single, wide.data() + static_cast<size_t>(o) * B, sums);
        storeGroupF(j, da, o, sums[0]);
      }
    }
  }
}

}  // namespace tessel::quant128s2

namespace tessel {

void runQuantStride2Rows128(const QuantConvolutionJob& job, Layer& layer, uint8_t* blocks) {
  if (job.inputChannels == 3)
    quant128s2::stride2Rows<3>(job, layer, blocks);
  else
    quant128s2::stride2Rows<6>(job, layer, blocks);
}

}  // namespace tessel
