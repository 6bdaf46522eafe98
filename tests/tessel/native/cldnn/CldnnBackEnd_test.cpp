// The clDNN back end on the fake runtime: engines, primitive ids, the
// descriptors it adds, weight memory, fused and separate activations, the
// failure messages, per-layer timing, and a network whose results equal the
// processor layers'.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "FakeCldnnRuntime.h"
#include "support/InProcessNative.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/gpu/CldnnAccelerator.h"
#include "tessel/native/gpu/CldnnLayers.h"
#include "tessel/native/gpu/CldnnRuntime.h"
#include "tessel/native/graph/ConvolutionFactory.h"
#include "tessel/native/graph/RunUtilities.h"
#include "tessel/native/layers/Concat.h"
#include "tessel/native/layers/Crop.h"
#include "tessel/native/layers/Eltwise.h"
#include "tessel/native/layers/Pooling.h"

using tessel::Layer;
using tessel::Ref;
using tessel::Shape;
using tessel::Tensor;

namespace {

// Fills a tensor with a repeatable pattern of small multiples of 1/8 between -0.75 and 0.75, all
// exact in binary. With seed 1 the first three elements are (5 - 6) / 8 = -0.125, (12 - 6) / 8 =
// 0.75 and (19 % 13 - 6) / 8 = 0. The signs are mixed, so a ReLU has something to cut. The pattern
// repeats every 13 elements, and two seeds 13 apart give the same tensor.
Ref<Tensor> cldnnFloats(Shape shape, int seed) {
  Ref<Tensor> t(new Tensor(tessel::TensorType::f32, shape));
  float* v = t->cpuWrite<float>();
  for (int64_t i = 0; i < t->elementCount(); ++i) v[i] = static_cast<float>((i * 7 + seed * 5) % 13 - 6) / 8;
  return t;
}

// Copies the elements out, so the values outlive the tensor they came from. The read is typed as
// float, so the tensor must be f32.
std::vector<float> cldnnValues(const Tensor& t) {
  const float* v = t.cpuRead<float>();
  return std::vector<float>(v, v + t.elementCount());
}

// The first field is the padding mode and the second the amount. The amount matters in mode 2,
// which the tests spell out as {2, 1}: one row or column on each side.
const tessel::Padding kSame{0, 0}, kValid{1, 0};

}  // namespace

// Each test gets a fresh fake runtime with one accelerator on engine 0, and is also a leak test,
// because TearDown counts what the fake still holds. Layers made through conv, pool or keep are
// owned by the fixture. cldnn is only a typed view of acc and owns nothing.
class CldnnBackEnd : public ::testing::Test {
 public:
  // The order matters: the fake is reset, then installed, and only then is the accelerator
  // created, since create asks the runtime for an engine.
  void SetUp() override {
    testhost::connectInProcess();
    fakecldnn::reset();
    installed = std::make_unique<fakecldnn::Installed>();
    acc = tessel::CldnnAccelerator::create(0);
    cldnn = static_cast<tessel::CldnnAccelerator*>(acc.get());
  }
  // Layers go before the accelerator, and both before the counts are read: most kinds of layer
  // hold their accelerator, so a single one left in the list would keep an engine alive. The
  // counts use EXPECT, so the last two lines run even after a mismatch and the process-wide timing
  // switch does not leak into the next test.
  void TearDown() override {
    layers.clear();
    acc = nullptr;
    EXPECT_EQ(fakecldnn::state().liveEngines, 0);
    EXPECT_EQ(fakecldnn::state().liveMemories, 0);
    EXPECT_EQ(fakecldnn::state().liveTopologies, 0);
    EXPECT_EQ(fakecldnn::state().liveNetworks, 0);
    installed.reset();
    tessel::setPerLayerTiming(false);
  }
  // Takes ownership of a newly created layer and hands the same pointer back. The Ref in the list
  // keeps that pointer valid until TearDown, which lets tests hold plain Layer pointers.
  Layer* keep(Layer* layer) {
    layers.emplace_back(layer);
    return layer;
  }
  // Makes a convolution with [out, kh, kw, in] weights and one bias per output, undilated and with
  // the same stride on both axes. Nothing is added to a network yet. The local Refs to the weights
  // and bias end with this call, so a later read such as c->weights relies on what the layer
  // itself holds.
  Layer* conv(int out, int kh, int kw, int in, int activation = 0, tessel::Padding padding = kSame,
              bool deconvolution = false, int stride = 1) {
    Ref<Tensor> w = cldnnFloats({out, kh, kw, in}, out + kh);
    Ref<Tensor> b = cldnnFloats({out}, 3);
    return keep(acc->createConv2D(stride, stride, deconvolution, activation, padding, w.get(), b.get(), 1, 1));
  }
  Layer* pool(int size, int stride, tessel::Padding padding = kSame) {
    return keep(acc->createMaxPool(size, size, stride, stride, padding));
  }
  std::string failure(const std::function<void()>& f) { return testhost::failureOf(f); }
  // Finds what the fake recorded for a primitive id and throws when there is none, so a wrong id
  // fails the test with its name. The result refers into the fake's own record; the tests finish
  // with it before they add the next primitive.
  const fakecldnn::Added& added(const std::string& id) {
    for (const auto& a : fakecldnn::state().topology)
      if (a.id == id) return a;
    throw std::runtime_error("not added: " + id);
  }
  // Must be read afresh after addPrimitive: a convolution with a separate activation answers a
  // different id from then on.
  static std::string idOf(Layer* l) { return static_cast<const char*>(l->getPrimitiveId()); }

  // Declared first so that it is destroyed last, after the layers and the accelerator that call
  // into the runtime. TearDown releases them in the same order by hand.
  std::unique_ptr<fakecldnn::Installed> installed;
  Ref<tessel::Accelerator> acc;
  tessel::CldnnAccelerator* cldnn = nullptr;
  std::vector<Ref<Layer>> layers;
};

TEST_F(CldnnBackEnd, EnginesListedByTheRuntime) {
  // Each entry gives the two numbers that make up the device name, and whether the fake refuses to
  // create an engine at that index.
  fakecldnn::state().engines = {{24, 1100, false}, {8, 900, true}, {12, 750, false}};
  const auto devices = tessel::CldnnAccelerator::listDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].index, 0);
  EXPECT_EQ(devices[0].name, "Cldnn 24x1100MHz");
  // The index is the runtime's own, not the position in the list, because create takes it: the
  // second device listed is still number 2.
  EXPECT_EQ(devices[1].index, 2);  // the refused index is left out
  EXPECT_EQ(devices[1].name, "Cldnn 12x750MHz");
  // A refused engine is an error with a message, unlike a runtime whose entry points are missing,
  // where create returns null.
  EXPECT_EQ(failure([] { tessel::CldnnAccelerator::create(1); }), "Could not create engine for CldnnAccelerator");

  fakecldnn::state().missing = {"cldnn_get_engine_count", "cldnn_create_engine"};
  // The table is built again after each change to the missing names, here and when they are
  // restored, so that the back end sees the change.
  fakecldnn::table();
  EXPECT_TRUE(tessel::CldnnAccelerator::listDevices().empty());
  EXPECT_FALSE(tessel::CldnnAccelerator::create(0));  // no runtime: no back end, as with no device
  fakecldnn::state().missing.clear();
  fakecldnn::table();
}

