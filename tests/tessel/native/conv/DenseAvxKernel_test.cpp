/*
 * Checks the AVX dense kernels bit for bit against a scalar model that does the same operations in
 * the same order. Random inputs, weights and fixed biases go through the two-row and the one-row
 * kernel, and the model predicts every output. Buffers prefilled with a marker value show writes
 * between the rows. A second test pins the results of activation 4. Both tests skip themselves
 * where cpuHasAvx() is false.
 */
#include "tessel/native/conv/DenseAvxKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tessel/native/core/ProcessorFeatures.h"

using namespace tessel;

namespace {

// The stated order for one row and output: each lane takes block 0's
// product, then blocks 1, 2, ... by fused multiply-add; the lanes reduce
// as ((l4 + l5) + (l6 + l7)) + ((l0 + l1) + (l2 + l3)); then the bias.
float blockOrderModel(const float* x, const float* pack, int32_t j, int32_t blocks, float bias) {
  float lane[8];
  for (int l = 0; l < 8; ++l) lane[l] = x[l] * pack[j * 8 + l];
  // A block of the pack holds 32 floats, eight lanes for each of four outputs: b = 1, j = 2, l = 3
  // pairs x[11] with pack[51]. std::fma rounds once; a separate multiply and add could differ in
  // the last bit.
  for (int32_t b = 1; b < blocks; ++b)
    for (int l = 0; l < 8; ++l) lane[l] = std::fma(x[b * 8 + l], pack[b * 32 + j * 8 + l], lane[l]);
  const float sum = ((lane[4] + lane[5]) + (lane[6] + lane[7])) + ((lane[0] + lane[1]) + (lane[2] + lane[3]));
  return sum + bias;
}

// Comparing bits tells 0.0 from -0.0, which == treats as equal.
uint32_t bitsOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

}  // namespace

TEST(DenseAvxKernel, AccumulatesEveryBlockOnceInBlockOrder) {
  if (!cpuHasAvx()) GTEST_SKIP() << "no AVX and FMA here";
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  for (int32_t blocks : {1, 2, 3, 4, 5, 8, 12}) {
    for (int32_t activation : {0, 1}) {
      // Both strides exceed the data of a row, so a kernel that ignored them would read or write
      // the second row in the wrong place.
      const int32_t inputStride = blocks * 8 + 3, outputStride = 6;
      std::vector<float> input(static_cast<size_t>(inputStride) * 2), pack(static_cast<size_t>(blocks) * 32);
      for (float& v : input) v = value(rng);
      for (float& v : pack) v = value(rng);
      const float bias[4] = {0.5f, -0.25f, 2.0f, -8.0f};
      std::vector<float> two(static_cast<size_t>(outputStride) + 4, 99.0f), one(4, 99.0f);
      denseAvxKernel(two.data(), outputStride, bias, pack.data(), input.data(), inputStride, blocks, activation);
      denseAvxKernelOneRow(one.data(), bias, pack.data(), input.data(), blocks, activation);
      for (int32_t r = 0; r < 2; ++r)
        for (int32_t j = 0; j < 4; ++j) {
          float want = blockOrderModel(input.data() + r * inputStride, pack.data(), j, blocks, bias[j]);
          // The negated test also turns -0.0 into 0.0, which matters when bits are compared.
          if (activation == 1 && !(want > 0)) want = 0.0f;
          const float got = two[static_cast<size_t>(r * outputStride + j)];
          EXPECT_EQ(bitsOf(got), bitsOf(want)) << "blocks " << blocks << " row " << r << " output " << j;
          if (r == 0) { EXPECT_EQ(bitsOf(one[static_cast<size_t>(j)]), bitsOf(want)); }
        }
      // Only the two rows of four are written.
      EXPECT_EQ(two[4], 99.0f);
      EXPECT_EQ(two[5], 99.0f);
    }
  }
}

TEST(DenseAvxKernel, LogitsToAlphaStaysFloat) {
  if (!cpuHasAvx()) GTEST_SKIP() << "no AVX and FMA here";
  std::vector<float> input(16, 0.0f), pack(32, 0.0f), out(8, -1.0f);
  // Input and weights are zero, so the bias alone reaches the activation, (x + 2.5) * 51 clamped
  // to 0 to 255: -3 gives 0, 0 gives 127.5, 1 gives 178.5, and 3 gives 280.5, cut to 255.
  const float bias[4] = {-3.0f, 0.0f, 1.0f, 3.0f};
  denseAvxKernel(out.data(), 4, bias, pack.data(), input.data(), 8, 1, 4);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 127.5f, 178.5f, 255.0f, 0.0f, 127.5f, 178.5f, 255.0f}));
}
