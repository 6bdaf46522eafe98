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

namespace {

// The fifteen members: volume x output channels.
#define TESSEL_QUANT_DIRECT_OUTPUTS(V)                                        \
  switch (outputs) {                                                          \
    case 16: return quant128::directRows128<V, 16>(job, layer, workerIndex); \
    case 32: return quant128::directRows128<V, 32>(job, layer, workerIndex); \
    default: return quant128::directRows128<V, 0>(job, layer, workerIndex);  \
  }

}  // namespace

void runQuantDirectRows128(const QuantConvolutionJob& job, int32_t volume, int32_t outputs, Layer& layer,
                           int32_t workerIndex) {
  switch (volume) {
    case 144: TESSEL_QUANT_DIRECT_OUTPUTS(144)
    case 288: TESSEL_QUANT_DIRECT_OUTPUTS(288)
    case 576: TESSEL_QUANT_DIRECT_OUTPUTS(576)
    case 1152: TESSEL_QUANT_DIRECT_OUTPUTS(1152)
    default: TESSEL_QUANT_DIRECT_OUTPUTS(0)
  }
}

#undef TESSEL_QUANT_DIRECT_OUTPUTS

}  // namespace tessel