// Ids are numbered when a layer is created, not when it is added, and all kinds draw from one
// counter. If the first convolution is conv2d_12, the pool after it is maxpool_13 and the next
// convolution conv2d_14.
TEST_F(CldnnBackEnd, PrimitiveIdsShareOneCounter) {
  Layer* first = conv(2, 1, 1, 1);
  Layer* between = pool(2, 2);
  Layer* second = conv(2, 1, 1, 1);
  const std::string a = idOf(first);
  ASSERT_EQ(a.rfind("conv2d_", 0), 0u);
  // "conv2d_" is seven characters long, so the rest is the number. The counter's start is not
  // assumed; the ids that follow are checked relative to this one, so no other layer may be
  // created in between.
  const int n = std::stoi(a.substr(7));
  EXPECT_EQ(idOf(between), "maxpool_" + std::to_string(n + 1));
  EXPECT_EQ(idOf(second), "conv2d_" + std::to_string(n + 2));
  EXPECT_EQ(idOf(conv(1, 4, 4, 1, 0, kSame, true, 2)), "deconv_" + std::to_string(n + 3));
  EXPECT_EQ(idOf(keep(acc->createConcat(-1))), "concat_" + std::to_string(n + 4));
  EXPECT_EQ(idOf(keep(acc->createEltwise(1))), "eltwise_" + std::to_string(n + 5));
  EXPECT_EQ(idOf(keep(acc->createCrop(1, 1))), "crop_" + std::to_string(n + 6));
  // The feature axis is asked for as -1; another axis is refused when the layer is created, before
  // any network exists.
  EXPECT_EQ(failure([&] { acc->createConcat(1); }), "CLDNN - todo concat axis");
}

