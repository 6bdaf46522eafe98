// The 128-bit form's wide direct member on 256-bit registers, for
// processors with AVX: the same four lane chains per output channel (from
// zero, each product rounded, then added; the tree (l0 + l2) + (l1 + l3),
// + bias and the packed steps' own activation code), eight output
// channels a vector instead of four.  No fused multiply-add is used (the
// file switches on AVX alone and the library compiles without
// contraction), so every channel's operations are those of the SSE2
// member and the bytes are the same.  One broadcast from the row copies
// gives an input value in every lane, so the copies hold each value once.
// Everything after the target switch uses AVX; the caller checks the
// processor first.  The headers are included before the switch.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "tessel/native/conv/ConvActivation.h"
#include "tessel/native/conv/ConvFourSums.h"
#include "tessel/native/conv/ConvInputRows.h"
#include "tessel/native/conv/ConvPairRule.h"
#include "tessel/native/conv/ConvWideRows.h"
#include "tessel/native/graph/Layer.h"

#pragma GCC push_options
#pragma GCC target("avx")

namespace tessel::wide128vex {
namespace {

#include "tessel/native/conv/ConvEightSums256.h"

struct Isa {
  using V = __m256;
  static constexpr int lanes = 4;
  static constexpr int width = 8;
  static constexpr int replicas = 1;

  static V input(const float* p) { return _mm256_broadcast_ss(p); }
  static V weights(const float* p) { return _mm256_loadu_ps(p); }
  static V start() { return _mm256_setzero_ps(); }
  static V next(V acc, V w, V x) { return _mm256_add_ps(acc, _mm256_mul_ps(x, w)); }
  static V finish(V acc, bool) { return acc; }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V tree(const V* l) { return _mm256_add_ps(_mm256_add_ps(l[0], l[2]), _mm256_add_ps(l[1], l[3])); }

  template <class Out>
  static void store(Out* dst, V sum, const float* bias, int32_t channels, bool, int32_t code) {
    storeEightSums(dst, withBias(sum, loadChannelBias(bias, channels), false), channels, code,
                   convsteps::FourSums::Packed4);
  }
  static V withBias(V sum, V b, bool) { return _mm256_add_ps(sum, b); }
  static void storeActivated(float* dst, V v) { _mm256_storeu_ps(dst, v); }
};

#include "tessel/native/conv/ConvWideRowsImpl.h"

}  // namespace
}  // namespace tessel::wide128vex

#pragma GCC pop_options

namespace tessel {

void runWideRows128Vex(const FloatConvolutionJob& job, const float* packs, ConvRowKernel kernel, Layer& layer) {
  wide128vex::runWideRows(job, packs, kernel, layer);
}

}  // namespace tessel
