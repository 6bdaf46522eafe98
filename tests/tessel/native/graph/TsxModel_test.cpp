/*
 * Checks how a hand-built graph is finished, without computing any tensor. ModelBuilder adds
 * StubLayers, which record what the model asks of them; setOutputLayers then validates the
 * indices, folds activations and crops into their producers, links concatenations and fills in the
 * facts about input and outputs. Whether a stub accepts folding or linking is set before that
 * call, because the decisions fall during it. The tests read the result from the node fields and
 * from the stubs' records. Rotation, layer queries and the choice between back end and CPU
 * convolutions are checked as well.
 */
#include "tessel/native/graph/TsxModel.h"

#include <gtest/gtest.h>

#include "FakeAccelerator.h"
#include "GraphDoubles.h"
#include "GraphTestSupport.h"
#include "tessel/native/graph/ConvolutionFactory.h"

using namespace tessel;
using graphtest::failureOf;
using graphtest::ModelBuilder;
using graphtest::StubLayer;

TEST(ModelGraph, AddLayerRecordsInputsByTheRules) {
  Ref<TsxModel> model(TsxModel::create(nullptr, nullptr));
  // An index of -1 means no input. For "a" the first index is -1 and the second, 5, is dropped
  // with it; "b" keeps 3 although only two nodes exist by then, since range checks wait for
  // setOutputLayers.
  EXPECT_EQ(model->addLayer(new StubLayer, "a", -1, 5), 0);
  EXPECT_EQ(model->addLayer(new StubLayer, "b", 3, -1), 1);
  EXPECT_EQ(model->addLayer(new StubLayer, "c", 0, 1), 2);
  EXPECT_TRUE(model->layers[0]->inputIndices.empty());
  EXPECT_EQ(model->layers[1]->inputIndices, (std::vector<int32_t>{3}));
  EXPECT_EQ(model->layers[2]->inputIndices, (std::vector<int32_t>{0, 1}));
  // A node resolves to itself until folding points it at its producer.
  EXPECT_EQ(model->layers[2]->resolved, model->layers[2].get());
  EXPECT_EQ(model->getImplementationName(), "CPU Mode");
}

TEST(ModelGraph, ActivationFolding) {
  {  // accepted: the activation node disappears
    ModelBuilder b;
    b.input();
    StubLayer& conv = b.node("conv", {0});
    conv.acceptsActivation = true;
    b.node("relu", {1}, int(kindActivation) + ActivationRelu);
    b.node("next", {2});
    b.model->setOutputLayers({3});
    // The node's kind is kindActivation plus the activation's code, and the producer is offered
    // the bare code.
    EXPECT_EQ(conv.activationsOffered, (std::vector<int32_t>{ActivationRelu}));
    EXPECT_EQ(b.info("next").inputs[0], &b.info("conv"));
    EXPECT_EQ(b.info("relu").resolved, &b.info("conv"));
  }
  {  // declined: the node stays and runs its own layer; as an output too
    ModelBuilder b;
    b.input();
    b.node("conv", {0});
    b.node("tanh", {1}, int(kindActivation) + ActivationTanh);
    b.model->setOutputLayers({2});
    EXPECT_EQ(b.model->outputNodes[0], &b.info("tanh"));
    EXPECT_EQ(b.model->getOutputLayer(0).get(), b.stubs[2].get());
  }
  {  // a producer read elsewhere keeps its plain output
    ModelBuilder b;
    b.input();
    StubLayer& add = b.node("add", {0});
    add.acceptsActivation = true;
    b.node("relu", {1}, int(kindActivation) + ActivationRelu);
    // Both relu and join read add. Folding would hand join activated values on its first input
    // too, so the offer is not even made.
    b.node("join", {1, 2});
    b.model->setOutputLayers({3});
    EXPECT_TRUE(add.activationsOffered.empty());
    EXPECT_EQ(b.info("join").inputs[1], &b.info("relu"));
  }
  {  // a linear activation without a layer of its own is the identity
    ModelBuilder b;
    b.input();
    b.node("conv", {0});
    b.model->addNode(nullptr, "linear", int(kindActivation) + ActivationLinear, {1});
    b.model->setOutputLayers({2});
    EXPECT_EQ(b.model->outputNodes[0], &b.info("conv"));
  }
}