// The network's convolution takes full [O, KH, KW, I] kernels read
// undilated: depthwise [C, KH, KW] weights would be read as C x C kernels
// (past their end) and a dilation would be dropped, so both are left to
// the processor, whose layer the network then refuses by name.
TEST_F(CldnnBackEnd, ConvolutionsTheNetworkCannotExpressAreLeftToTheProcessor) {
  struct Case {
    const char* what;
    Shape weights;
    int dilationX, dilationY;
  };
  // Weights with three dimensions mean depthwise. The last row dilates one axis only, so a check
  // that looked at dilationX alone would fail here.
  const Case cases[] = {
      {"depthwise", {3, 3, 3}, 1, 1},
      {"depthwise 1x1", {4, 1, 1}, 1, 1},
      {"dilated", {2, 3, 3, 3}, 2, 2},
      {"dilated across", {2, 3, 3, 3}, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<Tensor> w = cldnnFloats(c.weights, 1), b = cldnnFloats({c.weights[0]}, 2);
    // Being left to the processor shows as a null layer, not an exception, and holds for
    // transposed convolutions too.
    for (bool transposed : {false, true})
      EXPECT_EQ(acc->createConv2D(1, 1, transposed, 0, kSame, w.get(), b.get(), c.dilationX, c.dilationY), nullptr);
  }
  // The counterpart: the same weight shape as in the dilated rows is accepted once both dilations
  // are 1, so those refusals came from the dilation and not from the shape.
  Ref<Tensor> w = cldnnFloats({2, 3, 3, 3}, 1), b = cldnnFloats({2}, 2);
  EXPECT_NE(keep(acc->createConv2D(1, 1, false, 0, kSame, w.get(), b.get(), 1, 1)), nullptr);
}

TEST_F(CldnnBackEnd, WeightsAttachedOrReordered) {
  cldnn->beginNetwork(4, 3, 2);
  // With a 1x1 kernel, [O, 1, 1, I] and the device's output, input, row, column order put the
  // elements in the same sequence, so the tensor's memory can be attached as it is.
  Layer* pointwise = conv(3, 1, 1, 2);
  fakecldnn::state().log.clear();
  // A null input stands for the network's own input, the primitive named "_input". The log is
  // cleared just before, so it holds only the calls this one layer causes.
  cldnn->addPrimitive(pointwise, {nullptr});
  EXPECT_EQ(fakecldnn::state().log, (std::vector<std::string>{"attach", "add data " + idOf(pointwise) + "_weights",
                                                               "attach", "add data " + idOf(pointwise) + "_bias",
                                                               "add convolution " + idOf(pointwise)}));
  // A 3x3 kernel has to be reordered, which takes a device allocation written under a lock. The
  // bias has one dimension and nothing to reorder, so it is attached even here.
  Layer* full = conv(2, 3, 3, 3);
  fakecldnn::state().log.clear();
  cldnn->addPrimitive(full, {pointwise});
  EXPECT_EQ(fakecldnn::state().log,
            (std::vector<std::string>{"allocate", "lock", "unlock", "add data " + idOf(full) + "_weights", "attach",
                                      "add data " + idOf(full) + "_bias", "add convolution " + idOf(full)}));
  // Output channel, input channel, row, column; from [O, KH, KW, I].
  auto* c = static_cast<tessel::CldnnConv2D*>(full);
  const std::vector<float> stored = cldnnValues(*c->weights);
  const std::vector<float> device = fakecldnn::memoryFloats(added(idOf(full) + "_weights").data.mem);
  // Stops the test on a size mismatch, since the loops below index both vectors without a check.
  // Both should hold 2 * 3 * 3 * 3 = 54 elements.
  ASSERT_EQ(device.size(), stored.size());
  // For output 1, input 2, row 0, column 1 the device index is ((1 * 3 + 2) * 3 + 0) * 3 + 1 = 46,
  // and the stored index is ((1 * 3 + 0) * 3 + 1) * 3 + 2 = 32.
  for (int o = 0; o < 2; ++o)
    for (int i = 0; i < 3; ++i)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
          EXPECT_EQ(device[static_cast<size_t>(((o * 3 + i) * 3 + y) * 3 + x)],
                    stored[static_cast<size_t>(((o * 3 + y) * 3 + x) * 3 + i)]);
  // A second network makes the memories again, each released once.
  fakecldnn::state().log.clear();
  cldnn->beginNetwork(4, 3, 2);
  cldnn->addPrimitive(pointwise, {nullptr});
  // The two are the weight and bias memories of the layer that was added again. The 3x3 layer is
  // not added here, and its own two memories would raise the count to 4 if beginNetwork released
  // them.
  EXPECT_EQ(std::count(fakecldnn::state().log.begin(), fakecldnn::state().log.end(), "release memory"), 2);
}

TEST_F(CldnnBackEnd, DescriptorValues) {
  cldnn->beginNetwork(9, 7, 2);
  // Sizes are ordered batch, features, width, height, while beginNetwork takes width, height,
  // channels: (9, 7, 2) becomes {1, 2, 9, 7}. The data type and format are the ones the
  // MemoryLayouts test expects for f32 tensors.
  const auto& input = added("_input").inputLayout.layout;
  EXPECT_EQ(input.dataType, 132u);
  EXPECT_EQ(input.format, 2);
  EXPECT_EQ((std::vector<int>{input.size.sizes[0], input.size.sizes[1], input.size.sizes[2], input.size.sizes[3]}),
            (std::vector<int>{1, 2, 9, 7}));

  // In mode 0 the output is the input divided by the stride, rounded up: 9 / 2 gives 5 and 7 / 2
  // gives 4. The width then needs (5 - 1) * 2 + 3 - 9 = 2 columns of padding and the height (4 -
  // 1) * 2 + 3 - 7 = 2 rows, one on each side, hence the offsets of -1.
  Layer* strided = conv(4, 3, 3, 2, 1, kSame, false, 2);
  cldnn->addPrimitive(strided, {nullptr});
  const auto& c = added(idOf(strided)).convolution;
  EXPECT_EQ(added(idOf(strided)).inputs, std::vector<std::string>{"_input"});
  EXPECT_EQ(c.stride.sizes[2], 2);
  EXPECT_EQ(c.stride.sizes[3], 2);
  EXPECT_EQ(c.inputOffset.sizes[2], -1);  // minus the padding
  EXPECT_EQ(c.inputOffset.sizes[3], -1);
  EXPECT_EQ(c.withActivation, 3u);  // ReLU fused for code 1
  EXPECT_EQ(c.activationNegativeSlope, 0.0f);
  EXPECT_EQ(c.withOutputSize, 1u);  // explicit size in padding mode 0 only
  EXPECT_EQ((std::vector<int>{c.outputSize.sizes[1], c.outputSize.sizes[2], c.outputSize.sizes[3]}),
            (std::vector<int>{4, 5, 4}));
  EXPECT_EQ(c.split, 1u);
  EXPECT_EQ(added(idOf(strided)).weights, std::vector<std::string>{idOf(strided) + "_weights"});
  int32_t w, h, ch;
  strided->getOutputSize(w, h, ch);
  EXPECT_EQ((std::vector<int>{w, h, ch}), (std::vector<int>{5, 4, 4}));

  // Takes four input channels because the strided layer before it has four outputs. Activation
  // code 0 adds nothing, and mode 1 leaves the output size to the runtime.
  Layer* valid = conv(1, 3, 3, 4, 0, kValid);
  cldnn->addPrimitive(valid, {strided});
  EXPECT_EQ(added(idOf(valid)).convolution.withOutputSize, 0u);
  EXPECT_EQ(added(idOf(valid)).convolution.withActivation, 0u);

  // Deconvolution: SX * (W - 1) + KW - 2 * padding.
  Layer* up = conv(2, 4, 4, 4, 0, {2, 1}, true, 2);
  // The input is the strided layer's 5 x 4 output, so the result is 2 * 4 + 4 - 2 = 10 wide and 2
  // * 3 + 4 - 2 = 8 high. The 2 taken off is the explicit padding of 1 on both sides.
  cldnn->addPrimitive(up, {strided});
  up->getOutputSize(w, h, ch);
  EXPECT_EQ((std::vector<int>{w, h, ch}), (std::vector<int>{2 * 4 + 4 - 2, 2 * 3 + 4 - 2, 2}));
  EXPECT_EQ(added(idOf(up)).type, "deconvolution");
  EXPECT_EQ(added(idOf(up)).deconvolution.inputOffset.sizes[2], -1);
  EXPECT_EQ(added(idOf(up)).deconvolution.withOutputSize, 0u);

  // Max pooling: window, offsets; mode 0 pads, modes 1 and 2 divide.
  Layer* same = pool(3, 2);
  cldnn->addPrimitive(same, {nullptr});
  const auto& p = added(idOf(same)).pooling;
  EXPECT_EQ(p.mode, 0);
  EXPECT_EQ((std::vector<int>{p.size.sizes[2], p.size.sizes[3], p.stride.sizes[2], p.inputOffset.sizes[2],
                              p.inputOffset.sizes[3], p.outputSize.sizes[2], p.outputSize.sizes[3]}),
            (std::vector<int>{3, 3, 2, -1, -1, 5, 4}));
  Layer* divided = pool(2, 2, kValid);
  // Without padding the incomplete last window is dropped: (9 - 2) / 2 + 1 = 4 and (7 - 2) / 2 + 1
  // = 3, where mode 0 would round up to 5 x 4.
  cldnn->addPrimitive(divided, {nullptr});
  divided->getOutputSize(w, h, ch);
  EXPECT_EQ((std::vector<int>{w, h, ch}), (std::vector<int>{4, 3, 2}));
  EXPECT_EQ(added(idOf(divided)).pooling.withOutputSize, 0u);

  // Concatenation along features; the crop.
  Layer* cat = keep(acc->createConcat(-1));
  // One layer may serve as both inputs. Width and height stay 5 x 4 and the features add up, 2 + 2
  // = 4. Axis 1 is the feature position in the runtime's size order.
  cldnn->addPrimitive(cat, {same, same});
  EXPECT_EQ(added(idOf(cat)).concatenation.axis, 1);
  cat->getOutputSize(w, h, ch);
  EXPECT_EQ((std::vector<int>{w, h, ch}), (std::vector<int>{5, 4, 4}));
  Layer* crop = keep(acc->createCrop(2, 1));
  // The first input is cropped and the second only lends its size. The primitive therefore lists
  // "_input" alone, and the pool's 5 x 4 ends up in referenceInput. With offsets 2 and 1 the
  // window ends at column 7 of 9 and row 5 of 7.
  cldnn->addPrimitive(crop, {nullptr, same});
  const auto& cr = added(idOf(crop));
  EXPECT_EQ(cr.inputs, std::vector<std::string>{"_input"});
  EXPECT_EQ((std::vector<int>{cr.crop.referenceInput.sizes[1], cr.crop.referenceInput.sizes[2],
                              cr.crop.referenceInput.sizes[3], cr.crop.offsets.sizes[2], cr.crop.offsets.sizes[3]}),
            (std::vector<int>{2, 5, 4, 2, 1}));
}

TEST_F(CldnnBackEnd, EltwiseModes) {
  cldnn->beginNetwork(3, 3, 1);
  // Pairs the layer's operation code with the runtime's mode. The two numberings differ, so a code
  // passed through unchanged would pick the wrong operation for 0 and 1.
  for (auto [code, mode] : {std::pair{0, 3}, std::pair{1, 0}, std::pair{2, 2}}) {
    Layer* e = keep(acc->createEltwise(code));
    cldnn->addPrimitive(e, {nullptr, nullptr});
    EXPECT_EQ(added(idOf(e)).eltwise.mode, mode) << code;
  }
}

TEST_F(CldnnBackEnd, ActivationsTheRuntimeDoesNotFuse) {
  cldnn->beginNetwork(3, 3, 1);
  struct Case {
    int code;
    int func;
    float slope;
  };
  // Each of these codes adds two primitives: the plain convolution under its base id, and an
  // activation under that id with "_act" that reads it. Only code 3 carries a slope, 0.1.
  for (const Case& k : {Case{2, 1, 0.0f}, Case{3, 4, 0.1f}, Case{7, 2, 0.0f}}) {
    Layer* c = conv(1, 1, 1, 1, k.code);
    cldnn->addPrimitive(c, {nullptr});
    // id() gives the convolution's own name. getPrimitiveId cannot be used for this, as it already
    // answers the activation's.
    const std::string base = static_cast<tessel::CldnnConv2D*>(c)->id();
    EXPECT_EQ(added(base).convolution.withActivation, 0u);
    const auto& act = added(base + "_act");
    EXPECT_EQ(act.inputs, std::vector<std::string>{base});
    EXPECT_EQ(act.activation.activationFunc, k.func);
    EXPECT_EQ(act.activation.additionalParams.a, k.slope);
    EXPECT_EQ(idOf(c), base + "_act");  // readers take the activation
  }
  // Creating such a layer succeeds; the refusal comes when it is added, which is why only
  // addPrimitive stands inside the failure check.
  for (int code : {4, 5, 6}) {
    Layer* c = conv(1, 1, 1, 1, code);
    EXPECT_EQ(failure([&] { cldnn->addPrimitive(c, {nullptr}); }),
              "Cldnn - unsupported activation " + std::to_string(code));
  }
}

TEST_F(CldnnBackEnd, InputsMustBeAddedFirst) {
  cldnn->beginNetwork(20, 20, 1);
  Layer* notYet = pool(2, 2);
  Layer* reader = pool(2, 2);
  testing::internal::CaptureStdout();
  // A layer that has not been added has no output size yet. The back end prints which input is at
  // fault and then fails on the size. The exception is caught inside failure, so the stdout
  // capture is always ended on the next line.
  const std::string error = failure([&] { cldnn->addPrimitive(reader, {notYet}); });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Input not yet processed:" + idOf(notYet) + "\n");
  EXPECT_EQ(error, "Invalid input size when creating MaxPool");

  Layer* wide = pool(1, 1);
  cldnn->addPrimitive(wide, {nullptr});
  // A kernel one row high and two columns wide, without padding, takes 20 x 20 to 19 x 20.
  // Concatenation needs equal width and height, and the message gives the width first.
  Layer* narrow = conv(1, 1, 2, 1, 0, kValid);
  cldnn->addPrimitive(narrow, {nullptr});
  Layer* cat = keep(acc->createConcat(-1));
  EXPECT_EQ(failure([&] { cldnn->addPrimitive(cat, {wide, narrow}); }), "Concat - size mismatch 20,20 != 19,20");
}

TEST_F(CldnnBackEnd, FailureMessages) {
  struct Case {
    const char* what;
    // Maps a runtime function to the number of its calls that succeed before one fails, counted
    // from when the map is set. {"attachMemory", 1} lets the weights attach and fails on the bias.
    std::map<std::string, int> failing;
    std::function<void(CldnnBackEnd&)> act;
    std::string error;
  };
  // The text the fake gives as its last error. Expected messages that end with it come from a
  // failed runtime call; those without it come from the back end's own checks.
  const std::string fake = ": fake runtime error";
  const auto begin = [](CldnnBackEnd& t) { t.cldnn->beginNetwork(4, 4, 1); };
  // The kernel size picks the path: 1 attaches the weights, while 3 allocates, locks and unlocks
  // memory for them.
  const auto addConv = [](int kernel) {
    return [kernel](CldnnBackEnd& t) {
      t.cldnn->beginNetwork(4, 4, 1);
      t.cldnn->addPrimitive(t.conv(1, kernel, kernel, 1), {nullptr});
    };
  };
  // Takes a network through all its stages with a single 1x1 pool. A pool has no weights, so the
  // first allocation and lock belong to the input and the second lock to the output.
  const auto run = [](CldnnBackEnd& t) {
    t.cldnn->beginNetwork(2, 2, 1);
    Layer* p = t.pool(1, 1);
    t.cldnn->addPrimitive(p, {nullptr});
    t.cldnn->endNetwork();
    Ref<Tensor> in = cldnnFloats({2, 2, 1}, 1);
    t.cldnn->runNetwork(in, p, nullptr);
  };
  // Adds the layer with the given number of inputs, each of them the network's own, so the wrong
  // counts can be tried as well as the right one.
  const auto addTwo = [](std::function<Layer*(CldnnBackEnd&)> make, int inputs) {
    return [make, inputs](CldnnBackEnd& t) {
      t.cldnn->beginNetwork(4, 4, 1);
      std::vector<Layer*> list(static_cast<size_t>(inputs), nullptr);
      t.cldnn->addPrimitive(make(t), list);
    };
  };
  // Two inputs, the one at `slot` a layer not added yet.
  const auto unsized = [](std::function<Layer*(CldnnBackEnd&)> make, int slot) {
    // The layer in the slot is created but never added, so its size stays unknown while the other
    // input is valid. This shows which of the two the message names.
    return [make, slot](CldnnBackEnd& t) {
      t.cldnn->beginNetwork(4, 4, 1);
      std::vector<Layer*> list{nullptr, nullptr};
      list[static_cast<size_t>(slot)] = t.pool(1, 1);
      testing::internal::CaptureStdout();  // "Input not yet processed:..."
      try {
        t.cldnn->addPrimitive(make(t), list);
      } catch (...) {
        // The capture has to end on this path too, since GoogleTest allows only one stdout capture
        // at a time and the next case starts another. The exception is passed on for failure to
        // read.
        testing::internal::GetCapturedStdout();
        throw;
      }
      testing::internal::GetCapturedStdout();
    };
  };
  // In the cases that add a convolution, addPrimitive call 0 is the input primitive, made by
  // beginNetwork; call 1 is the weights and call 2 the bias.
  const std::vector<Case> cases{
      {"topology", {{"createTopology", 0}}, begin, "Cldnn - could not create topology" + fake},
      {"input primitive", {{"addPrimitive", 0}}, begin, "Cldnn - could not add input primitive" + fake},
      {"attach weights", {{"attachMemory", 0}}, addConv(1), "Could not attach weight memory" + fake},
      {"attach bias", {{"attachMemory", 1}}, addConv(1), "Could not attach bias memory" + fake},
      {"allocate weights", {{"allocateMemory", 0}}, addConv(3), "cldnn could not allocate weight memory" + fake},
      {"lock weights", {{"lockMemory", 0}}, addConv(3), "Could not lock weight memory" + fake},
      {"unlock weights", {{"unlockMemory", 0}}, addConv(3), "Could not unlock weight memory" + fake},
      {"add weights", {{"addPrimitive", 1}}, addConv(1), "Could not add weight primitive" + fake},
      {"add bias", {{"addPrimitive", 2}}, addConv(1), "Could not add bias primitive" + fake},
      {"channels",
       {},
       [](CldnnBackEnd& t) {
         t.cldnn->beginNetwork(4, 4, 3);
         t.cldnn->addPrimitive(t.conv(1, 1, 1, 2), {nullptr});
       },
       "Invalid input channel count when creating Conv2d"},
      {"concat inputs", {}, addTwo([](CldnnBackEnd& t) { return t.keep(t.acc->createConcat(-1)); }, 1),
       "Concat - expected 2 inputs"},
      {"eltwise inputs", {}, addTwo([](CldnnBackEnd& t) { return t.keep(t.acc->createEltwise(1)); }, 3),
       "Eltwise - expected 2 inputs"},
      {"eltwise op", {}, addTwo([](CldnnBackEnd& t) { return t.keep(t.acc->createEltwise(7)); }, 2),
       "Unknown eltwise operation"},
      {"crop inputs", {}, addTwo([](CldnnBackEnd& t) { return t.keep(t.acc->createCrop(0, 0)); }, 1),
       "Crop - expected 2 inputs"},
      {"eltwise sizes",
       {},
       [](CldnnBackEnd& t) {
         t.cldnn->beginNetwork(4, 4, 1);
         // Halves the 4 x 4 input to 2 x 2, so both inputs have known sizes that differ. The
         // expected text keeps the message's uneven spacing.
         Layer* half = t.pool(2, 2);
         t.cldnn->addPrimitive(half, {nullptr});
         t.cldnn->addPrimitive(t.keep(t.acc->createEltwise(1)), {nullptr, half});
       },
       "Eltwise - size mismatch 4,4, 1 != 2,2,1"},
      {"concat first input", {}, unsized([](CldnnBackEnd& t) { return t.keep(t.acc->createConcat(-1)); }, 0),
       "Invalid input[0] size when creating Concat"},
      {"concat second input", {}, unsized([](CldnnBackEnd& t) { return t.keep(t.acc->createConcat(-1)); }, 1),
       "Invalid input[1] size when creating Concat"},
      {"eltwise first input", {}, unsized([](CldnnBackEnd& t) { return t.keep(t.acc->createEltwise(1)); }, 0),
       "Invalid input[0] size when creating Eltwise"},
      {"eltwise second input", {}, unsized([](CldnnBackEnd& t) { return t.keep(t.acc->createEltwise(1)); }, 1),
       "Invalid input[1] size when creating Eltwise"},
      {"crop reference", {}, unsized([](CldnnBackEnd& t) { return t.keep(t.acc->createCrop(0, 0)); }, 1),
       "Invalid reference size for crop"},
      {"build", {{"buildNetwork", 0}}, run, "Could not build cldnn network" + fake},
      {"add before begin",
       {},
       [](CldnnBackEnd&) {
         // Needs an accelerator of its own, because the fixture's has already begun networks in
         // the cases above.
         Ref<tessel::Accelerator> fresh = tessel::CldnnAccelerator::create(0);
         Ref<Layer> p(fresh->createMaxPool(1, 1, 1, 1, kSame));
         fresh->addPrimitive(p.get(), {nullptr});
       },
       "Could not add primitive to cldnn topology: no network begun"},
      {"build before begin", {}, [](CldnnBackEnd&) { tessel::CldnnAccelerator::create(0)->endNetwork(); },
       "Could not build cldnn network: no network begun"},
      {"run before build",
       {},
       [](CldnnBackEnd& t) {
         t.cldnn->beginNetwork(2, 2, 1);
         Ref<Tensor> in = cldnnFloats({2, 2, 1}, 1);
         t.cldnn->runNetwork(in, t.pool(1, 1), nullptr);
       },
       "Could not execute network: no network built"},
      {"input buffer", {{"setNetworkInput", 0}}, run, "Could not set input buffer" + fake},
      {"execute", {{"executeNetwork", 0}}, run, "Could not execute network" + fake},
      {"output memory", {{"getNetworkOutputMemory", 0}}, run, "Could not get output memory" + fake},
      {"memory layout", {{"getMemoryLayout", 0}}, run, "Could not get memory layout" + fake},
      {"lock output", {{"lockMemory", 1}}, run, "Could not lock memory" + fake},
      {"allocate input", {{"allocateMemory", 0}}, run, "cldnn bad allocation" + fake},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share the fixture's accelerator, so the map is set just before the action and
    // cleared right after it; otherwise a failure could reach the next case. Together with the
    // counts in TearDown, the loop also shows that objects made before a failure are released.
    fakecldnn::state().failing = c.failing;
    EXPECT_EQ(failure([&] { c.act(*this); }), c.error);
    fakecldnn::state().failing.clear();
  }
}

// The network is built with fusing, data optimisation and tuning mode 0
// with its cache file; a failed unlock after a copy is not checked: the
// bytes have moved.
TEST_F(CldnnBackEnd, BuildOptionsAndUncheckedUnlocks) {
  cldnn->beginNetwork(2, 2, 1);
  Layer* p = pool(1, 1);
  cldnn->addPrimitive(p, {nullptr});
  cldnn->endNetwork();
  using Options = std::vector<std::pair<int32_t, std::string>>;
  EXPECT_EQ(fakecldnn::state().buildOptions, (Options{{tessel::cldnn::kBuildOptionFusing, "1"},
                                                      {tessel::cldnn::kBuildOptionOptimizeData, "1"},
                                                      {tessel::cldnn::kBuildOptionTuningConfig, "0 c:/temp/cldnn.tune"}}));
  Ref<Tensor> in = cldnnFloats({2, 2, 1}, 1);
  // A 1x1 pool returns its input unchanged, so the expected output is the input itself. The
  // comparison uses a separate tensor with the same seed, one that was never handed to the
  // network.
  for (int failingUnlock : {0, 1}) {  // the input's upload, the output's download
    SCOPED_TRACE(failingUnlock);
    Ref<Tensor> fresh = cldnnFloats({2, 2, 1}, 1);
    fakecldnn::state().failing = {{"unlockMemory", failingUnlock}};
    Ref<Tensor> out = cldnn->runNetwork(fresh, p, nullptr);
    fakecldnn::state().failing.clear();
    EXPECT_EQ(cldnnValues(*out), cldnnValues(*in));
  }
}

// The runtime's memories hold 8-bit or 32-bit elements: a tensor of
// another element size gets no device memory (its bytes would not fit),
// and the network's input must be Float32.
TEST_F(CldnnBackEnd, TensorsOfOtherElementSizes) {
  // The elements of these types are 8 or 2 bytes wide, neither of which the runtime holds.
  for (tessel::TensorType type : {tessel::TensorType::f64, tessel::TensorType::s64, tessel::TensorType::f16,
                                  tessel::TensorType::s16}) {
    SCOPED_TRACE(static_cast<int>(type));
    Ref<Tensor> t(new Tensor(type, {2, 2, 1}));
    t->zero();
    EXPECT_EQ(failure([&] { acc->alloc(t.get(), static_cast<size_t>(t->byteSize())); }),
              "cldnn bad allocation: tensor element type not held by the runtime");
  }
  cldnn->beginNetwork(2, 2, 1);
  Layer* p = pool(1, 1);
  cldnn->addPrimitive(p, {nullptr});
  cldnn->endNetwork();
  // u8 and s32 have element sizes that fit a device memory, yet they are refused as network input:
  // this check is on the type, not on the size.
  for (tessel::TensorType type : {tessel::TensorType::f64, tessel::TensorType::u8, tessel::TensorType::s32}) {
    SCOPED_TRACE(static_cast<int>(type));
    Ref<Tensor> in(new Tensor(type, {2, 2, 1}));
    in->zero();
    EXPECT_EQ(failure([&] { cldnn->runNetwork(in, p, nullptr); }), "Could not set input buffer: input must be Float32");
  }
  // Zero even while the layer and the built network are alive: the pool has no weights, and the
  // refused runs left no input memory behind.
  EXPECT_EQ(fakecldnn::state().liveMemories, 0);
}

TEST_F(CldnnBackEnd, AProcessorLayerAndAMissingErrorText) {
  cldnn->beginNetwork(4, 4, 1);
  Ref<Layer> cpu(tessel::MaxPool::create(2, 2, 2, 2, kSame));
  // A processor layer has no primitive id, so the message has nothing between its two spaces.
  EXPECT_EQ(failure([&] { cldnn->addPrimitive(cpu.get(), {nullptr}); }),
            "Could not add primitive to cldnn topology  (-1): fake runtime error");
  fakecldnn::state().missing = {"cldnn_get_last_error_message"};
  fakecldnn::table();
  // Counted from here, after beginNetwork has already added the input primitive, so call 2 is the
  // convolution itself. Without the function that supplies the error text, the message ends in
  // "?".
  fakecldnn::state().failing = {{"addPrimitive", 2}};  // weights, bias, then the convolution
  Layer* c = conv(1, 1, 1, 1);
  EXPECT_EQ(failure([&] { cldnn->addPrimitive(c, {nullptr}); }),
            "Could not add primitive to cldnn topology " + idOf(c) + " (-1): ?");
  fakecldnn::state().missing.clear();
  fakecldnn::table();
}

TEST_F(CldnnBackEnd, MemoryLayouts) {
  // Allocates device memory for a tensor, asks the runtime how it is laid out, and frees it before
  // returning, so the count in TearDown stays at zero. The accelerator's buffer is the runtime's
  // memory handle under another type.
  const auto layoutOf = [&](tessel::TensorType type, Shape shape) {
    Ref<Tensor> t(new Tensor(type, shape));
    const tessel::AcceleratorBuffer buffer = acc->alloc(t.get(), static_cast<size_t>(t->byteSize()));
    tessel::cldnn::Status status;
    const tessel::cldnn::Layout layout = tessel::cldnn::call(
        tessel::cldnn::runtime().getMemoryLayout, status, reinterpret_cast<tessel::cldnn::Memory>(buffer));
    acc->free(buffer);
    return std::vector<int>{static_cast<int>(layout.dataType), layout.format, layout.size.sizes[0],
                            layout.size.sizes[1], layout.size.sizes[2], layout.size.sizes[3]};
  };
  // Tensor shapes run height, width, channels, with an optional batch in front; the runtime's
  // sizes run batch, features, width, height. [3, 4, 5] becomes {1, 5, 4, 3}, the missing batch
  // counting as 1.
  EXPECT_EQ(layoutOf(tessel::TensorType::f32, {3, 4, 5}), (std::vector<int>{132, 2, 1, 5, 4, 3}));
  EXPECT_EQ(layoutOf(tessel::TensorType::u8, {2, 3, 4, 5}), (std::vector<int>{65, 2, 2, 5, 4, 3}));
}

TEST_F(CldnnBackEnd, OutputMustBeFloat32) {
  cldnn->beginNetwork(2, 2, 1);
  Layer* p = pool(1, 1);
  cldnn->addPrimitive(p, {nullptr});
  cldnn->endNetwork();
  fakecldnn::state().overrideOutput = true;
  // The sizes match the real output, one feature of 2 x 2, so the element type is the only thing
  // left to object to.
  fakecldnn::state().outputLayoutOverride = tessel::cldnn::layout(1, 1, 2, 2, tessel::cldnn::kDataU8);
  Ref<Tensor> in = cldnnFloats({2, 2, 1}, 1);
  EXPECT_EQ(failure([&] { cldnn->runNetwork(in, p, nullptr); }), "Get output - expected float32 output");
}

TEST_F(CldnnBackEnd, PerLayerTimingFromTheLastInterval) {
  // Builds and runs a one-pool network on the given accelerator. The layer is created on that
  // accelerator and not through the fixture's pool, which would use acc.
  const auto timeOfOnePool = [&](tessel::Accelerator& on) {
    auto& backEnd = static_cast<tessel::CldnnAccelerator&>(on);
    backEnd.beginNetwork(2, 2, 1);
    Ref<Layer> p(on.createMaxPool(1, 1, 1, 1, kSame));
    backEnd.addPrimitive(p.get(), {nullptr});
    backEnd.endNetwork();
    Ref<Tensor> in = cldnnFloats({2, 2, 1}, 1);
    backEnd.runNetwork(in, p.get(), nullptr);
    return p->getRunTime();
  };
  EXPECT_EQ(timeOfOnePool(*acc), 0.0);
  tessel::setPerLayerTiming(true);
  // The second accelerator is created after the switch is turned on; the fixture's was created
  // with it off and reports 0. The expected value is 2500000 nanoseconds in seconds, 0.0025.
  Ref<tessel::Accelerator> timed = tessel::CldnnAccelerator::create(0);
  EXPECT_DOUBLE_EQ(timeOfOnePool(*timed), 2500000 * 1e-9);
}

// The host may collect the accelerator's handle while it holds layers made
// on it.  A convolution (which the accelerator itself holds) then answers
// 0; the other kinds keep their accelerator and still answer its profile.
TEST_F(CldnnBackEnd, RunTimesAfterTheAcceleratorsHandleIsGone) {
  tessel::setPerLayerTiming(true);
  const int engines = fakecldnn::state().liveEngines;  // the fixture's
  Ref<tessel::Accelerator> timed = tessel::CldnnAccelerator::create(0);
  auto& backEnd = static_cast<tessel::CldnnAccelerator&>(*timed);
  Ref<Tensor> w = cldnnFloats({1, 1, 1, 1}, 2), b = cldnnFloats({1}, 3);
  Ref<Layer> convolution(timed->createConv2D(1, 1, false, 0, kSame, w.get(), b.get(), 1, 1));
  std::vector<Ref<Layer>> others{Ref<Layer>(timed->createMaxPool(1, 1, 1, 1, kSame)),
                                 Ref<Layer>(timed->createEltwise(1)), Ref<Layer>(timed->createConcat(-1)),
                                 Ref<Layer>(timed->createCrop(0, 0))};
  // One network uses every kind of layer, each reading earlier ones. Concatenating two 2 x 2 x 1
  // outputs gives two channels, and the crop at 0, 0 to the pool's size is the network's output.
  backEnd.beginNetwork(2, 2, 1);
  backEnd.addPrimitive(convolution.get(), {nullptr});
  backEnd.addPrimitive(others[0].get(), {convolution.get()});
  backEnd.addPrimitive(others[1].get(), {convolution.get(), others[0].get()});
  backEnd.addPrimitive(others[2].get(), {others[1].get(), others[0].get()});
  backEnd.addPrimitive(others[3].get(), {others[2].get(), others[0].get()});
  backEnd.endNetwork();
  {
    // The block ends the input, and the result is dropped at once, so no tensor of this run is
    // left when the handle goes.
    Ref<Tensor> in = cldnnFloats({2, 2, 1}, 1);
    backEnd.runNetwork(in, others[3].get(), nullptr);
  }
  // From here on the accelerator lives only through the layers in others, and backEnd is not used
  // again.
  timed = nullptr;
  for (const Ref<Layer>& layer : others) EXPECT_DOUBLE_EQ(layer->getRunTime(), 2500000 * 1e-9) << layer->getName();
  EXPECT_EQ(fakecldnn::state().liveEngines, engines + 1);
  others.clear();
  EXPECT_EQ(fakecldnn::state().liveEngines, engines);  // the last layer holding it let it go
  // The convolution survives its accelerator and must not reach for it. Were it to hold the
  // accelerator as the others do, the two would keep each other alive and the engine count above
  // would not drop.
  EXPECT_EQ(convolution->getRunTime(), 0.0);
}

// conv 1x1 + ReLU -> conv 3x3 -> max pool, concatenated with a crop of the
// second convolution to the pool's size, summed with itself: equal to the
// processor layers.
TEST_F(CldnnBackEnd, DeconvolutionEqualsTheProcessors) {
  // Width and height differ, so swapped axes would show in the shape. With stride 2 and a 4x4
  // kernel, mode 1 gives 2 * 4 + 4 = 12 by 2 * 3 + 4 = 10, and the explicit padding of 1 gives 10
  // by 8.
  const int w = 5, h = 4;
  for (const tessel::Padding& padding : {kSame, kValid, tessel::Padding{2, 1}}) {
    SCOPED_TRACE(padding.mode);
    Ref<Tensor> k = cldnnFloats({3, 4, 4, 2}, 5), b = cldnnFloats({3}, 6);
    Layer* up = keep(acc->createConv2D(2, 2, true, 0, padding, k.get(), b.get(), 1, 1));
    cldnn->beginNetwork(w, h, 2);
    cldnn->addPrimitive(up, {nullptr});
    cldnn->endNetwork();
    Ref<Layer> cpu(tessel::createCpuConv2D(2, 2, true, 0, padding, k.get(), nullptr, b.get(), false, 1, 1, false));
    // Tensors are height first, while beginNetwork above takes the width first.
    Ref<Tensor> in = cldnnFloats({h, w, 2}, 7);
    Ref<Tensor> expected = cpu->run(in, nullptr);
    Ref<Tensor> got = cldnn->runNetwork(in, up, nullptr);
    ASSERT_EQ(got->shape(), expected->shape());
    const auto g = cldnnValues(*got), e = cldnnValues(*expected);
    // The tolerance is absolute near zero and grows with the value: 1e-5 for an expected 0, 1e-4
    // for an expected 9.
    for (size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(g[i], e[i], 1e-5f * (1 + std::fabs(e[i]))) << i;
  }
}

TEST_F(CldnnBackEnd, ResultsEqualTheProcessorLayers) {
  const int w = 7, h = 6;
  Ref<Tensor> w1 = cldnnFloats({4, 1, 1, 3}, 1), b1 = cldnnFloats({4}, 2);
  Ref<Tensor> w2 = cldnnFloats({2, 3, 3, 4}, 3), b2 = cldnnFloats({2}, 4);
  Layer* c1 = keep(acc->createConv2D(1, 1, false, 1, kSame, w1.get(), b1.get(), 1, 1));
  Layer* c2 = keep(acc->createConv2D(1, 1, false, 0, kSame, w2.get(), b2.get(), 1, 1));
  // With stride 1 and mode 0 the pool keeps the 7 x 6 size, so the crop to it at 0, 0 takes all of
  // the second convolution. Both have two channels, which makes four after the concatenation.
  Layer* mp = pool(3, 1);
  Layer* cr = keep(acc->createCrop(0, 0));
  Layer* cat = keep(acc->createConcat(-1));
  Layer* sum = keep(acc->createEltwise(1));
  cldnn->beginNetwork(w, h, 3);
  // Each layer is added after the ones it reads, since its size is worked out from theirs. The
  // second convolution and the pool each feed two later layers, so the graph branches.
  cldnn->addPrimitive(c1, {nullptr});
  cldnn->addPrimitive(c2, {c1});
  cldnn->addPrimitive(mp, {c2});
  cldnn->addPrimitive(cr, {c2, mp});
  cldnn->addPrimitive(cat, {mp, cr});
  cldnn->addPrimitive(sum, {cat, cat});
  cldnn->endNetwork();

  Ref<Layer> p1(tessel::createCpuConv2D(1, 1, false, 1, kSame, w1.get(), nullptr, b1.get(), false, 1, 1, false));
  Ref<Layer> p2(tessel::createCpuConv2D(1, 1, false, 0, kSame, w2.get(), nullptr, b2.get(), false, 1, 1, false));
  Ref<Layer> pm(tessel::MaxPool::create(3, 3, 1, 1, kSame));
  Ref<Layer> pc(tessel::Crop::create(0, 0));
  Ref<Layer> pcat(tessel::Concat::create(-1));
  Ref<Layer> psum(tessel::Eltwise::create(1));
  Ref<Tensor> result;
  // The built network runs twice with different inputs. The first run gets no result tensor and
  // makes one; the second is given that tensor to fill.
  for (int seed : {1, 2}) {
    Ref<Tensor> in = cldnnFloats({h, w, 3}, seed);
    Ref<Tensor> o1 = p1->run(in, nullptr);
    Ref<Tensor> o2 = p2->run(o1, nullptr);
    Ref<Tensor> om = pm->run(o2, nullptr);
    Ref<Tensor> oc = pc->run2(o2, om, nullptr);
    Ref<Tensor> ocat = pcat->run2(om, oc, nullptr);
    Ref<Tensor> expected = psum->run2(ocat, ocat, nullptr);

    // Keeps the first result alive during the second run, so equal pointers can only mean reuse
    // and not a new tensor at a freed address.
    Ref<Tensor> before = result;
    result = cldnn->runNetwork(in, sum, result);
    if (before) {
      EXPECT_EQ(result.get(), before.get());  // the given result is reused
    }
    ASSERT_EQ(result->shape(), expected->shape());
    const auto got = cldnnValues(*result), want = cldnnValues(*expected);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f * (1 + std::fabs(want[i]))) << i;
  }
}

// One-layer networks over odd sizes, strides and every padding mode give
// the processor layer's output.
TEST_F(CldnnBackEnd, StridesPaddingsAndOddSizesEqualTheProcessorLayers) {
  struct Case {
    bool pool;
    int kernel, stride;
    tessel::Padding padding;
  };
  std::vector<Case> cases;
  // Gives 27 convolutions and 18 pools; pools are compared in modes 0 and 1 only. Even kernels
  // matter in mode 0: a kernel of 2 with stride 1 over a width of 8 needs one column of padding in
  // all, which cannot be split evenly between the sides.
  for (const tessel::Padding& padding : {kSame, kValid, tessel::Padding{2, 1}})
    for (int kernel : {1, 2, 3})
      for (int stride : {1, 2, 3}) {
        cases.push_back({false, kernel, stride, padding});
        if (padding.mode != 2) cases.push_back({true, kernel, stride, padding});
      }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.pool ? "pool " : "conv ") << c.kernel << " stride " << c.stride << " pad "
                                    << c.padding.mode);
    // The processor writes 0, without bias, outside the image of a 1x1
    // layer with explicit padding; the network writes the bias there.
    if (!c.pool && c.kernel == 1 && c.padding.mode == 2) continue;
    // Neither size is a multiple of 3, and 5 is odd, so windows run past the edge. For kernel 3
    // and stride 3, mode 1 gives 2 x 1, while mode 0 rounds up to 3 x 2.
    const int w = 8, h = 5, in = 2;
    Ref<Tensor> k = cldnnFloats({3, c.kernel, c.kernel, in}, c.kernel), b = cldnnFloats({3}, c.stride);
    Layer* layer = c.pool ? pool(c.kernel, c.stride, c.padding)
                          : keep(acc->createConv2D(c.stride, c.stride, false, 0, c.padding, k.get(), b.get(), 1, 1));
    Ref<Layer> cpu(c.pool ? static_cast<Layer*>(tessel::MaxPool::create(c.kernel, c.kernel, c.stride, c.stride, c.padding))
                          : tessel::createCpuConv2D(c.stride, c.stride, false, 0, c.padding, k.get(), nullptr, b.get(),
                                                    false, 1, 1, false));
    // The same accelerator begins a new network for each case, with layers of earlier cases still
    // alive in the fixture.
    cldnn->beginNetwork(w, h, in);
    cldnn->addPrimitive(layer, {nullptr});
    cldnn->endNetwork();
    Ref<Tensor> input = cldnnFloats({h, w, in}, 9);
    Ref<Tensor> expected = cpu->run(input, nullptr);
    Ref<Tensor> got = cldnn->runNetwork(input, layer, nullptr);
    ASSERT_EQ(got->shape(), expected->shape());
    const auto g = cldnnValues(*got), e = cldnnValues(*expected);
    // ASSERT ends the test at the first differing element, so one case is reported instead of a
    // long list from all of them.
    for (size_t i = 0; i < g.size(); ++i) ASSERT_NEAR(g[i], e[i], 1e-5f * (1 + std::fabs(e[i]))) << i;
  }
}

