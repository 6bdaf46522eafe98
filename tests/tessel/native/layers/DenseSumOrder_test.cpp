// The fully connected sums written out in the order each layout adds them
// and compared bit for bit with the layer, for input counts around the
// vector widths:
// - rows without packing: from the row's start within its 16-byte group,
//   the leading products in scalar form, the bias, then 8-value blocks
//   into four lanes, reduced (l0 + l1) + (l2 + l3), and the rest in groups
//   of 4, 2 and 1;
// - 4-wide packing: one four-lane sum per output over the chunks, reduced
//   (l0 + l2) + (l1 + l3), then the bias;
// - 8-wide packing (the 256-bit class): per lane the first block's product,
//   each later block by a fused multiply-add in block order, reduced
//   ((l4 + l5) + (l6 + l7)) + ((l0 + l1) + (l2 + l3)), then the bias.
// Row counts 1, 4 and 5 give every start phase and the odd last row.
// Counts whose plain rows hold two 8-value blocks or more are left to the
// tolerance test (the order within a block's two products is not fixed).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "LayerTestSupport.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/layers/Dense.h"

using namespace tessel;

// Named: the area's test files are compiled in batches.
namespace densesums {

using V = std::vector<float>;

V spread(size_t n, uint32_t seed) { return layertest::randomFloats(n, seed, -2.0f, 2.0f); }

float reluBelowZero(float v, bool relu) { return relu && v < 0 ? 0.0f : v; }
float reluAsMaximum(float v, bool relu) { return relu ? (v > 0 ? v : 0.0f) : v; }

// start + x . w over n values, the unpacked row's order.
float plainDot(float start, const float* w, const float* x, int64_t n) {
  float sum = start;
  int64_t i = 0;
  if (n >= 8) {
    float lane[4] = {0, 0, 0, 0};
    for (; i + 8 <= n; i += 8)
      for (int64_t half = 0; half < 8; half += 4)
        for (int l = 0; l < 4; ++l) lane[l] = lane[l] + x[i + half + l] * w[i + half + l];
    sum = sum + ((lane[0] + lane[1]) + (lane[2] + lane[3]));
  }
  for (int64_t group : {4, 2, 1}) {
    if (n - i < group) continue;
    float part = x[i] * w[i];
    for (int64_t k = 1; k < group; ++k) part = part + x[i + k] * w[i + k];
    sum = sum + part;
    i += group;
  }
  return sum;
}

float unpackedOutput(const float* x, const float* w, float bias, int64_t row, int64_t inputs, bool relu) {
  const int64_t phase = (row * inputs) % 4;
  if (phase == 0) return reluBelowZero(plainDot(bias, w, x, inputs), relu);
  const int64_t lead = 4 - phase, head = std::min(lead, inputs);
  float start = x[0] * w[0];
  if (head >= 2) start = x[1] * w[1] + start;
  if (head >= 3) start = start + x[2] * w[2];
  start = start + bias;
  return reluBelowZero(plainDot(start, w + lead, x + lead, std::max<int64_t>(inputs - lead, 0)), relu);
}

float packedFourOutput(const float* x, const float* w, float bias, int64_t inputs, bool relu) {
  float lane[4] = {0, 0, 0, 0};
  for (int64_t c = 0; c < inputs; c += 4)
    for (int l = 0; l < 4; ++l) lane[l] = lane[l] + x[c + l] * w[c + l];
  return reluAsMaximum(((lane[0] + lane[2]) + (lane[1] + lane[3])) + bias, relu);
}

float packedEightOutput(const float* x, const float* w, float bias, int64_t inputs, bool relu) {
  float lane[8];
  for (int l = 0; l < 8; ++l) lane[l] = x[l] * w[l];
  for (int64_t b = 8; b < inputs; b += 8)
    for (int l = 0; l < 8; ++l) lane[l] = std::fma(x[b + l], w[b + l], lane[l]);
  const float sum = ((lane[4] + lane[5]) + (lane[6] + lane[7])) + ((lane[0] + lane[1]) + (lane[2] + lane[3]));
  return reluAsMaximum(sum + bias, relu);
}

}  // namespace densesums

TEST(Dense, EachLayoutAddsInItsOwnOrderAroundTheVectorWidths) {
  using namespace densesums;
  struct Case {
    int64_t units, inputs;
  };
  const Case cases[] = {
      {3, 1},  {5, 7},  {3, 8},   {5, 9},   {3, 15},               // unpacked: every start phase
      {4, 8},  {4, 12}, {12, 16}, {4, 20},  {12, 4},               // 4 wide in the plain class
      {8, 8},  {8, 16}, {16, 24}, {8, 40},  {16, 8},  {12, 24},    // 8 wide where AVX, else 4 wide
  };
  for (const Case& c : cases)
    for (bool avx : {false, true}) {
      if (avx && !cpuHasAvx()) continue;
      const bool pack8 = avx && c.units % 8 == 0 && c.inputs % 8 == 0;
      const bool pack4 = !pack8 && c.units % 4 == 0 && c.inputs % 4 == 0;
      for (int64_t rows : {1, 4, 5})
        for (bool relu : {false, true}) {
          SCOPED_TRACE(testing::Message() << c.units << "x" << c.inputs << " rows " << rows << " avx " << avx
                                          << " relu " << relu);
          const V w = spread(static_cast<size_t>(c.units * c.inputs), 21);
          const V b = spread(static_cast<size_t>(c.units), 22);
          const V x = spread(static_cast<size_t>(rows * c.inputs), 23);
          Ref<Layer> layer(Dense::createAs(avx, layertest::tensorOf<float>({c.units, c.inputs}, w).get(),
                                           layertest::tensorOf<float>({c.units}, b).get(), relu ? 1 : 0));
          const V got =
              layertest::valuesOf<float>(*layer->run(layertest::tensorOf<float>({rows, c.inputs}, x), nullptr));
          V want;
          for (int64_t r = 0; r < rows; ++r)
            for (int64_t k = 0; k < c.units; ++k) {
              const float* xr = x.data() + r * c.inputs;
              const float* wk = w.data() + k * c.inputs;
              const float bk = b[static_cast<size_t>(k)];
              want.push_back(pack8   ? packedEightOutput(xr, wk, bk, c.inputs, relu)
                             : pack4 ? packedFourOutput(xr, wk, bk, c.inputs, relu)
                                     : unpackedOutput(xr, wk, bk, r, c.inputs, relu));
            }
          EXPECT_TRUE(layertest::sameBits(got, want));
        }
    }
}
