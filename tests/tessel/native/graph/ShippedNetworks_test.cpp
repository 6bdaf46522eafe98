// The program's two networks (assets/networks/*.tsx) loaded and run by the
// library, against PyTorch's output of the same files on a small input
// (tools/tsxfixtures/make_shipped_reference.py, rerun after every export).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "GraphTestSupport.h"
#include "TsxTestSupport.h"
#include "tessel/native/graph/TsxReader.h"

using namespace tessel;

namespace {

std::vector<float> floatsOf(const std::vector<uint8_t>& bytes) {
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

constexpr int kH = 64, kW = 96;

}  // namespace

// Tolerance: 2.5e-5 absolute on sigmoid outputs in (0, 1), for float32
// through every layer of the cell network and the frame locator against
// PyTorch in double precision.  The library's float32 error depends on the
// weights: 6.8e-6 and 9.2e-6 with the fifth training round's files, 1.6e-5
// and 5.4e-6 with the sixth's, 1.25e-5 and 5.4e-6 with the seventh's (the
// frame locator's file unchanged); PyTorch's own float32 run differs from
// double by under 2e-6.
TEST(ShippedNetworks, MatchPyTorchOnTheSameInput) {
  for (const char* name : {"crvs", "tray"}) {
    SCOPED_TRACE(name);
    const std::string n(name);
    const std::vector<float> input = floatsOf(graphtest::fixture("../shipped/" + n + "_input.f32"));
    const std::vector<float> expected = floatsOf(graphtest::fixture("../shipped/" + n + "_expected.f32"));
    ASSERT_EQ(input.size(), size_t(kH) * kW * 3);
    ASSERT_EQ(expected.size(), size_t(kH) * kW);
    Ref<TsxModel> m = graphtest::loadModel(graphtest::asset("networks/" + n + ".tsx"));
    Ref<Tensor> in(new Tensor(TensorType::f32, Shape{kH, kW, 3}, input.data()));
    Ref<Tensor> out = m->run(in, false);
    ASSERT_EQ(out->shape(), (Shape{kH, kW, 1}));
    const float* got = out->cpuRead<float>();
    double worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - expected[i]));
    EXPECT_LT(worst, 2.5e-5);
    RecordProperty(n + "_max_abs_error", std::to_string(worst));
    std::printf("%s: largest difference from PyTorch %.3g\n", name, worst);
  }
}
