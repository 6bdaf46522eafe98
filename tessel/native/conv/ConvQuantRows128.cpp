// The 8-bit rows of the 128-bit form (Conv2D): the pointwise members, the
// float-output pointwise member (both forms) and the fifteen direct
// members.  SSE2 only, the x86-64 baseline: no run-time check is needed.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tessel/native/conv/ConvQuantRows.h"
#include "tessel/native/conv/ConvQuantSteps.h"
#include "tessel/native/graph/Layer.h"

namespace tessel::quant128 {
#include "tessel/native/conv/ConvQuantRowsImpl.h"
}  // namespace tessel::quant128

namespace tessel {

void runQuantPointwiseRows128(const QuantConvolutionJob& job, int32_t size, Layer& layer) {
  using namespace quant128;
  switch (size) {
    case 16: return pointwiseRows128<16>(job, layer);
    case 32: return pointwiseRows128<32>(job, layer);
    case 48: return pointwiseRows128<48>(job, layer);
    case 64: return pointwiseRows128<64>(job, layer);
    case 128: return pointwiseRows128<128>(job, layer);
    case 256: return pointwiseRows128<256>(job, layer);
    default: return pointwiseRows128<0>(job, layer);
  }
}

void runQuantPointwiseRowsToF32(const QuantConvolutionJob& job, Layer& layer) {
  quant128::pointwiseRowsToF32(job, layer);
}

void runQuantDirectRows128(const QuantConvolutionJob& job, int32_t volume, int32_t outputs, Layer& layer,
                           int32_t workerIndex) {
  quant128::withDirectMember(volume, outputs, [&]<int32_t V, int32_t COUT>() {
    quant128::directRows128<V, COUT>(job, layer, workerIndex);
  });
}

}  // namespace tessel
