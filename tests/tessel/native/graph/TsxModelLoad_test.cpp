/*
 * Loads model files, most of them fixtures, and checks the graph that comes out: node names,
 * strides, axes, weight layout, input size and error messages. The usual path goes from fixture
 * through loadModel to a TsxModel whose layers are read by index; some tests then run the model
 * and compare its outputs. A test that needs the model after a failed load, or needs a back end,
 * creates the model and calls load itself. Layer indices follow the order of the records in the
 * file.
 */
#include <gtest/gtest.h>

#include "GraphTestSupport.h"
#include "TsxTestSupport.h"
#include "tessel/native/conv/Conv2DBase.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/graph/ModelWrapper.h"
#include "tessel/native/layers/Pooling.h"
#include "FakeAccelerator.h"

using namespace tessel;
using graphtest::failureOf;
using graphtest::fixture;
using graphtest::loadModel;

namespace {

std::vector<std::string> nodeNames(const TsxModel& m) {
  std::vector<std::string> names;
  for (const Ref<LayerInfo>& n : m.layers) names.push_back(n->name);
  return names;
}

// Throws when layer i is no convolution, so a wrong index fails with a message instead of a null
// access. The model keeps owning the layer, so the reference lasts no longer than the model.
Conv2DBase& conv(const TsxModel& m, size_t i) {
  auto* c = dynamic_cast<Conv2DBase*>(m.layers[i]->layer.get());
  if (!c) throw std::logic_error("not a convolution");
  return *c;
}

Ref<Tensor> zeros(Shape shape) {
  Ref<Tensor> t(new Tensor(TensorType::f32, std::move(shape)));
  t->zero();
  return t;
}

std::string expectedImplementation() {
  // The widest instruction set is asked for first, because a processor with AVX2 also reports AVX
  // and SSE4.1.
  return std::string("CPU ") + (cpuHasAvx2() ? "AVX2" : cpuHasAvx() ? "AVX" : cpuHasSse41() ? "SSE4" : "SSE") +
         " F32";
}

}  // namespace

TEST(TsxModelLoad, NamesStridesAxesAndFactoriesFollowTheRecords) {
  Ref<TsxModel> m = loadModel(fixture("names.tsx"));
  // Generated names count each kind of layer separately, and the named convolution uses up no
  // number: the one after it is still Conv2D_1_. Convolutions get their kernel appended as width x
  // height; "named 3x1" has kh 1 and kw 3, as its weight shape below shows.
  EXPECT_EQ(nodeNames(*m), (std::vector<std::string>{"InputLayer_0_", "MaxPool2D_0_", "MaxPool2D_1_",
                                                     "Conv2D_0_ 3x3", "named 3x1", "Conv2D_1_ 3x3", "",
                                                     "Concatenate_0_", "Concatenate_1_", "UpSampling2D_0_",
                                                     "Activation_0_"}));
  EXPECT_EQ(m->inputNode, m->layers[0].get());
  EXPECT_EQ(m->inputHeight, 508);  // (510 + 1) & ~3
  EXPECT_EQ(m->inputWidth, 1024);
  EXPECT_EQ(m->inputChannels, 3);
  EXPECT_EQ(m->layers[3]->inputIndices, (std::vector<int32_t>{2}));
  EXPECT_EQ(conv(*m, 3).strideX, 2);  // (2): both
  EXPECT_EQ(conv(*m, 3).strideY, 2);
  EXPECT_EQ(conv(*m, 4).strideX, 2);  // (1, 2): y 1, x 2
  EXPECT_EQ(conv(*m, 4).strideY, 1);
  // Weights [kh, kw, in, out] become [out, kh, kw, in].
  EXPECT_EQ(conv(*m, 4).weights->shape(), (Shape{2, 1, 3, 4}));
  EXPECT_EQ(m->getImplementationName(), expectedImplementation());
  ASSERT_EQ(m->getOutputCount(), 4);

  // The run takes its size from the tensor, 16 x 16 here, not from the 508 x 1024 stored at load.
  m->run(zeros({16, 16, 3}), false);
  EXPECT_EQ(m->getOutput(0)->shape(), (Shape{1, 1, 2}));  // global pool
  EXPECT_EQ(m->getOutput(1)->shape(), (Shape{2, 1, 4}));  // file axis 3 is our axis 2
  EXPECT_EQ(m->getOutput(2)->shape(), (Shape{2, 1, 4}));  // axis -1
  EXPECT_EQ(m->getOutput(3)->shape(), (Shape{4, 3, 2}));  // size (2, 3): y 2, x 3
}

TEST(TsxModelLoad, NameCountersStartAgainForEveryLoad) {
  const std::vector<uint8_t> bytes = fixture("names.tsx");
  EXPECT_EQ(nodeNames(*loadModel(bytes))[2], "MaxPool2D_1_");
  // The fixture has two max-pooling records, so a counter that outlived the first load would make
  // this MaxPool2D_3_.
  EXPECT_EQ(nodeNames(*loadModel(bytes))[2], "MaxPool2D_1_");
}

