/*
 * Checks the activation layers against the scalar functions reluValue, sigmoidValue and tanhValue
 * and the per-item softmaxItem. Most cases create a layer from its kind code, run it on a small
 * Float32 tensor and compare the values that come back. Others cover how items are divided among
 * workers, when a given output tensor is reused, and which inputs are refused.
 */
#include "tessel/native/layers/Activation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "LayerTestSupport.h"

using namespace tessel;
using namespace layertest;

namespace {
// The null output makes the layer supply its own tensor. The kind must not be ActivationLinear,
// for which creation returns null.
std::vector<float> activate(int32_t kind, const Shape& shape, const std::vector<float>& in) {
  Ref<Layer> layer(createActivationLayer(kind));
  return valuesOf<float>(*layer->run(tensorOf<float>(shape, in), nullptr));
}
}  // namespace

TEST(Activation, CreateAnswersTheStandAloneKinds) {
  // Linear is a valid kind that needs no layer, so it answers null, while an unknown code fails
  // with a message.
  EXPECT_EQ(createActivationLayer(ActivationLinear), nullptr);
  for (int32_t kind : {1, 2, 6, 7}) {
    Ref<Layer> layer(createActivationLayer(kind));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->getName(), "Activation");
  }
  for (int32_t kind : {3, 4, 5, 8, -1})
    EXPECT_EQ(failureOf([&] { createActivationLayer(kind); }), "Unknown activation");
}

TEST(Activation, ElementFunctionsAgreeWithTheReference) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> in{-3, 0, 2, -0.0f, nan, 1e30f, -1e30f, 0.5f, -7.25f};
  const Shape shape{3, 3};
  struct Kind {
    int32_t code;
    float (*f)(float);
  } kinds[] = {{ActivationRelu, reluValue}, {ActivationSigmoid, sigmoidValue}, {ActivationTanh, tanhValue}};
  for (const Kind& k : kinds) {
    std::vector<float> expected;
    for (float x : in) expected.push_back(k.f(x));
    // Compared by bits, since NaN never equals itself and -0 would pass for 0.
    EXPECT_TRUE(sameBits(activate(k.code, shape, in), expected)) << k.code;
  }
  EXPECT_EQ(activate(ActivationRelu, {3}, {-3, 0, 2}), (std::vector<float>{0, 0, 2}));
  EXPECT_TRUE(std::signbit(reluValue(-0.0f)));  // -0 passes unchanged
  EXPECT_EQ(sigmoidValue(0), 0.5f);
  EXPECT_EQ(sigmoidValue(100), 1.0f);
  EXPECT_EQ(tanhValue(0), 0.0f);
}

TEST(Activation, SoftmaxOverTheLastAxis) {
  EXPECT_EQ(activate(ActivationSoftmax, {2}, {0, 0}), (std::vector<float>{0.5f, 0.5f}));
  std::vector<float> big = activate(ActivationSoftmax, {2}, {1000, 0});
  EXPECT_FLOAT_EQ(big[0], 1.0f);
  // e^-30 is about 9.36e-14, whereas with a true 1000 the second share would underflow to 0.
  EXPECT_NEAR(big[1], 9.4e-14, 1e-15);  // 1000 is taken as 30
  // e^-200 is already below the smallest float, so each share is 0 and not NaN. Subtracting the
  // item's maximum first would give 1, 0, 0 instead.
  EXPECT_EQ(activate(ActivationSoftmax, {3}, {-200, -300, -1000}), (std::vector<float>{0, 0, 0}));

  // [2, 3, 4]: six items of four values, each normalised on its own.
  std::vector<float> in(24);
  // The values repeat every 7 elements and items are 4 long, so no two of the six items are alike
  // and a mix-up between them shows.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 7) - 3.0f;
  std::vector<float> out = activate(ActivationSoftmax, {2, 3, 4}, in);
  for (size_t item = 0; item < 6; ++item) {
    std::vector<float> expected(4), scratch(4);
    softmaxItem(&in[item * 4], expected.data(), 4, scratch.data());
    EXPECT_EQ(std::vector<float>(out.begin() + item * 4, out.begin() + item * 4 + 4), expected) << item;
  }
}

TEST(Activation, ItemsAreSplitIntoOneBlockPerWorker) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (int32_t w = 0; w < 4; ++w) {
    uint64_t first, end;
    // Worker w's block starts at floor(10 * w / 4), giving 0, 2, 5 and 7. Each block ends where
    // the next begins, so no item is missed or done twice.
    activationItemRange(10, w, 4, first, end);
    ranges.push_back({first, end});
  }
  EXPECT_EQ(ranges, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 2}, {2, 5}, {5, 7}, {7, 10}}));
  uint64_t first, end;
  // With fewer items than workers, floor(3 * 1 / 4) = 0 also ends worker 0's block.
  activationItemRange(3, 0, 4, first, end);
  EXPECT_EQ(end - first, 0u);  // an empty range
}

TEST(Activation, OutputReuseAndInPlace) {
  for (int32_t kind : {ActivationRelu, ActivationSoftmax}) {
    Ref<Layer> layer(createActivationLayer(kind));
    Ref<Tensor> in = tensorOf<float>({2, 2}, {-1, 1, 0, 0});
    // Taken before the in-place run, which overwrites the input.
    std::vector<float> expected = valuesOf<float>(*layer->run(in, nullptr));
    EXPECT_EQ(layer->run(in, in), in);  // in place
    EXPECT_EQ(valuesOf<float>(*in), expected);
    Ref<Tensor> wrongType(new Tensor(TensorType::s32, {2, 2}));
    // An output of the wrong type is not an error: the layer returns another tensor, of type
    // Float32.
    Ref<Tensor> out = layer->run(in, wrongType);
    EXPECT_NE(out, wrongType);
    EXPECT_EQ(out->type(), TensorType::f32);
    Ref<Tensor> fitting(new Tensor(TensorType::f32, {2, 2}));
    EXPECT_EQ(layer->run(in, fitting), fitting);
    EXPECT_EQ(layer->getRunTime(), 0.0);
  }
}

TEST(Activation, GraphInfoAndMessages) {
  Ref<Layer> layer(createActivationLayer(ActivationTanh));
  GraphInfo info;
  info.inputShapes = {{2, 3, 4}};
  info.inputTypes = {TensorType::f32};
  layer->getGraphInfo(info);
  EXPECT_EQ(info.outputShape, (Shape{2, 3, 4}));
  EXPECT_TRUE(info.canRunInPlace);
  // The input count is taken from these lists, so a second entry is enough to be refused.
  info.inputShapes.push_back({2, 3, 4});
  info.inputTypes.push_back(TensorType::f32);
  EXPECT_EQ(failureOf([&] { layer->getGraphInfo(info); }), "Activation - expected 1 input");
  EXPECT_EQ(failureOf([&] { layer->run(new Tensor(TensorType::u8, {2}), nullptr); }),
            "Activation only supports Float32 tensors");
  Ref<Layer> softmax(createActivationLayer(ActivationSoftmax));
  EXPECT_EQ(failureOf([&] { softmax->run(new Tensor(TensorType::f64, {2}), nullptr); }),
            "Activation only supports Float32 tensors");
  // An empty last axis has no items.
  EXPECT_EQ(softmax->run(new Tensor(TensorType::f32, {3, 0}), nullptr)->elementCount(), 0);
}