TEST(ModelGraph, FoldingFailures) {
  struct Case {
    int32_t kind;
    std::vector<int32_t> inputs;
    bool ownLayer;
    const char* message;
  };
  // Folding needs exactly one input, and its node must have a layer. Node 1 is the conv stub,
  // which accepts nothing, and node 0 is the input, which has no layer. So {1, 1} fails on the
  // count, {0} on the missing layer, and the sigmoid because it was declined and has no layer of
  // its own to run instead.
  const Case cases[] = {
      {int(kindActivation) + ActivationRelu, {1, 1}, true, "Could not apply activation"},
      {int(kindActivation) + ActivationRelu, {0}, true, "No layer for activation"},
      {int(kindActivation) + ActivationSigmoid, {1}, false, "Could not apply activation"},
      {kindCrop, {1, 1}, true, "Could not apply cropping"},
      {kindCrop, {0}, true, "No layer for cropping"},
  };
  for (const Case& c : cases) {
    ModelBuilder b;
    b.input();
    b.node("conv", {0});
    b.model->addNode(c.ownLayer ? Ref<Layer>(new StubLayer) : nullptr, "x", c.kind, c.inputs);
    EXPECT_EQ(failureOf([&] { b.model->setOutputLayers({2}); }), c.message) << c.kind;
  }
}

TEST(ModelGraph, CropFoldingAndFlags) {
  ModelBuilder b;
  b.input();
  StubLayer& conv = b.node("conv", {0});
  conv.acceptsCrop = true;
  // The last two arguments are the crop amounts that conv is handed as the pair (2, 3). The
  // indices are conv 1, crop 2, other 3, cropTo 4 and reshape 5.
  b.model->addNode(new StubLayer, "crop", kindCrop, {1}, 2, 3);
  b.node("other", {0});
  b.node("cropTo", {2, 3}, kindCropTo);
  b.node("reshape", {4}, kindAlias);
  b.model->setOutputLayers({5});
  EXPECT_EQ(conv.crops, (std::vector<std::pair<int32_t, int32_t>>{{2, 3}}));
  EXPECT_EQ(b.info("cropTo").inputs[0], &b.info("conv"));
  EXPECT_TRUE(b.info("cropTo").inPlacePair);
  EXPECT_TRUE(b.info("reshape").aliasInput);
  EXPECT_FALSE(b.info("conv").inPlacePair);
}

TEST(ModelGraph, ConcatenationLinksOnlyWhenEveryInputCan) {
  enum Variant { AllLinkable, OneNotLinkable, OneReadTwice, ThroughCropTo };
  for (Variant v : {AllLinkable, OneNotLinkable, OneReadTwice, ThroughCropTo}) {
    ModelBuilder b;
    b.input();
    StubLayer& c1 = b.node("c1", {0});
    StubLayer& c2 = b.node("c2", {0});
    c1.linkable = true;
    c2.linkable = v != OneNotLinkable;
    int32_t second = 2;
    if (v == ThroughCropTo) second = b.model->addNode(new StubLayer, "ct", kindCropTo, {2, 0});
    int32_t concat = b.model->addNode(new StubLayer("concat"), "concat", kindConcat, {1, second});
    std::vector<int32_t> outputs{concat};
    // The reader gives c2 a second consumer; listing it as an output makes it part of the finished
    // graph.
    if (v == OneReadTwice) outputs.push_back(b.model->addLayer(new StubLayer, "reader", 2, -1));
    b.model->setOutputLayers(outputs);
    Layer* concatLayer = b.info("concat").layer.get();
    bool linked = v == AllLinkable || v == ThroughCropTo;
    EXPECT_EQ(b.info("concat").allocateFirst, linked) << v;
    if (linked) {
      // Each pair holds the concatenation's layer and the input position, 0 for c1 and 1 for c2.
      // With ThroughCropTo c2 is still linked at position 1, although the concatenation reads ct.
      EXPECT_EQ(c1.linkedTo, (std::vector<std::pair<Layer*, int32_t>>{{concatLayer, 0}}));
      EXPECT_EQ(c2.linkedTo, (std::vector<std::pair<Layer*, int32_t>>{{concatLayer, 1}}));
      EXPECT_TRUE(b.info("c1").unpooled && b.info("c2").unpooled);
    } else {
      // Linking is all or nothing: c1 could link in both of these variants but stays alone because
      // of c2.
      EXPECT_TRUE(c1.linkedTo.empty() && c2.linkedTo.empty()) << v;
      EXPECT_FALSE(b.info("c1").unpooled);
    }
  }
}

