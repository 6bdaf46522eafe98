// The 256-bit steps the deconvolution and one-output members share.  Include
// only after `#pragma GCC target("avx,fma")` (inside the target switch), and
// only from files compiled that way, so these inline functions are never
// emitted for plain x86-64.  It includes nothing: the including file has
// included <immintrin.h>, <cstdint>, ConvFloatRows.h, ConvPairSums.h and
// Layer.h before the switch (their inline code stays plain x86-64).
#pragma once

namespace tessel::memberSteps256 {

// The lane trees ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)) of four
// accumulators, accumulator i's in lane i: two steps of pair sums group
// the lanes exactly as the scalar tree does.
inline __m128 laneTrees(__m256 a0, __m256 a1, __m256 a2, __m256 a3) {
  const __m256 v = pairSums256(pairSums256(a0, a1), pairSums256(a2, a3));
  return _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
}

// The lane trees of eight accumulators, accumulator i's in lane i: the
// pair sums of `laneTrees` for each four, then the two halves' sums of all
// eight in one addition.
inline __m256 laneTreesEight(const __m256 (&a)[8]) {
  const __m256 low = pairSums256(pairSums256(a[0], a[1]), pairSums256(a[2], a[3]));
  const __m256 high = pairSums256(pairSums256(a[4], a[5]), pairSums256(a[6], a[7]));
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
