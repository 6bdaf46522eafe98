// Records folded into their producer, one after another: activation
// records after a producer that applies an activation of its own or after
// another activation record, and crop records after a crop.  The model
// computes the records in file order on top of what the producer does
// itself, whether a record folds into the producer or runs as a layer of
// its own.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "ActivationReference.h"
#include "GraphTestSupport.h"
#include "tessel/native/graph/TsxModel.h"
#include "tessel/native/layers/Activation.h"
#include "tessel/native/layers/Crop.h"
#include "tessel/native/layers/Eltwise.h"
#include "tessel/native/layers/Pooling.h"

using namespace tessel;

namespace {

struct ChainCase {
  const char* name;
  bool addition;                 // the producer: x + x, else a 1 x 1 convolution giving x
  int32_t own;                   // the producer's own activation
  std::vector<int32_t> records;  // the activation records after it, in order
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class ActivationChain : public testing::TestWithParam<ChainCase> {};

TEST_P(ActivationChain, RecordsApplyInOrderOverTheProducersOwn) {
  const ChainCase& c = GetParam();
  Ref<TsxModel> model(TsxModel::create(nullptr, nullptr));
  int32_t last = model->addInputNode("input");
  if (c.addition) {
    Ref<Layer> add(Eltwise::create(EltwiseAdd));
    ASSERT_TRUE(add->setActivation(c.own));
    last = model->addNode(add, "add", kindPlain, {last, last});
  } else {
    Ref<Tensor> weights(new Tensor(TensorType::f32, Shape{1, 1, 1, 1}));
    weights->cpuWrite<float>()[0] = 1.0f;
    last = model->addConvolution(false, "conv", last, weights.get(), nullptr, c.own, 1, Padding{0, 0});
  }
  for (size_t i = 0; i < c.records.size(); ++i)
    last = model->addNode(Ref<Layer>(createActivationLayer(c.records[i])), "act" + std::to_string(i),
                          kindActivation + c.records[i], {last});
  model->setOutputLayers({last});

  const std::vector<float> x = {-2.0f, -0.5f, 0.0f, 0.25f, 1.5f, 3.0f};
  Ref<Tensor> input(new Tensor(TensorType::f32, Shape{2, 3, 1}));
  std::copy(x.begin(), x.end(), input->cpuWrite<float>());
  Ref<Tensor> out = model->run(input, false);
  ASSERT_EQ(out->shape(), (Shape{2, 3, 1}));
  const float* got = out->cpuRead<float>();
  for (size_t i = 0; i < x.size(); ++i) {
    double want = graphtest::activated(c.own, c.addition ? 2.0 * x[i] : x[i]);
    for (int32_t code : c.records) want = graphtest::activated(code, want);
    EXPECT_NEAR(got[i], want, 1e-6) << "input " << x[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ActivationChain,
    testing::Values(ChainCase{"ConvReluThenLinear", false, ActivationRelu, {ActivationLinear}},
                    ChainCase{"ConvReluThenSigmoid", false, ActivationRelu, {ActivationSigmoid}},
                    ChainCase{"ConvSigmoidThenRelu", false, ActivationSigmoid, {ActivationRelu}},
                    ChainCase{"ConvReluThenRelu", false, ActivationRelu, {ActivationRelu}},
                    ChainCase{"ConvThenTanh", false, ActivationLinear, {ActivationTanh}},
                    ChainCase{"ConvThenReluThenSigmoid", false, ActivationLinear, {ActivationRelu, ActivationSigmoid}},
                    ChainCase{"ConvThenSigmoidThenRelu", false, ActivationLinear, {ActivationSigmoid, ActivationRelu}},
                    ChainCase{"ConvThenLinearThenRelu", false, ActivationLinear, {ActivationLinear, ActivationRelu}},
                    ChainCase{"AddReluThenLinear", true, ActivationRelu, {ActivationLinear}},
                    ChainCase{"AddReluThenTanh", true, ActivationRelu, {ActivationTanh}},
                    ChainCase{"AddThenReluThenRelu", true, ActivationLinear, {ActivationRelu, ActivationRelu}}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// input [5, 7, 1] -> 1 x 1 convolution (the identity) -> crop records,
// each dropping columns at the right and rows at the bottom.
TEST(CropChain, EveryCropRecordDropsItsOwnAmount) {
  struct Amount {
    int32_t x, y;
  };
  const std::vector<std::vector<Amount>> chains = {{{1, 2}}, {{1, 0}, {2, 1}}, {{0, 1}, {3, 0}, {1, 1}}};
  for (const std::vector<Amount>& crops : chains) {
    Ref<TsxModel> model(TsxModel::create(nullptr, nullptr));
    int32_t last = model->addInputNode("input");
    Ref<Tensor> weights(new Tensor(TensorType::f32, Shape{1, 1, 1, 1}));
    weights->cpuWrite<float>()[0] = 1.0f;
    last = model->addConvolution(false, "conv", last, weights.get(), nullptr, ActivationLinear, 1, Padding{0, 0});
    int64_t width = 7, height = 5;
    for (size_t i = 0; i < crops.size(); ++i) {
      last = model->addNode(Ref<Layer>(Crop::create(crops[i].x, crops[i].y)), "crop" + std::to_string(i), kindCrop,
                            {last}, crops[i].x, crops[i].y);
      width -= crops[i].x;
      height -= crops[i].y;
    }
    SCOPED_TRACE(testing::Message() << crops.size() << " crops to " << height << " x " << width);
    model->setOutputLayers({last});
    Ref<Tensor> input(new Tensor(TensorType::f32, Shape{5, 7, 1}));
    float* p = input->cpuWrite<float>();
    for (int32_t i = 0; i < 35; ++i) p[i] = static_cast<float>(i);
    Ref<Tensor> out = model->run(input, false);
    ASSERT_EQ(out->shape(), (Shape{height, width, 1}));
    const float* got = out->cpuRead<float>();
    for (int64_t y = 0; y < height; ++y)
      for (int64_t x = 0; x < width; ++x) EXPECT_EQ(got[y * width + x], static_cast<float>(y * 7 + x)) << y << "," << x;
  }
}

// input [6, 6, 1] -> 1 x 1 convolution (the identity) -> max pool 2/2
// [3, 3, 1]; the convolution cut to the pooling's size (crop-to) added to
// the pooling.  The convolution's output also feeds the pooling, so it
// keeps its whole size: every run, not only the first, pools all of it.
TEST(CropToChain, AProducerWithAnotherReaderKeepsItsWholeOutput) {
  Ref<TsxModel> model(TsxModel::create(nullptr, nullptr));
  const int32_t in = model->addInputNode("input");
  Ref<Tensor> weights(new Tensor(TensorType::f32, Shape{1, 1, 1, 1}));
  weights->cpuWrite<float>()[0] = 1.0f;
  const int32_t conv = model->addConvolution(false, "conv", in, weights.get(), nullptr, ActivationLinear, 1,
                                             Padding{0, 0});
  const int32_t pool = model->addNode(Ref<Layer>(MaxPool::create(2, 2, 2, 2, Padding{1, 0})), "pool", kindPlain, {conv});
  const int32_t cut = model->addNode(Ref<Layer>(Crop::create(0, 0)), "cut", kindCropTo, {conv, pool});
  const int32_t add = model->addNode(Ref<Layer>(Eltwise::create(EltwiseAdd)), "add", kindPlain, {cut, pool});
  model->setOutputLayers({add});

  Ref<Tensor> input(new Tensor(TensorType::f32, Shape{6, 6, 1}));
  float* p = input->cpuWrite<float>();
  for (int32_t i = 0; i < 36; ++i) p[i] = static_cast<float>(i);
  std::vector<float> want;
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) want.push_back(static_cast<float>(y * 6 + x) + static_cast<float>((2 * y + 1) * 6 + 2 * x + 1));
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    Ref<Tensor> out = model->run(input, false);
    ASSERT_EQ(out->shape(), (Shape{3, 3, 1}));
    EXPECT_EQ(std::vector<float>(out->cpuRead<float>(), out->cpuRead<float>() + 9), want);
  }
}

}  // namespace