TEST(TsxModelLoad, InputNodeRulesAspectMeansAndNormalisation) {
  Ref<TsxModel> plain = loadModel(fixture("input_aspect.tsx"));
  EXPECT_EQ(plain->inputHeight, 384);
  // Without an aspect argument the width stays 0; the load below passes 2.0 and gets 384 x 2 =
  // 768.
  EXPECT_EQ(plain->inputWidth, 0);
  EXPECT_TRUE(plain->unitRangeInput);
  EXPECT_EQ(plain->inputNode->inputMeans, (std::vector<float>{1, 2, 3}));

  Ref<TsxModel> wide = loadModel(fixture("input_aspect.tsx"), 2.0);
  EXPECT_EQ(wide->inputHeight, 384);
  EXPECT_EQ(wide->inputWidth, 768);

  // A shape of two values leaves the size unset; the second input record
  // replaces the input node.
  Ref<TsxModel> two = loadModel(fixture("two_inputs.tsx"));
  EXPECT_EQ(two->inputNode, two->layers[1].get());
  EXPECT_EQ(two->inputHeight, 16);
  EXPECT_EQ(two->layers.size(), 3u);
}

TEST(TsxModelLoad, AddInputLayerChecksItsShape) {
  Ref<TsxModel> m(TsxModel::create(nullptr, nullptr));
  // The refusal comes before a node is added, as the next call still returns index 0.
  EXPECT_EQ(failureOf([&] { m->addInputLayer({1, 2}); }), "input layer should have 3 dimensions");
  EXPECT_EQ(m->addInputLayer({510, 7, 3}), 0);
  EXPECT_EQ(m->inputHeight, 510);  // no rounding here
  EXPECT_EQ(m->inputWidth, 7);
  EXPECT_EQ(m->layers[0]->name, "input");
  // An empty shape is accepted on a fresh model, as shown below, so this message comes from the
  // input layer already there.
  EXPECT_EQ(failureOf([&] { m->addInputLayer({}); }), "input layer already exists");
  Ref<TsxModel> empty(TsxModel::create(nullptr, nullptr));
  EXPECT_EQ(empty->addInputLayer({}), 0);
  EXPECT_EQ(empty->inputHeight, 0);
}

TEST(TsxModelLoad, DeconvolutionAndDepthwiseWeightsAreReordered) {
  Ref<TsxModel> m = loadModel(fixture("deconv_depthwise.tsx"));
  EXPECT_TRUE(conv(*m, 1).deconvolution);
  EXPECT_EQ(conv(*m, 1).weights->shape(), (Shape{5, 4, 4, 3}));  // [kh, kw, out, in] -> [out, kh, kw, in]
  EXPECT_EQ(conv(*m, 2).weights->shape(), (Shape{3, 3, 3}));      // depthwise [in, kh, kw]
  EXPECT_EQ(nodeNames(*m)[2], "ConvDW_0_ 3x3");
  // A concatenation of a transposed convolution's outputs is not linked.
  EXPECT_FALSE(m->layers[3]->allocateFirst);
  m->run(zeros({8, 8, 3}), false);
  EXPECT_EQ(m->getOutput(0)->shape(), (Shape{16, 16, 5}));
  EXPECT_EQ(m->getOutput(1)->shape(), (Shape{8, 8, 3}));
  EXPECT_EQ(m->getOutput(2)->shape(), (Shape{16, 16, 10}));
}

TEST(TsxModelLoad, AnActivationWithTwoInputsCannotBeApplied) {
  EXPECT_EQ(failureOf([] { loadModel(fixture("activation_two_inputs.tsx")); }), "Could not apply activation");
}

TEST(TsxModelLoad, AnElementWiseRecordOfOneInputFailsItsRunWithBadInputCountAndOfThreeFoldsThem) {
  for (const char* name : {"add_1_inputs.tsx", "multiply_1_inputs.tsx"}) {
    Ref<TsxModel> m = loadModel(fixture(name));
    // The record loads without complaint; the missing input is reported when the model runs.
    EXPECT_EQ(failureOf([&] { m->run(zeros({8, 8, 3}), false); }), "Bad input count") << name;
  }
  // The input three times: x + x + x and x * x * x.
  Ref<Tensor> in(new Tensor(TensorType::f32, Shape{8, 8, 3}));
  float* v = in->cpuWrite<float>();
  // The values run from -1 to 1 in steps of 0.25; i = 5 gives 0.25. Sums and cubes of such numbers
  // are exact in float, so the results can be compared for equality whatever the order of folding.
  for (int64_t i = 0; i < in->elementCount(); ++i) v[i] = 0.25f * static_cast<float>(i % 9) - 1.0f;
  for (const auto& [name, add] : {std::pair{"add_3_inputs.tsx", true}, std::pair{"multiply_3_inputs.tsx", false}}) {
    Ref<TsxModel> m = loadModel(fixture(name));
    Ref<Tensor> out = m->run(in, false);
    ASSERT_EQ(out->shape(), in->shape()) << name;
    const float* o = out->cpuRead<float>();
    for (int64_t i = 0; i < in->elementCount(); ++i) {
      const float x = v[i];
      ASSERT_EQ(o[i], add ? x + x + x : x * x * x) << name << " element " << i;
    }
  }
}