// A crop or an output bound the convolution took over (the host folds a
// following crop into it) cuts the network's output as it cuts the
// processor layer's, in every padding mode.
TEST_F(CldnnBackEnd, ACropOrBoundTheConvolutionTookOverCutsItsNetworkOutput) {
  for (const tessel::Padding& padding : {kSame, kValid, tessel::Padding{2, 1}})
    for (bool deconvolution : {false, true})
      for (bool crop : {true, false}) {
        SCOPED_TRACE(testing::Message() << "pad " << padding.mode << (deconvolution ? " deconvolution" : "")
                                        << (crop ? " crop" : " bound"));
        const int stride = deconvolution ? 2 : 1, kernel = deconvolution ? 4 : 3;
        Ref<Tensor> k = cldnnFloats({3, kernel, kernel, 2}, 4), b = cldnnFloats({3}, 5);
        Layer* layer = keep(acc->createConv2D(stride, stride, deconvolution, 0, padding, k.get(), b.get(), 1, 1));
        Ref<Layer> cpu(tessel::createCpuConv2D(stride, stride, deconvolution, 0, padding, k.get(), nullptr, b.get(),
                                               false, 1, 1, false));
        // Applies the same cut to either layer and returns whether the layer took it. Both back
        // ends must agree on that before the results are worth comparing.
        auto cut = [&](Layer& l) { return crop ? l.setOutputCrop(2, 1) : l.setOutputSize(4, 3); };
        const bool taken = cut(*layer);
        ASSERT_EQ(taken, cut(*cpu));
        if (!taken) continue;  // a transposed layer takes no bound
        // The cut is set before the layer is added, so that it is part of the network that gets
        // built. The plain convolution gives 5 x 4 from this 7 x 6 input in mode 1 and 7 x 6 in
        // the other two, so the bound of 4 and 3 is a real cut in each mode.
        cldnn->beginNetwork(7, 6, 2);
        cldnn->addPrimitive(layer, {nullptr});
        cldnn->endNetwork();
        Ref<Tensor> input = cldnnFloats({6, 7, 2}, 9);
        Ref<Tensor> expected = cpu->run(input, nullptr);
        Ref<Tensor> got = cldnn->runNetwork(input, layer, nullptr);
        ASSERT_EQ(got->shape(), expected->shape());
        const auto g = cldnnValues(*got), e = cldnnValues(*expected);
        for (size_t i = 0; i < g.size(); ++i) ASSERT_NEAR(g[i], e[i], 1e-5f * (1 + std::fabs(e[i]))) << i;
      }
}
