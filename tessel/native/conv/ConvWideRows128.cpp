// The wide direct member of the 128-bit form: four output channels a
// vector, the lane chains of its packed steps (from zero, each product
// rounded, then added), the tree (l0 + l2) + (l1 + l3), + bias and the
// packed steps' own activation code.  SSE2 only (the x86-64 baseline).  The
// row copies hold each input value four times, so an input value in every
// lane is one aligned load.
#include <emmintrin.h>
#include <xmmintrin.h>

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

namespace tessel::wide128 {
namespace {

struct Isa {
  using V = __m128;
  static constexpr int lanes = 4;
  static constexpr int width = 4;
  static constexpr int replicas = 4;

  static V input(const float* p) { return _mm_load_ps(p); }
  static V weights(const float* p) { return _mm_loadu_ps(p); }
  static V start() { return _mm_setzero_ps(); }
  static V next(V acc, V w, V x) { return _mm_add_ps(acc, _mm_mul_ps(x, w)); }
  static V finish(V acc, bool) { return acc; }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V tree(const V* l) { return _mm_add_ps(_mm_add_ps(l[0], l[2]), _mm_add_ps(l[1], l[3])); }

  template <class Out>
  static void store(Out* dst, V sum, const float* bias, int32_t, bool, int32_t code) {
    convsteps::storeFour(dst, _mm_add_ps(sum, _mm_loadu_ps(bias)), code, convsteps::FourSums::Packed4);
  }
};

#include "tessel/native/conv/ConvWideRowsImpl.h"

}  // namespace
}  // namespace tessel::wide128

namespace tessel {

void runWideRows128(const FloatConvolutionJob& job, const float* packs, ConvRowKernel kernel, Layer& layer) {
  wide128::runWideRows(job, packs, kernel, layer);
}

}  // namespace tessel
