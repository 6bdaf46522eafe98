// The 256-bit steps the deconvolution and one-output members share.  Include
// only after `#pragma GCC target("avx,fma")` (inside the target switch), and
// only from files compiled that way, so these inline functions are never
// emitted for plain x86-64.  It includes nothing: the including file has
// included <immintrin.h>, <cstdint>, ConvFloatRows.h and Layer.h before the
// switch (their inline code stays plain x86-64).
#pragma once

namespace tessel::memberSteps256 {

// The lane trees ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)) of four
// accumulators, accumulator i's in lane i: two horizontal additions group
// the lanes exactly as the scalar tree does.
inline __m128 laneTrees(__m256 a0, __m256 a1, __m256 a2, __m256 a3) {
  const __m256 v = _mm256_hadd_ps(_mm256_hadd_ps(a0, a1), _mm256_hadd_ps(a2, a3));
  return _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
}

// The sums of neighbouring lanes, as `_mm256_hadd_ps(x, y)` gives them
// (x0 + x1, x2 + x3, y0 + y1, y2 + y3 in each half), from two shuffles and
// one addition: the horizontal addition measured slower on Zen 4.
inline __m256 pairSums(__m256 x, __m256 y) {
  return _mm256_add_ps(_mm256_shuffle_ps(x, y, 0x88), _mm256_shuffle_ps(x, y, 0xDD));
}

// The lane trees of eight accumulators, accumulator i's in lane i: the
// pair sums of `laneTrees` for each four, then the two halves' sums of all
// eight in one addition.
inline __m256 laneTreesEight(const __m256 (&a)[8]) {
  const __m256 low = pairSums(pairSums(a[0], a[1]), pairSums(a[2], a[3]));
  const __m256 high = pairSums(pairSums(a[4], a[5]), pairSums(a[6], a[7]));
  return _mm256_add_ps(_mm256_permute2f128_ps(low, high, 0x20), _mm256_permute2f128_ps(low, high, 0x31));
}

// Claims output rows of `layer` for `rows.row(y)` until none is left.
template <class Rows>
void claimRows(Rows& rows, const FloatConvolutionJob& job, Layer& layer) {
  for (;;) {
    const int32_t y = layer.claimRow();
    if (y >= job.outputHeight) return;
    rows.row(y);
  }
}

}  // namespace tessel::memberSteps256
