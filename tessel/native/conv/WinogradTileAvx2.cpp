// The 256-bit tile step (eight lanes, fused multiply-adds in the products).
// This file alone is compiled for AVX2 and FMA; it is called only on
// processors that have them.
#include <immintrin.h>

#include "tessel/native/conv/ConvPairSums.h"
#include "tessel/native/conv/WinogradTileBody.h"

namespace tessel {

namespace {

struct Vec8 {
  static constexpr int32_t width = 8;
  __m256 v;

  static Vec8 load(const float* p) { return {_mm256_loadu_ps(p)}; }
  void store(float* p) const { _mm256_storeu_ps(p, v); }
  static Vec8 zero() { return {_mm256_setzero_ps()}; }
  friend Vec8 operator+(Vec8 a, Vec8 b) { return {_mm256_add_ps(a.v, b.v)}; }
  friend Vec8 operator-(Vec8 a, Vec8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
  friend Vec8 operator*(Vec8 a, float c) { return {_mm256_mul_ps(a.v, _mm256_set1_ps(c))}; }
  static Vec8 mulAdd(Vec8 acc, Vec8 a, Vec8 b) { return {_mm256_fmadd_ps(a.v, b.v, acc.v)}; }
  // maxps gives its second operand when either is NaN.
  static Vec8 max0(Vec8 a) { return {_mm256_max_ps(a.v, _mm256_setzero_ps())}; }
  // The pair sums work within each 128-bit half: u0123 holds the
  // low-half sums of a0 .. a3 in its low half and their high-half sums in
  // its high half; the last add joins the halves.
  static Vec8 sumLanes(const Vec8* a) {
    const __m256 u0123 = pairSums256(pairSums256(a[0].v, a[1].v), pairSums256(a[2].v, a[3].v));
    const __m256 u4567 = pairSums256(pairSums256(a[4].v, a[5].v), pairSums256(a[6].v, a[7].v));
    return {_mm256_add_ps(_mm256_permute2f128_ps(u0123, u4567, 0x20), _mm256_permute2f128_ps(u0123, u4567, 0x31))};
  }
};

}  // namespace

void winogradTileAvx2(const WinogradTileJob& job, const WinogradTileSet& tiles, float* products) {
  winogradTileBody<Vec8>(job, tiles, products);
}

}  // namespace tessel
