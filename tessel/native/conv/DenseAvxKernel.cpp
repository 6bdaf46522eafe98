/*
 * Turns input rows and packed weight blocks into activated outputs, four per row, in three stages.
 * Each output has one 256-bit accumulator per row, seeded by block 0 and extended block by block;
 * reduceLanes folds it to one float, and finishRow adds the bias and activates. The two entry
 * points share the last two stages and differ in whether a weight load serves two input rows or
 * one. They keep no state between calls.
 */
#include "tessel/native/conv/DenseAvxKernel.h"

#include <immintrin.h>

#include "tessel/native/conv/ConvActivation.h"

namespace tessel {

namespace {

// Enables the instruction sets per function, so the intrinsics compile even when the file's own
// flags lack AVX. finishRow does not carry it and uses no 256-bit code.
#define DENSE_AVX_TARGET __attribute__((target("avx,fma")))

// The grouping of the additions is part of the result: float addition is not associative, so
// another order can change the last bits. The aligned store needs the alignas on `l`.
DENSE_AVX_TARGET inline float reduceLanes(__m256 a) {
  alignas(32) float l[8];
  _mm256_store_ps(l, a);
  return ((l[4] + l[5]) + (l[6] + l[7])) + ((l[0] + l[1]) + (l[2] + l[3]));
}

// Bias, then the activation, into four floats at `output`.
inline void finishRow(float* output, const float* sums, const float* bias, int32_t activation) {
  float v[4];
  for (int j = 0; j < 4; ++j) v[j] = sums[j] + bias[j];
  // This code goes value by value through activateValue, so that `output` receives four floats
  // here as with the other codes.
  if (activation == ActivationLogitsToAlpha) {
    for (int j = 0; j < 4; ++j) output[j] = activateValue(v[j], activation);
    return;
  }
  applyActivation(output, v, activation);
}

}  // namespace

DENSE_AVX_TARGET void denseAvxKernel(float* output, int32_t outputStride, const float* bias, const float* weights,
                                     const float* input, int32_t inputStride, int32_t blockCount,
                                     int32_t activation) {
  const float* x0 = input;
  const float* x1 = input + inputStride;
  // Block 0 is loaded before the loop and its plain products seed the accumulators, so blockCount
  // must be at least 1: even with 0, eight floats per row and 32 weights would be read.
  __m256 in0 = _mm256_loadu_ps(x0), in1 = _mm256_loadu_ps(x1);
  __m256 w0 = _mm256_loadu_ps(weights), w1 = _mm256_loadu_ps(weights + 8);
  __m256 w2 = _mm256_loadu_ps(weights + 16), w3 = _mm256_loadu_ps(weights + 24);
  __m256 a00 = _mm256_mul_ps(in0, w0), a01 = _mm256_mul_ps(in0, w1);
  __m256 a02 = _mm256_mul_ps(in0, w2), a03 = _mm256_mul_ps(in0, w3);
  __m256 a10 = _mm256_mul_ps(in1, w0), a11 = _mm256_mul_ps(in1, w1);
  __m256 a12 = _mm256_mul_ps(in1, w2), a13 = _mm256_mul_ps(in1, w3);
  for (int32_t b = 1; b < blockCount; ++b) {
    // Block 2, for example, starts at weight 64 and input 16 and covers inputs 16 to 23. The index
    // is widened before the multiplication so that large layers do not overflow 32 bits.
    const float* w = weights + static_cast<int64_t>(b) * 32;
    in0 = _mm256_loadu_ps(x0 + static_cast<int64_t>(b) * 8);
    in1 = _mm256_loadu_ps(x1 + static_cast<int64_t>(b) * 8);
    w0 = _mm256_loadu_ps(w), w1 = _mm256_loadu_ps(w + 8);
    w2 = _mm256_loadu_ps(w + 16), w3 = _mm256_loadu_ps(w + 24);
    a00 = _mm256_fmadd_ps(in0, w0, a00), a01 = _mm256_fmadd_ps(in0, w1, a01);
    a02 = _mm256_fmadd_ps(in0, w2, a02), a03 = _mm256_fmadd_ps(in0, w3, a03);
    a10 = _mm256_fmadd_ps(in1, w0, a10), a11 = _mm256_fmadd_ps(in1, w1, a11);
    a12 = _mm256_fmadd_ps(in1, w2, a12), a13 = _mm256_fmadd_ps(in1, w3, a13);
  }
  const float row0[4] = {reduceLanes(a00), reduceLanes(a01), reduceLanes(a02), reduceLanes(a03)};
  const float row1[4] = {reduceLanes(a10), reduceLanes(a11), reduceLanes(a12), reduceLanes(a13)};
  finishRow(output, row0, bias, activation);
  finishRow(output + outputStride, row1, bias, activation);
}

DENSE_AVX_TARGET void denseAvxKernelOneRow(float* output, const float* bias, const float* weights,
                                           const float* input, int32_t blockCount, int32_t activation) {
  // Follows the order of multiplications, additions and reduction of the two-row kernel. A change
  // to that order must be made in both, or the last row of an odd count would round differently
  // from its neighbours.
  __m256 in = _mm256_loadu_ps(input);
  __m256 a0 = _mm256_mul_ps(in, _mm256_loadu_ps(weights));
  __m256 a1 = _mm256_mul_ps(in, _mm256_loadu_ps(weights + 8));
  __m256 a2 = _mm256_mul_ps(in, _mm256_loadu_ps(weights + 16));
  __m256 a3 = _mm256_mul_ps(in, _mm256_loadu_ps(weights + 24));
  for (int32_t b = 1; b < blockCount; ++b) {
    const float* w = weights + static_cast<int64_t>(b) * 32;
    in = _mm256_loadu_ps(input + static_cast<int64_t>(b) * 8);
    a0 = _mm256_fmadd_ps(in, _mm256_loadu_ps(w), a0);
    a1 = _mm256_fmadd_ps(in, _mm256_loadu_ps(w + 8), a1);
    a2 = _mm256_fmadd_ps(in, _mm256_loadu_ps(w + 16), a2);
    a3 = _mm256_fmadd_ps(in, _mm256_loadu_ps(w + 24), a3);
  }
  const float row[4] = {reduceLanes(a0), reduceLanes(a1), reduceLanes(a2), reduceLanes(a3)};
  finishRow(output, row, bias, activation);
}

}  // namespace tessel