TEST(TsxModelLoad, TheInputLayerReadsNoOtherLayer) {
  // The second InputLayer record becomes the input node; given an input
  // link of its own (backwards or forwards) the file is refused at load
  // instead of failing every run's planning.
  for (const std::vector<int32_t>& link : {std::vector<int32_t>{0}, std::vector<int32_t>{2}}) {
    // Three records follow: an input layer, a second one carrying the link, and a pooling layer
    // that reads it. With link 2 the graph is also a cycle, from 1 to 2 and back, yet the
    // input-layer message is the one expected.
    graphtest::TsxBytes f;
    f.text("tsx1").i32(3);
    f.record(0, 0).tuple(graphtest::TsxBytes::ShapeList, {8, 8, 3}).end();
    f.record(0, 1, link).tuple(graphtest::TsxBytes::ShapeList, {8, 8, 3}).end();
    f.record(2, 2, {1}).tuple(graphtest::TsxBytes::Pool, {2, 2}).tuple(graphtest::TsxBytes::Strides, {2, 2}).end();
    f.i32(2);
    EXPECT_EQ(failureOf([&] { loadModel(f.bytes); }), "setOutputLayers - the input layer InputLayer_1_ reads other layers")
        << "link " << link[0];
  }
}

TEST(TsxModelLoad, AFailedRecordKeepsTheNodesBeforeIt) {
  // The model is created here, not by loadModel, so that it is still at hand after load has
  // thrown.
  Ref<TsxModel> m(TsxModel::create(nullptr, nullptr));
  const std::vector<uint8_t> bytes = fixture("err_maxpool_no_strides.tsx");
  EXPECT_EQ(failureOf([&] { m->load(bytes.data(), bytes.size(), nullptr, 0, 0, 0); }),
            "MaxPool2D - missing strides");
  EXPECT_EQ(m->layers.size(), 1u);
  EXPECT_FALSE(m->outputBuilt);
}

TEST(TsxModelLoad, ModelWrapperReportsTheReadersMessage) {
  const std::vector<uint8_t> bytes = fixture("err_layer_type_25.tsx");
  EXPECT_EQ(failureOf([&] { Ref<ModelWrapper> w(ModelWrapper::create(nullptr, bytes.data(), bytes.size())); }),
            "unknown layer type");
}

namespace {
// A back end that imports whole files, or offers max-pooling layers.
struct OfferingAccelerator : graphtest::FakeAccelerator {
  // While this is false importModel declines, which sends the loader on to the single records.
  bool imports = false;
  int poolOffers = 0;
  Layer* importModel(const uint8_t*, size_t, Shape& inputShape, const QuantRecord*, int32_t, double,
                     int32_t) override {
    if (!imports) return nullptr;
    // The shape goes back through the reference as height, width, channels, and the model takes
    // its input size from it: inputWidth is 20 below.
    inputShape = {12, 20, 3};
    return MaxPool::create(2, 2, 2, 2, Padding{});
  }
  Layer* createMaxPool(int32_t x, int32_t y, int32_t sx, int32_t sy, const Padding& p) override {
    ++poolOffers;
    return MaxPool::create(x, y, sx, sy, p);
  }
};
}  // namespace

TEST(TsxModelLoad, TheBackEndIsOfferedTheFileAndThenEachLayer) {
  const std::vector<uint8_t> bytes = fixture("names.tsx");
  Ref<OfferingAccelerator> acc(new OfferingAccelerator);
  Ref<TsxModel> layered(TsxModel::create(acc.get(), nullptr));
  layered->load(bytes.data(), bytes.size(), nullptr, 0, 0, 0);
  EXPECT_TRUE(layered->usesGraphPlanning);
  EXPECT_EQ(acc->poolOffers, 2);
  EXPECT_EQ(layered->layers.size(), 11u);

  acc->imports = true;
  Ref<TsxModel> imported(TsxModel::create(acc.get(), nullptr));
  imported->load(bytes.data(), bytes.size(), nullptr, 0, 0, 0);
  EXPECT_FALSE(imported->usesGraphPlanning);
  // The 11 layers of the run above give way to two nodes: the input and the one layer that
  // importModel returned.
  ASSERT_EQ(imported->layers.size(), 2u);
  EXPECT_EQ(imported->layers[0]->name, "input");
  EXPECT_EQ(imported->layers[1]->name, "implementation");
  EXPECT_EQ(imported->inputWidth, 20);
  EXPECT_EQ(imported->getOutputCount(), 1);
}
