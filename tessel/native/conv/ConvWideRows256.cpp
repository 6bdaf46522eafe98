// The wide direct member of the 256-bit form: eight output channels a
// vector, the lane chains of the packed steps (a product, then a fused
// multiply-add; a chain that runs past the window adds the product of two
// zeros, + 0), the lane tree ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 +
// l7)), + bias and the routine the pair rule gives the pixel.  Everything
// after the target switch uses AVX and FMA; the caller checks the
// processor first.  The headers are included before the switch.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "tessel/native/conv/ConvFourSums.h"
#include "tessel/native/conv/ConvInputRows.h"
#include "tessel/native/conv/ConvPairRule.h"
#include "tessel/native/conv/ConvWideRows.h"
#include "tessel/native/graph/Layer.h"

#pragma GCC push_options
#pragma GCC target("avx,fma")

namespace tessel::wide256 {
namespace {

#include "tessel/native/conv/ConvEightSums256.h"

struct Isa {
  using V = __m256;
  static constexpr int lanes = 8;
  static constexpr int width = 8;
  static constexpr int replicas = 1;

  static V input(const float* p) { return _mm256_broadcast_ss(p); }
  static V weights(const float* p) { return _mm256_loadu_ps(p); }
  // fma(w, x, -0) is the rounded product w x for every w and x (-0 added
  // changes no value and no sign), so a chain starts from -0.
  static V start() { return _mm256_set1_ps(-0.0f); }
  static V next(V acc, V w, V x) { return _mm256_fmadd_ps(w, x, acc); }
  static V finish(V acc, bool padded) { return padded ? _mm256_add_ps(acc, _mm256_setzero_ps()) : acc; }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V tree(const V* l) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(l[0], l[1]), _mm256_add_ps(l[2], l[3])),
                         _mm256_add_ps(_mm256_add_ps(l[4], l[5]), _mm256_add_ps(l[6], l[7])));
  }

  // A paired pixel: bias + sums through applyActivation; a single one:
  // sums + bias through the packed steps' code.
  template <class Out>
  static void store(Out* dst, V sum, const float* bias, int32_t channels, bool paired, int32_t code) {
    const V b = loadChannelBias(bias, channels);
    storeEightSums(dst, withBias(sum, b, paired), channels, code,
                   paired ? convsteps::FourSums::Applied : convsteps::FourSums::Packed8);
  }
  static V withBias(V sum, V b, bool paired) { return paired ? _mm256_add_ps(b, sum) : _mm256_add_ps(sum, b); }
  static void storeActivated(float* dst, V v) { _mm256_storeu_ps(dst, v); }
};

#include "tessel/native/conv/ConvWideRowsImpl.h"

}  // namespace
}  // namespace tessel::wide256

#pragma GCC pop_options

namespace tessel {

void runWideRows256(const FloatConvolutionJob& job, const float* packs, ConvRowKernel kernel, Layer& layer) {
  wide256::runWideRows(job, packs, kernel, layer);
}

}  // namespace tessel