TEST(ModelGraph, FirstLayerAndOutputFacts) {
  ModelBuilder b;
  b.input();
  StubLayer& first = b.node("first", {0});
  // The last kernel entry is the input depth; 4 is one more than three channels, hence
  // extraInputChannels is 1.
  first.kernel[3] = 4;
  b.node("second", {1});
  StubLayer& head = b.node("head", {2});
  head.outputChannels = 2;
  b.model->setOutputLayers({3});
  // The answer is the layer that reads the input, not the input node itself.
  EXPECT_EQ(b.model->getInputLayer().get(), &first);
  EXPECT_EQ(b.model->extraInputChannels, 1);
  EXPECT_TRUE(b.model->multiChannelOutput);
  EXPECT_TRUE(b.model->outputBuilt);
  EXPECT_EQ(b.info("second").consumerCount, 1);
  EXPECT_EQ(b.model->getOutputCount(), 1);
  EXPECT_EQ(failureOf([&] { b.model->getOutputLayer(1); }), "Invalid output index");
  EXPECT_EQ(failureOf([&] { b.model->getOutputLayer(-1); }), "Invalid output index");
  EXPECT_EQ(failureOf([&] { b.model->getOutput(0); }), "Invalid output index");  // no run yet
  EXPECT_EQ(failureOf([&] { b.model->setOutputLayers({3}); }), "setOutputLayers - outputs already set");

  // Mean 127.5 and scale 1/127.5 map byte values to -1..1: 0 gives -127.5 / 127.5 = -1 and 255
  // gives 1.
  b.model->applyInputNormalization();
  EXPECT_EQ(first.means, (std::vector<float>{127.5f, 127.5f, 127.5f}));
  EXPECT_EQ(first.scales, (std::vector<float>(3, 1.0f / 127.5f)));
}

TEST(ModelGraph, SetOutputLayersRejectsBadGraphs) {
  struct Case {
    const char* what;
    std::function<void(ModelBuilder&)> build;
    std::vector<int32_t> outputs;
    const char* message;
  };
  // Where b.input() is called it takes index 0, so "a" is layer 1 in the messages. In the cycle
  // row a reads b and b reads a. The last row has valid indices and no cycle, and fails because
  // nothing consumes the input.
  const std::vector<Case> cases = {
      {"no input", [](ModelBuilder& b) { b.node("a", {}); }, {0}, "no input layer"},
      {"input index too large", [](ModelBuilder& b) { b.input(); b.node("a", {7}); }, {1},
       "setOutputLayers - invalid input index 7 of layer 1"},
      {"negative input index", [](ModelBuilder& b) { b.input(); b.node("a", {-2}); }, {1},
       "setOutputLayers - invalid input index -2 of layer 1"},
      {"output index", [](ModelBuilder& b) { b.input(); b.node("a", {0}); }, {2},
       "setOutputLayers - invalid output index 2"},
      {"no outputs", [](ModelBuilder& b) { b.input(); b.node("a", {0}); }, {}, "setOutputLayers - no output layers"},
      {"cycle", [](ModelBuilder& b) { b.input(); b.node("a", {0, 2}); b.node("b", {1}); }, {2},
       "setOutputLayers - the layers form a cycle at a"},
      {"input unread", [](ModelBuilder& b) { b.input(); b.node("const", {}); }, {1},
       "Model - no layer reads the input"},
  };
  for (const Case& c : cases) {
    ModelBuilder b;
    c.build(b);
    EXPECT_EQ(failureOf([&] { b.model->setOutputLayers(c.outputs); }), c.message) << c.what;
    // outputBuilt stays false after a refusal, the state in which run answers "Model output is not
    // built".
    EXPECT_FALSE(b.model->outputBuilt) << c.what;
  }
  ModelBuilder twice;
  twice.input();
  EXPECT_EQ(failureOf([&] { twice.model->addInputNode("again"); }), "input layer already exists");
}

