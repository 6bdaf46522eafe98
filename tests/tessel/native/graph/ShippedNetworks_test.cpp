// The program's two networks (assets/networks/*.tsx) loaded and run by the
// library, against PyTorch's output of the same files on a small input
// (tools/tsxfixtures/make_shipped_reference.py, rerun after every export).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "GraphTestSupport.h"
#include "TsxTestSupport.h"
#include "tessel/native/graph/ConvolutionFactory.h"
#include "tessel/native/graph/TsxReader.h"

using namespace tessel;

namespace {

constexpr int kH = 64, kW = 96;

// The largest difference between the library's output of a shipped network
// and PyTorch's double-precision output on the same input.
double worstDifference(const std::string& name) {
  const std::vector<float> input = graphtest::floatFixture("../shipped/" + name + "_input.f32");
  const std::vector<float> expected = graphtest::floatFixture("../shipped/" + name + "_expected.f32");
  EXPECT_EQ(input.size(), size_t(kH) * kW * 3);
  EXPECT_EQ(expected.size(), size_t(kH) * kW);
  if (input.size() != size_t(kH) * kW * 3 || expected.size() != size_t(kH) * kW) return 1;
  Ref<TsxModel> m = graphtest::loadModel(graphtest::asset("networks/" + name + ".tsx"));
  Ref<Tensor> in(new Tensor(TensorType::f32, Shape{kH, kW, 3}, input.data()));
  Ref<Tensor> out = m->run(in, false);
  EXPECT_EQ(out->shape(), (Shape{kH, kW, 1}));
  if (out->shape() != Shape{kH, kW, 1}) return 1;
  const float* got = out->cpuRead<float>();
  double worst = 0;
  for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - expected[i]));
  return worst;
}

Layer* directFormsOnly(int32_t strideY, int32_t strideX, bool deconvolution, int32_t activation,
                       const Padding& padding, Tensor* weights, Tensor* pointwise, Tensor* bias, bool,
                       int32_t dilationX, int32_t dilationY, bool wantInt8) {
  return createCpuConv2D(strideY, strideX, deconvolution, activation, padding, weights, pointwise, bias, false,
                         dilationX, dilationY, wantInt8);
}

struct FactoryForTheTest {
  explicit FactoryForTheTest(CpuConvolutionFactory f) : before(setCpuConvolutionFactory(f)) {}
  ~FactoryForTheTest() { setCpuConvolutionFactory(before); }
  CpuConvolutionFactory before;
};

}  // namespace

// Tolerance: 2.5e-5 absolute on sigmoid outputs in (0, 1), for float32
// through every layer of the cell network and the frame locator against
// PyTorch in double precision.  Nearly all of it is the Winograd form's
// (6x6 output tiles), which the model reader takes for every 3x3 layer whose
// channel counts allow it: the same files through the direct forms only
// differ by about 1e-6 (next test).  How much the tiles add depends on the
// weights: 6.8e-6 and 9.2e-6 with the fifth training round's files, 1.6e-5
// and 5.4e-6 with the sixth's, 1.25e-5 and 5.4e-6 with the seventh's, 8.4e-6
// and 1.9e-5 with the eighth's, 9.2e-6 and 1.9e-5 with the ninth's, 1.24e-5
// and 1.9e-5 with the tenth's, 5.9e-6 and 1.9e-5 with the eleventh's, 1.0e-5
// and 1.9e-5 with the twelfth's, 6.7e-6 and 1.9e-5 with the sixteenth's,
// 9.1e-6 and 1.9e-5 with the seventeenth's, 9.1e-6 and 5.6e-6 with the
// twentieth's (a new frame locator), 9.1e-6 and 7.0e-6 with the
// twenty-first's (the frame locator again);
// PyTorch's own float32 run differs from double by under 3e-6.
TEST(ShippedNetworks, MatchPyTorchOnTheSameInput) {
  for (const char* name : {"crvs", "tray"}) {
    SCOPED_TRACE(name);
    const double worst = worstDifference(name);
    EXPECT_LT(worst, 2.5e-5);
    RecordProperty(std::string(name) + "_max_abs_error", std::to_string(worst));
    std::printf("%s: largest difference from PyTorch %.3g\n", name, worst);
  }
}

// Every convolution built as a direct form (the factory told Winograd is not
// allowed): the float32 rows alone stay within 1e-5 of double precision.
TEST(ShippedNetworks, DirectFormsMatchPyTorchWithinOneInAHundredThousand) {
  FactoryForTheTest direct(&directFormsOnly);
  for (const char* name : {"crvs", "tray"}) {
    SCOPED_TRACE(name);
    const double worst = worstDifference(name);
    EXPECT_LT(worst, 1e-5);
    std::printf("%s through the direct forms: largest difference from PyTorch %.3g\n", name, worst);
  }
}
