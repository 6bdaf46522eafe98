// The row functions of the fully connected layer.  The 128-bit steps use
// SSE, which every x86-64 processor has; the 256-bit pairs go through
// denseAvxKernel.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "tessel/native/conv/DenseAvxKernel.h"
#include "tessel/native/layers/Activation.h"
#include "tessel/native/layers/Dense.h"

namespace tessel {

namespace {

// Tests for below zero, not for above, so a NaN passes through unchanged.
inline float reluBelowZero(float v, int32_t kind) { return kind == ActivationRelu && v < 0.0f ? 0.0f : v; }

// start + sum of x[i] w[i] for i < n: blocks of 8 into one 4-lane sum,
// reduced (l0 + l1) + (l2 + l3); then the rest in groups of 4, 2 and 1,
// each summed in scalar form; then ReLU under kind 1.
inline float dotActivate(float start, const float* w, const float* x, int64_t n, int32_t kind) {
  float sum = start;
  int64_t i = 0;
  // A length of 15 runs one block of 8 here, then a group of 4, one of 2 and one of 1.
  if (n >= 8) {
    __m128 acc = _mm_setzero_ps();
    for (; i + 8 <= n; i += 8) {
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(w + i)));
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(x + i + 4), _mm_loadu_ps(w + i + 4)));
    }
    alignas(16) float l[4];
    _mm_store_ps(l, acc);
    sum += (l[0] + l[1]) + (l[2] + l[3]);
  }
  // The four products are added to each other before they join the sum; since float addition
  // depends on order, regrouping can change the last bits.
  if (n - i >= 4) {
    sum += x[i] * w[i] + x[i + 1] * w[i + 1] + x[i + 2] * w[i + 2] + x[i + 3] * w[i + 3];
    i += 4;
  }
  if (n - i >= 2) {
    sum += x[i] * w[i] + x[i + 1] * w[i + 1];
    i += 2;
  }
  if (n - i >= 1) sum += x[i] * w[i];
  return reluBelowZero(sum, kind);
}

// Lanes summed as (l0 + l2) + (l1 + l3).
inline float transposedSum(__m128 a) {
  alignas(16) float l[4];
  _mm_store_ps(l, a);
  // This pairing differs from the one in dotActivate, so swapping one for the other can change the
  // rounding of results.
  return (l[0] + l[2]) + (l[1] + l[3]);
}

}  // namespace

// Workers claim items until the numbers reach itemCount_. Each item's rows go through the linear
// or ReLU step and are then finished by the same worker, while no other worker writes to them.
template <bool Avx>
void DenseLayer<Avx>::runRows(int32_t workerIndex) {
  for (int32_t item = claimRow(); item < itemCount_; item = claimRow()) {
    if (Avx && pack8_) {
      const int32_t row = item * 2;
      // The last item of an odd row count has no second row: with 5 rows, item 2 starts at row 4
      // and runs alone.
      const int32_t count = row + 1 < rows_ ? 2 : 1;
      if (count == 2)
        runRowPair(row);
      else
        runRow(row);
      finishRows(row, count, workerIndex);
    } else {
      runRow(item);
      finishRows(item, 1, workerIndex);
    }
  }
}

// Computes two rows at once, four units per kernel call. units_ and inputs_ are passed as the
// distances, in floats, from the first row to the second in output and input.
template <bool Avx>
void DenseLayer<Avx>::runRowPair(int32_t row) {
  const int64_t units = units_, inputs = inputs_;
  const float* x = inputData_ + row * inputs;
  float* y = outputData_ + row * units;
  // Soft-max and tanh run as linear here, because finishRows applies them once the row's sums are
  // complete.
  const int32_t kind = activation_ == ActivationRelu ? ActivationRelu : ActivationLinear;
  for (int64_t g = 0; g < units / 4; ++g)
    denseAvxKernel(y + 4 * g, units_, biasValues_ + 4 * g, packedBlocks_[static_cast<size_t>(g)], x, inputs_,
                   inputs_ / 8, kind);
}

