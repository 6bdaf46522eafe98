// The 128-bit tile step (four lanes).  This file alone is compiled for
// SSE4.1; it is called only on processors that have it.
#include <immintrin.h>

#include "tessel/native/conv/ConvPairSums.h"
#include "tessel/native/conv/WinogradTileBody.h"

namespace tessel {

namespace {

struct Vec4 {
  static constexpr int32_t width = 4;
  __m128 v;

  static Vec4 load(const float* p) { return {_mm_loadu_ps(p)}; }
  void store(float* p) const { _mm_storeu_ps(p, v); }
  static Vec4 zero() { return {_mm_setzero_ps()}; }
  friend Vec4 operator+(Vec4 a, Vec4 b) { return {_mm_add_ps(a.v, b.v)}; }
  friend Vec4 operator-(Vec4 a, Vec4 b) { return {_mm_sub_ps(a.v, b.v)}; }
  friend Vec4 operator*(Vec4 a, float c) { return {_mm_mul_ps(a.v, _mm_set1_ps(c))}; }
  static Vec4 mulAdd(Vec4 acc, Vec4 a, Vec4 b) { return {_mm_add_ps(acc.v, _mm_mul_ps(a.v, b.v))}; }
  // maxps gives its second operand when either is NaN.
  static Vec4 max0(Vec4 a) { return {_mm_max_ps(a.v, _mm_setzero_ps())}; }
  static Vec4 sumLanes(const Vec4* a) {
    return {pairSums128(pairSums128(a[0].v, a[1].v), pairSums128(a[2].v, a[3].v))};
  }
};

}  // namespace

void winogradTileSse41(const WinogradTileJob& job, const WinogradTileSet& tiles, float* products) {
  winogradTileBody<Vec4>(job, tiles, products);
}

}  // namespace tessel
