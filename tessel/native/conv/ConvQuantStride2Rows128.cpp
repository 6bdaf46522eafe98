// The stride-2 8-bit rows of the 128-bit form (Conv2D, and Conv2DAvx on a
// processor without AVX2): SSE2 only, the x86-64 baseline.  Each output
// row is gathered once (one block per column), then the columns go in
// pairs that share every weight load, four output channels at a time,
// through requantisation F.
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

template <int32_t CIN>
void stride2Rows(const QuantConvolutionJob& j, Layer& layer, uint8_t* blocks) {
  constexpr int32_t B = stride2BlockBytes(CIN);
  const int32_t cout = j.outputChannels, outW = j.outputWidth;
  for (int32_t a = layer.claimRow(); a < j.outputHeight; a = layer.claimRow()) {
    const int64_t E = 2 * static_cast<int64_t>(a) - j.padY;
    gatherStride2Blocks<CIN>(j, blocks, quantRowSource(j, E), quantRowSource(j, E + 1), quantRowSource(j, E + 2),
                             j.zeroCodes);
    int32_t i = 0;
    for (; i + 1 < outW; i += 2) {
      const uint8_t* ba = blocks + static_cast<int64_t>(i) * B;
      uint8_t* da = outputPixel(j, a, i);
      uint8_t* db = outputPixel(j, a, i + 1);
      for (int32_t o = 0; o < cout; o += 4) {
        __m128i sa, sb;
        groupSumsPair(ba, ba + B, j.weights16 + static_cast<int64_t>(o) * B, B, B, sa, sb);
        storeGroupF(j, da, o, sa);
        storeGroupF(j, db, o, sb);
      }
    }
    if (i < outW) {
      const uint8_t* ba = blocks + static_cast<int64_t>(i) * B;
      uint8_t* da = outputPixel(j, a, i);
      for (int32_t o = 0; o < cout; o += 4)
        storeGroupF(j, da, o, groupSums(ba, j.weights16 + static_cast<int64_t>(o) * B, B, B));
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
