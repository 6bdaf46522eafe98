// The application-shaped network (43 records, tools/tsxfixtures/
// make_reference.py): its graph after loading, and its output against the
// same network computed independently by PyTorch in double precision.
#include <gtest/gtest.h>

#include <cmath>

#include "GraphTestSupport.h"
#include "TsxTestSupport.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/graph/TsxReader.h"

using namespace tessel;

namespace {

Ref<TsxModel> app43() { return graphtest::loadModel(graphtest::fixture("../app43/app43.tsx")); }

}  // namespace

TEST(App43Network, LoadsIntoItsNodesWithEveryReluFoldedAndNoConcatLinked) {
  Ref<TsxModel> m = app43();
  ASSERT_EQ(m->layers.size(), 43u);
  int activations = 0, concats = 0, pools = 0;
  for (const Ref<LayerInfo>& node : m->layers) {
    if (node->name.rfind("Activation_", 0) == 0) {
      ++activations;
      ASSERT_EQ(node->inputs.size(), 1u);
      EXPECT_EQ(node->resolved, node->inputs[0]) << node->name;  // folded into its Add
      EXPECT_EQ(node->inputs[0]->name.rfind("Add_", 0), 0u);
    }
    if (node->name.rfind("Concatenate_", 0) == 0) {
      ++concats;
      EXPECT_FALSE(node->allocateFirst) << node->name;
    }
    if (node->name.rfind("MaxPool2D_", 0) == 0) ++pools;
  }
  EXPECT_EQ(activations, 4);
  EXPECT_EQ(concats, 5);
  EXPECT_EQ(pools, 5);
  EXPECT_EQ(m->layers[42]->name, "Conv2D_18_ 1x1");
  if (cpuHasAvx2()) {
    EXPECT_EQ(m->getImplementationName(), "CPU AVX2 F32");
  } else if (cpuHasAvx()) {
    EXPECT_EQ(m->getImplementationName(), "CPU AVX F32");
  }
}

// Tolerance: 1e-5 absolute (measured: 3.6e-7) on sigmoid outputs in (0, 1), for a float32
// computation through 30 layers against a double-precision reference.
TEST(App43Network, MatchesTheIndependentReference) {
  const std::vector<float> input = graphtest::floatFixture("../app43/input.f32");
  const std::vector<float> expected = graphtest::floatFixture("../app43/expected.f32");
  ASSERT_EQ(input.size(), 64u * 96 * 3);
  ASSERT_EQ(expected.size(), 64u * 96);
  Ref<TsxModel> m = app43();
  Ref<Tensor> in(new Tensor(TensorType::f32, Shape{64, 96, 3}, input.data()));
  Ref<Tensor> out = m->run(in, false);
  ASSERT_EQ(out->shape(), (Shape{64, 96, 1}));
  const float* got = out->cpuRead<float>();
  double worst = 0;
  for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - expected[i]));
  EXPECT_LT(worst, 1e-5);
  RecordProperty("max_abs_error", std::to_string(worst));
  std::printf("app43: largest difference from the reference %.3g\n", worst);
}
