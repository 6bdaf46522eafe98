// The convolution layer on the real library: definition fields, weights,
// the normalisation fold, activation, linking, sizes and the text form.
#include <gtest/gtest.h>

#include "ConvModelFixture.h"
#include "tessel/host/Concat.h"

using namespace convtest;
using modeltest::ModelTest;
using tensortest::errorOf;
using tessel::Conv2D;
using tessel::RecordDefinition;

namespace {

// Runs Conv2D layers on the real library and compares them with the plain C++ reference of the
// fixture. A layer is built from a definition record, gets its native counterpart when weights are
// set, and then answers getOutput for the tensor put into the input layer it reads. Several tests
// turn on that order: what is set before the weights is stored and applied to the native layer
// made later, while a native call made too early fails with "object not a layer". The graph holder
// owns layers and tensors until the fixture is torn down.
Dyn text(const char* s) { return hostrt::makeString(s); }

class Conv2DLayer : public ModelTest {
 protected:
  void TearDown() override {
    // Layers and kept tensors go back before the base TearDown, so that they no longer count as
    // live tensors when it runs.
    graph.clear();
    ModelTest::TearDown();
  }
  Graph graph;
};

// Counts the native fold calls while it lives.
int foldCalls = 0;
// Has to hold the entry handed back by setEntry before countingFold can run, because the counter
// forwards each call through this pointer.
decltype(Conv2D::layConv2DSetNorm)::Fn realFold = nullptr;
void countingFold(hvalue layer, hvalue s, hvalue m, hvalue v) {
  ++foldCalls;
  realFold(layer, s, m, v);
}

}  // namespace

TEST_F(Conv2DLayer, ActivationNamesAreExact) {
  // An empty name means linear, and sigmoid and logistic share code 2. Names are matched with
  // their case, so "Relu" further down is unknown.
  const struct {
    const char* name;
    int code;
  } known[] = {{"linear", 0}, {"", 0}, {"relu", 1}, {"sigmoid", 2}, {"logistic", 2}, {"leaky", 3}};
  for (const auto& k : known) {
    auto& c = graph.add<Conv2D>(nullptr, with(convRecord("c"), "activation", text(k.name)), nullptr);
    EXPECT_EQ(c.activation, k.code) << k.name;
  }
  // Without an activation field the layer is linear too, the same as with an empty name.
  EXPECT_EQ(graph.add<Conv2D>(nullptr, convRecord("absent"), nullptr).activation, 0);
  for (const char* bad : {"Relu", "LEAKY", "tanh"})
    EXPECT_EQ(errorOf([&] { Conv2D c(nullptr, convRecord("c", "same", bad), nullptr); }),
              std::string("Unknown activation ") + bad);
}

TEST_F(Conv2DLayer, PaddingNamesAndCodes) {
  // convRecord leaves the field out for an empty string, which is why the message says null rather
  // than showing an empty name.
  EXPECT_EQ(errorOf([] { Conv2D c(nullptr, convRecord("c", ""), nullptr); }), "Unknown padding null");
  EXPECT_EQ(errorOf([] { Conv2D c(nullptr, convRecord("c", "Same"), nullptr); }), "Unknown padding Same");
  // A custom padding is encoded as 10000 plus its amount: no pad gives 10000, pad 2 gives 10002.
  // The other kinds ignore the pad field, so valid with pad 2 stays 1.
  const struct {
    RecordDefinition record;
    int code;
  } cases[] = {{convRecord("a", "same"), 0},
               {convRecord("b", "valid"), 1},
               {convRecord("c", "custom"), 10000},
               {with(convRecord("d", "custom"), "pad", hostrt::makeInt(2)), 10002},
               {with(convRecord("e", "valid"), "pad", hostrt::makeInt(2)), 1}};
  for (const auto& k : cases) {
    Conv2D c(nullptr, k.record, nullptr);
    EXPECT_EQ(Layer::encodePadding(c.padding), k.code) << c.toString();
  }
}