// Computes one row by whichever layout the constructor chose: 8-wide blocks, 4-wide blocks, or
// padded rows with their shifted copies.
template <bool Avx>
void DenseLayer<Avx>::runRow(int32_t row) {
  const int64_t units = units_, inputs = inputs_;
  const float* x = inputData_ + row * inputs;
  float* y = outputData_ + row * units;
  const int32_t kind = activation_ == ActivationRelu ? ActivationRelu : ActivationLinear;
  if (Avx && pack8_) {
    for (int64_t g = 0; g < units / 4; ++g)
      denseAvxKernelOneRow(y + 4 * g, biasValues_ + 4 * g, packedBlocks_[static_cast<size_t>(g)], x, inputs_ / 8,
                           kind);
    return;
  }
  if (pack4_) {
    // The chunks left over from groups of four go first: 7 chunks run 0, 1, 2 singly and then 3 to
    // 6 together. The order of additions is still 0 to 6.
    const int64_t chunks = chunkCount_, head = chunks % 4;
    for (int64_t g = 0; g < units / 4; ++g) {
      const float* block = packedBlocks_[static_cast<size_t>(g)];
      __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
      auto step = [&](int64_t c) {
        const __m128 xv = _mm_loadu_ps(x + c * 4);
        // A chunk holds 16 floats, four weights for each of the four units.
        const float* w = block + c * 16;
        a0 = _mm_add_ps(a0, _mm_mul_ps(xv, _mm_loadu_ps(w)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(xv, _mm_loadu_ps(w + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(xv, _mm_loadu_ps(w + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(xv, _mm_loadu_ps(w + 12)));
      };
      int64_t c = 0;
      for (; c < head; ++c) step(c);
      for (; c < chunks; c += 4) step(c), step(c + 1), step(c + 2), step(c + 3);
      const float* b = biasValues_ + 4 * g;
      const float s[4] = {transposedSum(a0) + b[0], transposedSum(a1) + b[1], transposedSum(a2) + b[2],
                          transposedSum(a3) + b[3]};
      for (int j = 0; j < 4; ++j) y[4 * g + j] = kind == ActivationRelu ? (s[j] > 0.0f ? s[j] : 0.0f) : s[j];
    }
    return;
  }
  const int64_t padded = paddedInputs_;
  // Gives the row's start within a group of four floats, counted from the start of the input data.
  // It is 0 for every row when inputs is a multiple of 4, which is why the shifted copies, empty
  // in that case, are not reached.
  const int64_t a = (static_cast<int64_t>(row) * inputs) % 4;
  if (a == 0) {
    for (int64_t k = 0; k < units; ++k)
      y[k] = dotActivate(biasValues_[k], weightValues_ + k * padded, x, inputs, kind);
    return;
  }
  // The row starts a floats into a 16-byte group: the first 4 - a products
  // in scalar form, the rest against the copy shifted by 4 - a.
  const int64_t lead = 4 - a, head = std::min(lead, inputs);
  const float* shifted = shiftedCopies_[static_cast<size_t>(lead - 1)];
  for (int64_t k = 0; k < units; ++k) {
    const float* w = weightValues_ + k * padded;
    float start = x[0] * w[0];
    if (head >= 2) start = x[1] * w[1] + start;
    if (head >= 3) start = start + x[2] * w[2];
    start = start + biasValues_[k];
    y[k] = dotActivate(start, shifted + k * padded, x + lead, std::max<int64_t>(inputs - lead, 0), kind);
  }
}

// Applies the activations left out of the kernels; linear and ReLU rows are already final.
// workerIndex selects the scratch row, so it must be the index of the calling worker.
template <bool Avx>
void DenseLayer<Avx>::finishRows(int32_t row, int32_t count, int32_t workerIndex) {
  const int64_t units = units_;
  if (activation_ == ActivationSoftmax) {
    float* scratch = softmaxRows_[static_cast<size_t>(workerIndex)].data();
    // Soft-max works over one row at a time, so a pair may not be handed over as one long row.
    for (int32_t r = row; r < row + count; ++r) {
      float* y = outputData_ + r * units;
      softmaxItem(y, y, static_cast<uint64_t>(units), scratch);
    }
  } else if (activation_ == ActivationTanh) {
    float* y = outputData_ + row * units;
    // Tanh treats each value alone, so adjacent rows can be run through as one stretch.
    for (int64_t i = 0; i < units * count; ++i) y[i] = std::tanh(y[i]);
  }
}

// The class itself is instantiated with the rest of the layer.
#define DENSE_ROW_MEMBERS(A)                                   \
  template void DenseLayer<A>::runRows(int32_t);               \
  template void DenseLayer<A>::runRow(int32_t);                \
  template void DenseLayer<A>::runRowPair(int32_t);            \
  template void DenseLayer<A>::finishRows(int32_t, int32_t, int32_t);
DENSE_ROW_MEMBERS(false)
DENSE_ROW_MEMBERS(true)
#undef DENSE_ROW_MEMBERS

}  // namespace tessel