TEST(ModelGraph, Rotation) {
  ModelBuilder b;
  b.input();
  StubLayer& a = b.node("a", {0});
  StubLayer& c = b.node("c", {1});
  b.model->setOutputLayers({2});
  // setRotation takes the absolute turn, while the layers are told the difference from the applied
  // one, modulo 4. From 0 to 3 is 3, from 3 to 1 is -2, that is 2, and asking for the current turn
  // calls no layer.
  EXPECT_FALSE(b.model->setRotation(0));
  EXPECT_TRUE(a.rotations.empty());
  EXPECT_FALSE(b.model->setRotation(3));
  EXPECT_FALSE(b.model->setRotation(1));
  EXPECT_EQ(a.rotations, (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(c.rotations, (std::vector<int32_t>{3, 2}));
  EXPECT_FALSE(b.model->setRotation(1));
  EXPECT_EQ(a.rotations.size(), 2u);

  a.ownsRotation = true;
  // With a layer that owns its rotation the call returns true and turns no weights: the request is
  // stored as 2 while the applied turn stays at 1.
  EXPECT_TRUE(b.model->setRotation(2));
  EXPECT_EQ(b.model->requestedRotation, 2);
  EXPECT_EQ(b.model->appliedRotation, 1);
  EXPECT_EQ(c.rotations.size(), 2u);
}

TEST(ModelGraph, ARotationALayerRefusesLeavesTheModelAsItWas) {
  ModelBuilder b;
  b.input();
  StubLayer& a = b.node("a", {0});
  StubLayer& c = b.node("c", {1});
  StubLayer& d = b.node("d", {2});
  b.model->setOutputLayers({3});
  c.refusesRotation = true;
  // Layers are turned in order: a takes 1, c throws, and a is given 4 - 1 = 3 more to come full
  // circle before the exception reaches the caller.
  EXPECT_EQ(failureOf([&] { b.model->setRotation(1); }), "refused turn");
  EXPECT_EQ(a.rotations, (std::vector<int32_t>{1, 3})) << "the layer before it turns back";
  EXPECT_TRUE(d.rotations.empty()) << "the layers after it are not turned";
  EXPECT_EQ(b.model->appliedRotation, 0);
  EXPECT_EQ(b.model->requestedRotation, 0);
  c.refusesRotation = false;
  EXPECT_FALSE(b.model->setRotation(2));  // a half turn any layer takes
  EXPECT_EQ(a.rotations.back(), 2);
  EXPECT_EQ(d.rotations, (std::vector<int32_t>{2}));
  EXPECT_EQ(b.model->appliedRotation, 2);
}

TEST(ModelGraph, LayerNamesOutputsAndData) {
  Ref<TsxModel> model(TsxModel::create(nullptr, nullptr));
  model->addInputNode("");
  model->addLayer(new StubLayer("layerName"), "", 0, -1);
  model->addLayer(new StubLayer, "named", 1, -1);
  EXPECT_EQ(model->getLayerName(-1), "no layer");
  EXPECT_EQ(model->getLayerName(3), "no layer");
  // A node's own name wins, then its layer's name; the input node here has neither.
  EXPECT_EQ(model->getLayerName(0), "empty layer");
  EXPECT_EQ(model->getLayerName(1), "layerName");
  EXPECT_EQ(model->getLayerName(2), "named");
  EXPECT_EQ(model->getLayerOutput(5), nullptr);
  EXPECT_EQ(model->getLayerOutput(1), nullptr);
  model->dataBlocks = {{1, 2}};
  ASSERT_NE(model->getData(0), nullptr);
  EXPECT_EQ(*model->getData(0), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(model->getData(1), nullptr);
  EXPECT_EQ(model->getData(-1), nullptr);
  std::vector<QuantRecord> records;
  model->getLayerQuantization(records, 0.5);
  EXPECT_EQ(records.size(), 3u);
  // The check for built outputs comes before the input is used, so null will do.
  EXPECT_EQ(failureOf([&] { model->run(nullptr, false); }), "Model output is not built");
}

namespace {
struct ConvCall {
  int32_t strideY, strideX, activation;
  bool deconvolution, winograd, int8;
  Tensor *weights, *pointwise, *bias;
};
// stubConvolution is a free function with no object to write to, so its calls land in this shared
// vector, which has to be cleared before use.
std::vector<ConvCall> convCalls;
Layer* stubConvolution(int32_t sy, int32_t sx, bool deconv, int32_t act, const Padding&, Tensor* w, Tensor* pw,
                       Tensor* b, bool winograd, int32_t, int32_t, bool int8) {
  convCalls.push_back({sy, sx, act, deconv, winograd, int8, w, pw, b});
  return new StubLayer("cpuConv");
}

class OfferingAccelerator : public graphtest::FakeAccelerator {
 public:
  Layer* createConv2D(int32_t, int32_t, bool transposed, int32_t, const Padding&, Tensor*, Tensor*, int32_t,
                      int32_t) override {
    // Null declines the offer, which sends transposed convolutions to the CPU factory while plain
    // ones stay with the device.
    return transposed ? nullptr : new StubLayer("deviceConv");
  }
};
}  // namespace

TEST(ModelGraph, ConvolutionsAskTheBackEndFirst) {
  // The factory is shared by the whole program, so the old one is kept here and put back at the
  // end; later tests would otherwise get stubs.
  CpuConvolutionFactory before = setCpuConvolutionFactory(&stubConvolution);
  convCalls.clear();
  Ref<Tensor> w(new Tensor(TensorType::f32, {1, 1, 1, 1}));
  Ref<OfferingAccelerator> acc(new OfferingAccelerator);
  Ref<TsxModel> model(TsxModel::create(acc.get(), nullptr));
  EXPECT_EQ(model->imageAccelerator.get(), acc.get());  // the accelerator's own answer
  model->addInputNode("in");
  Padding pad{1, 0};
  EXPECT_EQ(model->addConv2D("c", 0, w.get(), nullptr, 1, 2, pad), 1);
  EXPECT_EQ(model->layers[1]->layer->getName(), "deviceConv");
  // Once the device delivers a layer, the CPU factory is not asked.
  EXPECT_TRUE(convCalls.empty());
  EXPECT_EQ(model->addDeconv2D("d", 1, w.get(), nullptr, 2, 2, pad), 2);
  EXPECT_EQ(model->layers[2]->layer->getName(), "cpuConv");
  ASSERT_EQ(convCalls.size(), 1u);
  const ConvCall& call = convCalls[0];
  EXPECT_TRUE(call.strideY == 2 && call.strideX == 2 && call.deconvolution && call.activation == 2);
  EXPECT_TRUE(call.winograd && !call.int8 && call.weights == w.get() && !call.pointwise && !call.bias);
  EXPECT_EQ(model->layers[2]->inputIndices, (std::vector<int32_t>{1}));

  Ref<TsxModel> cpu(TsxModel::create(nullptr, nullptr));
  cpu->addInputNode("in");
  cpu->addConv2D("c", 0, w.get(), nullptr, 0, 1, pad);
  // With no accelerator even a plain convolution goes to the factory, which makes this the second
  // call.
  EXPECT_EQ(convCalls.size(), 2u);
  setCpuConvolutionFactory(before);
}