TEST_F(Conv2DLayer, DefaultNamesCountPerTypeAndANamedLayerLeavesTheCounter) {
  Conv2D first(nullptr, convRecord(""), nullptr);
  ASSERT_TRUE(first.name());
  ASSERT_EQ(first.name()->rfind("conv2d_", 0), 0u);
  // The counter runs on across layers made earlier in the process, so the number is read from the
  // first name instead of assumed. The prefix has 7 characters; after conv2d_5 the next unnamed
  // convolution must be conv2d_6, despite the named layer and the Concat made in between.
  const int n = std::stoi(first.name()->substr(7));
  Conv2D named(nullptr, convRecord("mine"), nullptr);
  tessel::Concat other(nullptr, RecordDefinition(), nullptr, nullptr);
  Conv2D second(nullptr, convRecord(""), nullptr);
  EXPECT_EQ(*named.name(), "mine");
  EXPECT_EQ(*second.name(), "conv2d_" + std::to_string(n + 1));
}

TEST_F(Conv2DLayer, DefinitionFields) {
  RecordDefinition d = convRecord("c");
  d = with(d, "kernelSize", tensortest::ints({3, 3}));
  d = with(d, "dilation", tensortest::ints({2, 2}));
  d = with(d, "strides", hostrt::makeInt(2));
  // A fractional count is cut, not rounded: 8.9 becomes 8.
  d = with(d, "filters", hostrt::makeFloat(8.9));
  d = with(d, "useBias", hostrt::makeBool(true));
  d = with(d, "deconvolution", text("true"));  // only the Bool true counts
  d = with(d, "allowTransform", hostrt::makeBool(false));
  Conv2D c(nullptr, d, nullptr);
  EXPECT_EQ(c.kernelSize, (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(c.dilation, (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(c.strides, (std::vector<int32_t>{2}));
  EXPECT_EQ(c.filters, 8);
  EXPECT_TRUE(c.useBias);
  EXPECT_FALSE(c.isDeconvolution);
  EXPECT_FALSE(c.allowTransform);
  // The record has no field for the input channels here; they are known once a kernel tensor is
  // given.
  EXPECT_EQ(c.inputChannels, 0);
  EXPECT_TRUE(c.handle().isNull()) << "no native layer before the weights";

  Conv2D deconv(nullptr, with(convRecord("d"), "deconvolution", hostrt::makeBool(true)), nullptr);
  EXPECT_TRUE(deconv.isDeconvolution);
  EXPECT_FALSE(deconv.kernelSize);
  EXPECT_TRUE(deconv.allowTransform);
  // The static default is read when a layer is constructed. It is put back before the check, which
  // shows that the layer kept its own copy, and so that later tests see the usual value.
  Conv2D::defaultAllowTransform = false;
  Conv2D later(nullptr, convRecord("e"), nullptr);
  Conv2D::defaultAllowTransform = true;
  EXPECT_FALSE(later.allowTransform);
}

TEST_F(Conv2DLayer, TextForm) {
  // A single kernel size stands for both sides, and missing filters print as 0; a missing kernel
  // size prints as null on both sides.
  EXPECT_EQ(Conv2D(nullptr, with(convRecord("one"), "kernelSize", hostrt::makeInt(3)), nullptr).toString(),
            "Conv2D(one: 3 x 3 x 0)");
  EXPECT_EQ(Conv2D(nullptr, with(convRecord("none"), "filters", hostrt::makeInt(4)), nullptr).toString(),
            "Conv2D(none: null x null x 4)");
  EXPECT_EQ(Conv2D(nullptr, with(convRecord("two"), "kernelSize", tensortest::ints({1, 7})), nullptr).toString(),
            "Conv2D(two: 1 x 7 x 0)");
}

TEST_F(Conv2DLayer, WeightsGiveSizesAndEveryCallANewNativeLayer) {
  Kernel k = makeKernel(32, 3, 5, 16, 1);
  auto& c = graph.conv("conv1", nullptr, k);
  // The tensor is [32, 3, 5, 16], that is output, height, width, input, while kernelSize puts the
  // width first: {5, 3}. Unequal sides make a swap visible.
  EXPECT_EQ(c.kernelSize, (std::vector<int32_t>{5, 3}));
  EXPECT_EQ(c.filters, 32);
  EXPECT_EQ(c.inputChannels, 16);
  EXPECT_EQ(c.toString(), "Conv2D(conv1: 5 x 3 x 32)");
  EXPECT_TRUE(c.bias) << "two entries: kernel and bias";
  const Dyn first = c.handle();
  ASSERT_FALSE(first.isNull());

  const Tensor other = graph.keep(kernelTensor(makeKernel(4, 1, 1, 2, 2)));
  // Setting weights again replaces the native layer, so a handle taken earlier must not be used
  // afterwards.
  c.setWeights({other});
  EXPECT_FALSE(c.bias) << "a one-entry list has no bias";
  EXPECT_EQ(c.kernelSize, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(c.filters, 4);
  EXPECT_EQ(c.inputChannels, 2);
  EXPECT_NE(c.handle().get(), first.get());
  EXPECT_EQ(errorOf([&] { Conv2D::laySetActivation(first, 1); }), "object not a layer") << "the old layer is gone";
}

TEST_F(Conv2DLayer, WeightFaultsComeFromTheLibraryAndLeaveNoLayer) {
  auto& c = graph.conv("c", nullptr, makeKernel(4, 3, 3, 2, 3));
  EXPECT_EQ(errorOf([&] { c.setWeights({}); }), "Conv2D - invalid weights");
  // The former native layer is given up even though the new weights were refused, so a failed call
  // leaves the layer without a handle until valid weights arrive.
  EXPECT_TRUE(c.handle().isNull());
  const Tensor w = graph.keep(kernelTensor(makeKernel(4, 3, 3, 2, 3)));
  const Tensor flatBias = graph.keep(tensortest::f32({1, 2, 3, 4}, {2, 2}));
  EXPECT_EQ(errorOf([&] { c.setWeights({w, flatBias}); }), "Conv2D - bias should be one dimensional");
  const Tensor shortBias = graph.keep(floatTensor({1, 2, 3}));
  EXPECT_EQ(errorOf([&] { c.setWeights({w, shortBias}); }), "Conv2D - bias size (3) does not match output size(4)");
  EXPECT_TRUE(c.handle().isNull());
  EXPECT_EQ(c.filters, 4) << "the sizes of the new kernel stay";
  const Tensor flat = graph.keep(tensortest::f32({1, 2}, {2}));
  EXPECT_EQ(errorOf([&] { c.setWeights({flat}); }), "Invalid Conv2D weight shape");
}

TEST_F(Conv2DLayer, RunsLikeTheReferenceWithStridesAndPaddings) {
  // Height 7 and width 9 differ so that mixed-up axes change the output's shape.
  const Image im = makeImage(7, 9, 3, 4);
  const Kernel k = makeKernel(5, 3, 3, 3, 5);
  // For the 3 x 3 kernel, same padding with stride 2 gives (7 + 1) / 2 = 4 rows and (9 + 1) / 2 =
  // 5 columns. Custom padding 2 gives 7 + 4 - 3 + 1 = 9 rows and 11 columns. Valid with strides
  // [1, 2] gives (7 - 3) / 2 + 1 = 3 rows and 7 columns.
  const struct {
    const char* padding;
    int pad;
    Dyn strides;
    ConvGeometry geometry;
  } cases[] = {
      {"same", 0, Dyn(), {1, 1, Pad::Same, 0, 0}},
      {"valid", 0, Dyn(), {1, 1, Pad::Valid, 0, 0}},
      {"custom", 2, Dyn(), {1, 1, Pad::Custom, 2, 0}},
      {"same", 0, hostrt::makeInt(2), {2, 2, Pad::Same, 0, 0}},
      // [horizontal, vertical]
      {"same", 0, tensortest::ints({2, 1}), {2, 1, Pad::Same, 0, 0}},
      {"valid", 0, tensortest::ints({1, 2}), {1, 2, Pad::Valid, 0, 0}},
  };
  for (const auto& k2 : cases) {
    RecordDefinition d = with(convRecord("c", k2.padding), "pad", hostrt::makeInt(k2.pad));
    // A null entry leaves the field out, so those cases also check that the default stride is 1.
    if (!k2.strides.isNull()) d = with(d, "strides", k2.strides);
    auto& c = graph.add<Conv2D>(nullptr, d, &graph.input());
    c.setWeights({graph.keep(kernelTensor(k)), graph.keep(floatTensor(k.bias))});
    graph.input().set(graph.keep(toTensor(im)));
    EXPECT_TRUE(closeTo(c.getOutput(), referenceConv(im, k, k2.geometry)))
        << k2.padding << " " << k2.geometry.strideX << "x" << k2.geometry.strideY;
  }
}

TEST_F(Conv2DLayer, DilationAndUseBiasAreKeptButNeverPassed) {
  const Image im = makeImage(6, 6, 2, 6);
  const Kernel k = makeKernel(3, 3, 3, 2, 7, false);
  // With dilation 2 a 3 x 3 kernel would reach over 5 x 5 pixels. The reference knows no dilation,
  // so agreement with it shows that the plain kernel was used.
  RecordDefinition d = with(convRecord("c"), "dilation", tensortest::ints({2, 2}));
  d = with(d, "useBias", hostrt::makeBool(true));
  auto& c = graph.add<Conv2D>(nullptr, d, &graph.input());
  // One tensor only: useBias is true in the record, yet the list of weights decides whether there
  // is a bias.
  c.setWeights({graph.keep(kernelTensor(k))});
  EXPECT_FALSE(c.bias);
  graph.input().set(graph.keep(toTensor(im)));
  EXPECT_TRUE(closeTo(c.getOutput(), referenceConv(im, k, {})));
}

TEST_F(Conv2DLayer, ANormalisationSetBeforeTheWeightsIsFoldedOnceInsideThem) {
  const Kernel k = makeKernel(3, 3, 3, 2, 8);
  const std::vector<float> s{1.5f, -0.5f, 2.0f}, m{0.25f, -1.0f, 0.5f}, v{0.0f, 4.0f, 0.01f};
  auto& c = graph.add<Conv2D>(nullptr, convRecord("bn"), &graph.input());
  const Tensor w = graph.keep(kernelTensor(k));
  const Tensor b = graph.keep(floatTensor(k.bias));

  // setEntry returns the entry it replaces. The entry is static and shared with the other tests,
  // so the real one is put back once the calls are counted.
  realFold = Conv2D::layConv2DSetNorm.setEntry(&countingFold);
  foldCalls = 0;
  c.setNormalization(graph.keep(floatTensor(s)), graph.keep(floatTensor(m)), graph.keep(floatTensor(v)));
  EXPECT_EQ(foldCalls, 0) << "no native layer yet";
  // The stored normalisation is folded in here, as the native layer comes into being.
  c.setWeights({w, b});
  EXPECT_EQ(foldCalls, 1);
  Conv2D::layConv2DSetNorm.setEntry(realFold);

  // The caller's tensors carry the folded values, with the epsilon added
  // to the square root in single precision (variance 0 gives scale / 1e-6).
  const Kernel folded = referenceFold(k, s, m, v);
  EXPECT_EQ(floatsOf(w), folded.w);
  EXPECT_EQ(floatsOf(b), folded.bias);
  EXPECT_FLOAT_EQ(foldFactor(1.5f, 0.0f), static_cast<float>(1.5 / static_cast<double>(1e-6f)));

  const Image im = makeImage(5, 4, 2, 9);
  graph.input().set(graph.keep(toTensor(im)));
  EXPECT_TRUE(closeTo(c.getOutput(), referenceConv(im, folded, {})));
}

TEST_F(Conv2DLayer, ANormalisationWithoutBiasGivesMinusFactorTimesMean) {
  const Kernel k = makeKernel(2, 1, 1, 1, 10, false);
  const std::vector<float> s{2.0f, 0.5f}, m{3.0f, -4.0f}, v{1.0f, 0.25f};
  auto& c = graph.add<Conv2D>(nullptr, convRecord("nb"), &graph.input());
  c.setWeights({graph.keep(kernelTensor(k))});
  EXPECT_FALSE(c.bias);
  // Here the native layer exists already, the opposite order to the test above.
  c.setNormalization(graph.keep(floatTensor(s)), graph.keep(floatTensor(m)), graph.keep(floatTensor(v)));
  // An all-zero image cancels the kernel, so the output is the folded bias alone: 2 x 3 pixels of
  // 2 channels, 12 values.
  graph.input().set(graph.keep(tensortest::f32(std::vector<float>(6, 0.0f), {2, 3, 1})));
  const std::vector<float> out = floatsOf(c.getOutput());
  ASSERT_EQ(out.size(), 12u);
  // Channels alternate in memory. Channel 0 gives about -(2 / 1) x 3 = -6, channel 1 about -(0.5 /
  // 0.5) x -4 = 4.
  for (size_t i = 0; i < out.size(); i += 2) {
    EXPECT_EQ(out[i], -foldFactor(2.0f, 1.0f) * 3.0f);
    EXPECT_EQ(out[i + 1], -foldFactor(0.5f, 0.25f) * -4.0f);
  }
}

TEST_F(Conv2DLayer, AnActivationBeforeTheWeightsFailsYetReachesTheLayerMadeLater) {
  const Kernel k = makeKernel(4, 3, 3, 2, 11);
  auto& c = graph.add<Conv2D>(nullptr, convRecord("act"), &graph.input());
  EXPECT_EQ(errorOf([&] { c.setActivation(Layer::ACT_RELU); }), "object not a layer");
  // The code is stored before the library is asked, so it survives the failed call and setWeights
  // can pass it on.
  EXPECT_EQ(c.activation, Layer::ACT_RELU);
  c.setWeights({graph.keep(kernelTensor(k)), graph.keep(floatTensor(k.bias))});
  const Image im = makeImage(5, 5, 2, 12);
  graph.input().set(graph.keep(toTensor(im)));
  EXPECT_TRUE(closeTo(c.getOutput(), referenceConv(im, k, {1, 1, Pad::Same, 0, 1})));

  c.setActivation(Layer::ACT_LINEAR);  // reaches the native layer at once
  graph.input().set(graph.keep(toTensor(im)));
  EXPECT_TRUE(closeTo(c.getOutput(), referenceConv(im, k, {})));
}

TEST_F(Conv2DLayer, RemoveMeanChangesNothing) {
  const Kernel k = makeKernel(2, 3, 3, 3, 13);
  auto& c = graph.conv("rm", &graph.input(), k);
  EXPECT_EQ(errorOf([&] { Conv2D(nullptr, convRecord("x"), nullptr).removeMean({1, 2, 3}, std::nullopt); }),
            "object not a layer");
  // The image values lie within -1 and 1, so a mean of 100 really taken off would show clearly in
  // the output.
  c.removeMean({100, 100, 100}, std::vector<double>{2, 2, 2});
  const Image im = makeImage(4, 4, 3, 14);
  graph.input().set(graph.keep(toTensor(im)));
  EXPECT_TRUE(closeTo(c.getOutput(), referenceConv(im, k, {})));
}

TEST_F(Conv2DLayer, LinkingAndPushSize) {
  auto& c = graph.conv("l", nullptr, makeKernel(2, 1, 1, 1, 15));
  EXPECT_EQ(c.linkedIndex, -1);
  EXPECT_FALSE(c.isConcatLinked());
  // The layer was built without an input, so there is no size to push.
  EXPECT_EQ(errorOf([&] { c.pushSize(); }), "Concat - expected 1 input");

  auto& target = graph.add<tessel::Concat>(nullptr, RecordDefinition(), &c, nullptr);
  c.linkConcatOutput(target.handle(), 0);
  // An index of -1 means not linked; from 0 on it is the place in the concatenation.
  EXPECT_EQ(c.linkedIndex, 0);
  EXPECT_TRUE(c.isConcatLinked());

  Conv2D bare(nullptr, convRecord("bare"), nullptr);
  EXPECT_EQ(errorOf([&] { bare.linkConcatOutput(target.handle(), 1); }), "object not a layer");
  EXPECT_EQ(bare.linkedIndex, 1) << "stored before the library is asked";
  EXPECT_EQ(errorOf([&] { c.linkConcatOutput(Dyn(), 1); }), "object not a layer");
}

TEST_F(Conv2DLayer, PushSizeAfterTheLinkedConcatenationIsGoneFails) {
  auto& c = graph.conv("l", &graph.input(), makeKernel(2, 1, 1, 1, 16));
  graph.input().set(graph.keep(tensortest::f32({1, 2, 3, 4}, {2, 2, 1})));
  {
    // The concatenation lives only within this block. The native layer of c keeps its link beyond
    // that, so pushSize works inside and fails outside.
    tessel::Concat target(nullptr, RecordDefinition(), &c, nullptr);
    c.linkConcatOutput(target.handle(), 0);
    c.pushSize();
  }
  EXPECT_EQ(errorOf([&] { c.pushSize(); }), "Conv2D - linked concatenation released");
  // New weights drop the stale link along with the old native layer.
  c.setWeights({graph.keep(kernelTensor(makeKernel(2, 1, 1, 1, 17)))});
  c.pushSize();  // a new native layer is linked to nothing
}

// One convolution inside a model, changed between runs: its padding, steps,
// activation and kernel are set anew and the weights handed over again; each
// run of the model answers the reference of the settings of that moment
// (the output's size changes from run to run as well).
TEST_F(Conv2DLayer, SettingsChangedBetweenRunsTakeEffectAtTheNextWeights) {
  const Image im = makeImage(9, 11, 3, 61);
  // k3 is 3 x 3 with 4 outputs; k5 is 5 high and 3 wide with 6 outputs, so the fourth step changes
  // the channel count as well.
  const Kernel k3 = makeKernel(4, 3, 3, 3, 62), k5 = makeKernel(6, 5, 3, 3, 63);
  tessel::Model m;
  auto c = std::make_shared<Conv2D>(&m, convRecord("c"), m.makeInputLayer());
  m.addLayer(c);
  // The 9 x 11 image gives 9 x 11 x 4, then 7 x 9 x 4, then 9 rows by (11 + 2 - 3) / 2 + 1 = 6
  // columns, then (9 - 5) / 2 + 1 = 3 rows by 9 columns of 6 channels. The last step repeats the
  // first, to show that nothing of the earlier settings lingers.
  const struct {
    const char* what;
    tessel::Padding padding;
    std::vector<int32_t> strides;
    int activation;
    const Kernel* kernel;
    ConvGeometry geometry;
  } steps[] = {
      {"same", tessel::Padding::PadSame(), {1, 1}, 0, &k3, {1, 1, Pad::Same, 0, 0}},
      {"valid, relu", tessel::Padding::PadValid(), {1, 1}, 1, &k3, {1, 1, Pad::Valid, 0, 1}},
      {"custom 1, steps 2 x 1", tessel::Padding::PadCustom(1), {2, 1}, 0, &k3, {2, 1, Pad::Custom, 1, 0}},
      {"another kernel, valid, steps 1 x 2", tessel::Padding::PadValid(), {1, 2}, 0, &k5, {1, 2, Pad::Valid, 0, 0}},
      {"back to the first", tessel::Padding::PadSame(), {1, 1}, 0, &k3, {1, 1, Pad::Same, 0, 0}},
  };
  const Tensor x = graph.keep(toTensor(im));
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // These are plain field writes and have to come before setWeights, which builds the native
    // layer from them; setActivation, by contrast, would reach an existing layer directly.
    c->padding = s.padding;
    c->strides = s.strides;
    c->activation = s.activation;
    c->setWeights(graph.weights(*s.kernel));
    const Tensor out = m.run(x);
    EXPECT_TRUE(closeTo(out, referenceConv(im, *s.kernel, s.geometry)));
  }
}
