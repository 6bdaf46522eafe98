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

namespace {

using namespace ocltest;

// One input tensor handed to the device model and the processor model in
// turn, its values changed on the processor between rounds and its size
// once: each device result is the processor's of the same round (the
// device copy of a changed input is never the one read).
TEST(OpenCLModel, RunsInTurnWithTheProcessorOnOneInput) {
  ASSERT_TRUE(pocl());
  const std::vector<uint8_t> bytes = modelFixtureBytes("pool_concat_add.tsx");
  Ref<tessel::TsxModel> onDevice = modelOn(pocl(), bytes), onProcessor = modelOn(nullptr, bytes);
  Ref<Tensor> input = seededTensor(TensorType::f32, {16, 12, 8}, 3);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    if (round == 2) input = seededTensor(TensorType::f32, {10, 6, 8}, 4);
    Ref<Tensor> device = onDevice->run(input, false);
    Ref<Tensor> expected = cloneOf(*onProcessor->run(input, false));
    EXPECT_TWINS_AGREE(compareResults(*device, *expected, Tolerance::exact()));
    float* v = input->cpuUpdate<float>();
    for (int64_t i = 0; i < input->elementCount(); ++i) v[i] = 3.0f - 0.5f * v[i];
  }
}

// A run one of whose blocks the device cannot hold fails with the
// allocation's message, wherever in the model that block is, and the same
// model then runs as the processor does.
TEST(OpenCLModel, ADeviceOutOfMemoryFailsTheRunAndTheModelRunsAgain) {
  ASSERT_TRUE(pocl());
  ScarceDeviceMemory scarce;
  const std::vector<uint8_t> bytes = modelFixtureBytes("pool_concat_add.tsx");
  Ref<tessel::TsxModel> onProcessor = modelOn(nullptr, bytes);
  Ref<Tensor> input = seededTensor(TensorType::f32, {16, 12, 8}, 5);
  const Ref<Tensor> expected = cloneOf(*onProcessor->run(cloneOf(*input), false));
  Ref<tessel::TsxModel> counted = modelOn(pocl(), bytes);
  scarce.refuse(-1);
  counted->run(cloneOf(*input), false);
  const int64_t blocks = scarce.asked();
  ASSERT_GE(blocks, 3);
  // A model of its own each time: a model keeps its tensors' device blocks.
  for (int64_t refused = 0; refused < blocks; ++refused) {
    SCOPED_TRACE(testing::Message() << "block " << refused << " of " << blocks << " refused");
    Ref<tessel::TsxModel> onDevice = modelOn(pocl(), bytes);
    scarce.refuse(refused);
    EXPECT_EQ(failureOf([&] { onDevice->run(cloneOf(*input), false); }), "oclAlloc - could not create buffer");
    scarce.refuse(-1);
    Ref<Tensor> device = onDevice->run(cloneOf(*input), false);
    EXPECT_TWINS_AGREE(compareResults(*device, *expected, Tolerance::exact()));
  }
}

}  // namespace
