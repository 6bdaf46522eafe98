// A model of pooling, concatenation and sums run on the PoCL context equals
// the processor run.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "OpenCLTestSupport.h"
#include "tessel/native/graph/LayerInfo.h"
#include "tessel/native/graph/TsxModel.h"

namespace {

using namespace ocltest;

std::vector<uint8_t> modelFixtureBytes(const std::string& name) {
  std::ifstream in(std::string(OPENCL_TEST_DATA) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Ref<tessel::TsxModel> modelOn(tessel::Accelerator* accelerator, const std::vector<uint8_t>& bytes) {
  Ref<tessel::TsxModel> model(tessel::TsxModel::create(accelerator, nullptr));
  model->load(bytes.data(), bytes.size(), nullptr, 0, 0.0, 0);
  return model;
}

TEST(OpenCLModel, PoolConcatAddEqualsTheProcessorRun) {
  ASSERT_TRUE(pocl());
  const std::vector<uint8_t> bytes = modelFixtureBytes("pool_concat_add.tsx");
  ASSERT_FALSE(bytes.empty());
  Ref<tessel::TsxModel> onDevice = modelOn(pocl(), bytes), onProcessor = modelOn(nullptr, bytes);
  // Every layer but the input is the device's.
  int openclLayers = 0;
  for (const auto& node : onDevice->layers)
    if (node && node->layer && node->layer->getName().rfind("OpenCL", 0) == 0) ++openclLayers;
  EXPECT_EQ(openclLayers, 5);
  for (uint32_t seed : {1u, 2u}) {
    Ref<Tensor> input = seededTensor(TensorType::f32, {16, 12, 8}, seed);
    Ref<Tensor> a = onDevice->run(cloneOf(*input), false);
    Ref<Tensor> b = onProcessor->run(cloneOf(*input), false);
    ASSERT_TRUE(a && b);
    EXPECT_TWINS_AGREE(compareResults(*a, *b, Tolerance::exact()));
    EXPECT_EQ(a->shape(), (Shape{8, 6, 16}));
  }
}

}  // namespace
