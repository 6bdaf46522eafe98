// The weight orders: a weight tensor whose values encode (o, y, x, i),
// re-laid for every order and checked against a separate transcription of
// each order as a position formula.
#include <gtest/gtest.h>

#include <functional>

#include "GpuConvTestSupport.h"

namespace gpuconvtest {
namespace {

using tessel::ConvWeightOrder;

// W[o][y][x][i] = ((o * 32 + y) * 32 + x) * 64 + i: every value names its
// place (exact in float for the sizes used here).
Ref<Tensor> weightsCodeTensor(int32_t O, int32_t KH, int32_t KW, int32_t I) {
  Ref<Tensor> t(new Tensor(TensorType::f32, Shape{O, KH, KW, I}));
  float* p = t->cpuWrite<float>();
  for (int32_t o = 0; o < O; ++o)
    for (int32_t y = 0; y < KH; ++y)
      for (int32_t x = 0; x < KW; ++x)
        for (int32_t i = 0; i < I; ++i) *p++ = static_cast<float>(((o * 32 + y) * 32 + x) * 64 + i);
  return t;
}

// The stride shapes the position only in the deconvolution orders, and subgroupMode only in the
// Subgroup1x1 and Subgroup3x3 orders. The test also hands both to the layer.
struct WeightsCase {
  const char* name;
  int32_t O, KH, KW, I, stride;
  bool deconvolution;
  int32_t subgroupMode, threads;
  ConvWeightOrder order;
};

// Position of W[o][y][x][i] in each order (the layer's orders, written out
// as index formulas).
int64_t weightsPosition(const WeightsCase& c, int32_t o, int32_t y, int32_t x, int32_t i) {
  const int64_t O = c.O, I = c.I, KH = c.KH, KW = c.KW, S = c.stride, T = c.threads;
  // Taps per phase. The deconvolution formulas need S to divide KH and KW, otherwise phases times
  // taps would not cover the kernel.
  const int64_t rows = KH / S, cols = KW / S;
  // Deconvolution taps: y = (ty * S + py + KH / 2) mod KH.
  const int64_t uy = ((y - KH / 2) % KH + KH) % KH, ux = ((x - KW / 2) % KW + KW) % KW;
  // With KH = 4 and S = 2, y = 0 gives uy = 2, so phase 0 and tap 1; going back, (1 * 2 + 0 + 2)
  // mod 4 is 0 again. The KH added above is needed because % keeps the sign of a negative left
  // side.
  const int64_t py = uy % S, ty = uy / S, px = ux % S, tx = ux / S;
  switch (c.order) {
    case ConvWeightOrder::DeconvAligned:
      return ((((((o / 8) * (I / 8) + i / 8) * S + py) * S + px) * rows + ty) * cols + tx) * 64 + (o % 8) * 8 + i % 8;
    case ConvWeightOrder::Deconv8881:
      // The output index is absent, so this order holds for O = 1 only. Unlike DeconvAligned, px
      // lies inside the taps.
      return (((((i / 8) * S + py) * rows + ty) * cols + tx) * S + px) * 8 + i % 8;
    case ConvWeightOrder::DeconvOdd:
      return ((((py * S + px) * O + o) * I + i) * rows + ty) * cols + tx;
    case ConvWeightOrder::O8I8:
      return ((((o / 8) * (I / 8) + i / 8) * KH + y) * KW + x) * 64 + (o % 8) * 8 + i % 8;
    case ConvWeightOrder::Subgroup1x1: {
      // Blocks of T x T without a kernel index, so the kernel must be 1 x 1 and T must divide both
      // O and I.
      const int64_t base = ((o / T) * (I / T) + i / T) * T * T, oo = o % T, ii = i % T;
      if (c.subgroupMode == 1) return base + ii * T + oo;
      if (T <= 8) return base + oo * T + ii;
      // A 16-wide block splits into two halves of eight inputs. For T = 16, o = 3, i = 10 the
      // offset is 128 + 24 + 2 = 154, where mode 1 gives 10 * 16 + 3 = 163.
      return base + (ii / 8) * T * 8 + oo * 8 + ii % 8;
    }
    case ConvWeightOrder::Subgroup3x3:
    case ConvWeightOrder::Subgroup3x3xN: {
      const int64_t M = I < 8 ? I : 8, blocks = (I + 7) / 8, oo = o % T, ii = i % 8;
      const int64_t base = ((((o / T) * blocks + i / 8) * KH + y) * KW + x) * T * M;
      const bool inputsOuter = c.order == ConvWeightOrder::Subgroup3x3xN || c.subgroupMode == 1;
      return base + (inputsOuter ? ii * T + oo : oo * M + ii);
    }
    case ConvWeightOrder::Stored:
      break;
  }
  return ((o * KH + y) * KW + x) * I + i;
}

const WeightsCase kWeightsCases[] = {
    {"deconv_aligned", 16, 4, 4, 16, 2, true, 0, 8, ConvWeightOrder::DeconvAligned},
    {"deconv_8881", 1, 16, 16, 16, 8, true, 0, 8, ConvWeightOrder::Deconv8881},
    {"deconv_odd", 3, 4, 4, 5, 2, true, 0, 8, ConvWeightOrder::DeconvOdd},
    {"o8i8", 16, 5, 3, 16, 1, false, 0, 8, ConvWeightOrder::O8I8},
    {"tiled1x1_local8", 16, 1, 1, 24, 1, false, 3, 8, ConvWeightOrder::Subgroup1x1},
    {"tiled1x1_local16", 32, 1, 1, 32, 1, false, 3, 16, ConvWeightOrder::Subgroup1x1},
    {"tiled1x1_intel16", 32, 1, 1, 32, 1, false, 1, 16, ConvWeightOrder::Subgroup1x1},
    {"tiled3x3_local16", 32, 3, 3, 16, 1, false, 3, 16, ConvWeightOrder::Subgroup3x3},
    {"tiled3x3_intel8", 16, 3, 3, 24, 1, false, 1, 8, ConvWeightOrder::Subgroup3x3},
    {"first3_local16", 32, 3, 3, 3, 2, false, 3, 16, ConvWeightOrder::Subgroup3x3xN},
    {"first6_mode0", 16, 3, 3, 6, 2, false, 0, 8, ConvWeightOrder::Subgroup3x3xN},
};

class OpenCLConvWeightOrder : public ::testing::TestWithParam<WeightsCase> {};

// The loops visit elementCount() places. As each position must be in range and not yet seen, a
// passing run proves that the formula fills every slot exactly once, so the value check leaves no
// element of the result unread.
TEST_P(OpenCLConvWeightOrder, MatchesTheTranscription) {
  const WeightsCase& c = GetParam();
  testhost::connectInProcess();
  Ref<Tensor> w = weightsCodeTensor(c.O, c.KH, c.KW, c.I);
  ConvPlanInput in;
  in.outputs = c.O;
  in.inputs = c.I;
  in.kernelHeight = c.KH;
  in.kernelWidth = c.KW;
  in.strideX = in.strideY = c.stride;
  in.deconvolution = c.deconvolution;
  in.subgroupMode = c.subgroupMode;
  Ref<Tensor> laid = tessel::relayConvWeights(*w, c.order, in, c.threads);
  // A null result stands for weights left as they are, which the Stored test expects; here it
  // would be dereferenced next.
  ASSERT_TRUE(laid);
  ASSERT_EQ(laid->shape(), w->shape());
  const float* source = w->cpuRead<float>();
  const float* out = laid->cpuRead<float>();
  std::vector<bool> seen(static_cast<size_t>(w->elementCount()), false);
  for (int32_t o = 0; o < c.O; ++o)
    for (int32_t y = 0; y < c.KH; ++y)
      for (int32_t x = 0; x < c.KW; ++x)
        for (int32_t i = 0; i < c.I; ++i) {
          int64_t at = weightsPosition(c, o, y, x, i);
          // The range checks are fatal because the position indexes both seen and out right below.
          ASSERT_GE(at, 0);
          ASSERT_LT(at, w->elementCount());
          EXPECT_FALSE(seen[static_cast<size_t>(at)]);
          seen[static_cast<size_t>(at)] = true;
          EXPECT_EQ(out[at], source[((o * c.KH + y) * c.KW + x) * c.I + i])
              << c.name << " o" << o << " y" << y << " x" << x << " i" << i;
        }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Orders, OpenCLConvWeightOrder, ::testing::ValuesIn(kWeightsCases),
                         [](const ::testing::TestParamInfo<WeightsCase>& info) { return std::string(info.param.name); });

TEST(OpenCLConvWeights, StoredOrderKeepsTheWeights) {
  testhost::connectInProcess();
  Ref<Tensor> w = weightsCodeTensor(4, 3, 3, 4);
  EXPECT_FALSE(tessel::relayConvWeights(*w, ConvWeightOrder::Stored, ConvPlanInput{}, 8));
}

// Depthwise weights are 3-D: an order that reads 4-D raises the shape error.
TEST(OpenCLConvWeights, ThreeDimensionalWeightsRaiseTheShapeError) {
  testhost::connectInProcess();
  Ref<Tensor> w = gpuconvFloats(Shape{16, 1, 1}, 3);
  ConvPlanInput in;
  // Sixteen by sixteen with eight threads divides evenly, so the rank of the weights is what is
  // left to object to.
  in.outputs = in.inputs = 16;
  in.kernelWidth = in.kernelHeight = 1;
  in.subgroupMode = 3;
  EXPECT_EQ(failureOf([&] { tessel::relayConvWeights(*w, ConvWeightOrder::Subgroup1x1, in, 8); }),
            "ShapeError requested shape 4, but has 3");
}

}  // namespace
}  // namespace gpuconvtest
