// The graph rewriting of a finished model, on real graphs: each rule changes
// the links as it should and the model's output after rewriting equals the
// output before (and the plain reference); graphs a rule must not touch stay
// as they were.
#include <gtest/gtest.h>

#include "ConvModelFixture.h"
#include "LayerTypesTestSupport.h"
#include "tessel/host/Concat.h"
#include "tessel/host/CropLayers.h"
#include "tessel/host/Eltwise.h"
#include "tessel/host/Model.h"
#include "tessel/host/PoolingLayers.h"

using namespace convtest;
using layertest::def;
using modeltest::ModelTest;
using tessel::Concat;
using tessel::Conv2D;
using tessel::Crop;
using tessel::Crop2D;
using tessel::Eltwise;
using tessel::InputLayer;
using tessel::MaxPool;
using tessel::Model;
using tessel::RecordDefinition;

namespace {

using Links = std::vector<Layer*>;

// Every layer's inputs and outputs, in the model's order.
std::vector<std::pair<Links, Links>> linksOf(const Model& m) {
  std::vector<std::pair<Links, Links>> out;
  for (const auto& l : m.layers) out.emplace_back(l->inputs(), l->outputs());
  return out;
}

class ModelRewrite : public ModelTest {
 protected:
  void TearDown() override {
    tessel::Layer::makeReference = false;
    graph.clear();
    ModelTest::TearDown();
  }

  Conv2D& conv(Model& m, const char* name, Layer* from, const Kernel& k, const char* padding = "same") {
    auto& c = addTo<Conv2D>(m, convRecord(name, padding), from);
    c.setWeights(graph.weights(k));
    return c;
  }

  // The values of every output of the model for `in`, one after the other
  // (the crop layers print while they run).
  std::vector<float> run(Model& m, const Image& in) {
    testing::internal::CaptureStdout();
    const std::vector<Tensor>* outs = nullptr;
    try {
      outs = &m.runAll(graph.keep(toTensor(in)));
    } catch (...) {
      testing::internal::GetCapturedStdout();  // so that the failure is seen
      throw;
    }
    testing::internal::GetCapturedStdout();
    std::vector<float> all;
    for (const Tensor& t : *outs) {
      const std::vector<float> v = floatsOf(t);
      all.insert(all.end(), v.begin(), v.end());
    }
    return all;
  }

  // Runs, rewrites, runs again: both outputs must be equal.
  void expectSameOutputAfterRewriting(Model& m, const Image& in) {
    const std::vector<float> before = run(m, in);
    m.optimizeLayers();
    EXPECT_EQ(run(m, in), before) << "the rewritten graph computes the same";
  }

  // Rewrites a graph that must stay as it is: links unchanged, same output.
  void expectUnchanged(Model& m, const Image& in) {
    const auto links = linksOf(m);
    expectSameOutputAfterRewriting(m, in);
    EXPECT_EQ(linksOf(m), links);
  }

  Graph graph;
  const Kernel k3 = makeKernel(4, 3, 3, 3, 11);  // 3x3, 3 -> 4 channels
  const Kernel k5 = makeKernel(4, 5, 5, 3, 12);  // 5x5, 3 -> 4 channels
};

}  // namespace

// input [12,14,3] -> wide (3x3 valid) [10,12,4] and narrow (5x5 valid)
// [8,10,4]; crop(wide to narrow, offset y 1, x 2); eltwise of the crop and
// narrow, the crop first or second.
TEST_F(ModelRewrite, ACropIsFoldedIntoTheElementWiseLayerOfItsReference) {
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    Model m;
    InputLayer* in = m.makeInputLayer();
    Conv2D& wide = conv(m, "wide", in, k3, "valid");
    Conv2D& narrow = conv(m, "narrow", in, k5, "valid");
    auto& crop = addTo<Crop>(m, def(R"({"offset": [1, 2]})"), &wide, &narrow);
    auto& e = k == 0 ? addTo<Eltwise>(m, def(), &crop, &narrow) : addTo<Eltwise>(m, def(), &narrow, &crop);
    const Image x = makeImage(12, 14, 3, 13);
    expectSameOutputAfterRewriting(m, x);
    const Image want = referenceEltwise(referenceConv(x, k3, {1, 1, Pad::Valid}), referenceConv(x, k5, {1, 1, Pad::Valid}),
                                        Op::Sum, 2, 1);
    EXPECT_TRUE(closeTo(m.run(graph.keep(toTensor(x))), want));

    EXPECT_EQ(e.inputs(), k == 0 ? (Links{&wide, &narrow}) : (Links{&narrow, &wide}));
    EXPECT_EQ(e.cropIndex, 1 - k) << "the reference operand's position";
    EXPECT_EQ(e.cropX, 2);
    EXPECT_EQ(e.cropY, 1);
    EXPECT_TRUE(crop.inputs().empty());
    EXPECT_TRUE(crop.outputs().empty());
    EXPECT_EQ(wide.outputs(), Links{&e});
    EXPECT_EQ(narrow.outputs(), Links{&e}) << "the reference forgets the crop";
    EXPECT_EQ(m.layers.size(), 4u) << "the crop stays listed";
  }
}

// input -> conv (3x3 same) [9,11,4] -> 2-D crops in a row -> max pool 2/2.
// The convolution takes over the first crop; it holds one crop only, so any
// further crop stays in the graph and runs (with the second taken over too,
// it replaced the first and only its amounts were dropped).
TEST_F(ModelRewrite, A2DCropIsTakenOverByTheConvolutionFeedingIt) {
  struct Amount {
    int x, y;
  };
  const std::vector<std::vector<Amount>> chains = {{{2, 1}}, {{2, 1}, {1, 3}}};
  for (const std::vector<Amount>& crops : chains) {
    SCOPED_TRACE(crops.size());
    Model m;
    Conv2D& c = conv(m, "c", m.makeInputLayer(), k3);
    std::vector<Crop2D*> d;
    int h = 9, w = 11;
    for (const Amount& a : crops) {
      Layer* from = d.empty() ? static_cast<Layer*>(&c) : d.back();
      const std::string record = R"({"cropX": )" + std::to_string(a.x) + R"(, "cropY": )" + std::to_string(a.y) + "}";
      d.push_back(&addTo<Crop2D>(m, def(record.c_str()), from));
      h -= a.y;
      w -= a.x;
    }
    auto& pool = addTo<MaxPool>(m, def(R"({"kernelSize": [2, 2], "strides": [2, 2], "padding": "valid"})"), d.back());
    const Image x = makeImage(9, 11, 3, 21);
    expectSameOutputAfterRewriting(m, x);
    EXPECT_TRUE(closeTo(m.run(graph.keep(toTensor(x))),
                        referenceMaxPool(referenceCrop(referenceConv(x, k3, {}), 0, 0, h, w), 2, 2)));
    Layer* next = d.size() > 1 ? static_cast<Layer*>(d[1]) : &pool;
    EXPECT_EQ(c.outputs(), Links{next});
    EXPECT_EQ(next->inputs(), Links{&c});
    EXPECT_TRUE(d[0]->inputs().empty());
    EXPECT_TRUE(d[0]->outputs().empty());
  }
}

// input -> a (3x3, 4), b (1x1, 3) -> concat [.,.,7] -> sum with c (3x3, 7).
TEST_F(ModelRewrite, ConcatenationInputsAreLinkedIntoItsBuffer) {
  const Kernel kb = makeKernel(3, 1, 1, 3, 31), kc = makeKernel(7, 3, 3, 3, 32);
  Model m;
  InputLayer* in = m.makeInputLayer();
  Conv2D& a = conv(m, "a", in, k3);
  Conv2D& b = conv(m, "b", in, kb);
  Conv2D& c = conv(m, "c", in, kc);
  auto& cat = addTo<Concat>(m, RecordDefinition::named("cat"), &a, &b);
  addTo<Eltwise>(m, def(), &cat, &c);
  const Image x = makeImage(10, 13, 3, 33);
  const auto links = linksOf(m);
  expectSameOutputAfterRewriting(m, x);
  EXPECT_TRUE(cat.linkedInputs);
  EXPECT_EQ(a.linkedIndex, 0);
  EXPECT_EQ(b.linkedIndex, 1);
  EXPECT_EQ(c.linkedIndex, -1);
  EXPECT_EQ(linksOf(m), links) << "linking changes no link of the graph";
  for (uint32_t seed : {34u, 35u}) {  // runs again on new inputs, linked
    const Image y = makeImage(10, 13, 3, seed);
    const Image j = referenceConcat(referenceConv(y, k3, {}), referenceConv(y, kb, {}));
    EXPECT_TRUE(closeTo(m.run(graph.keep(toTensor(y))), referenceEltwise(j, referenceConv(y, kc, {}), Op::Sum)));
  }
}

// ---- graphs left alone

TEST_F(ModelRewrite, ACropFeedingAnotherLayerTypeStays) {
  Model m;
  InputLayer* in = m.makeInputLayer();
  Conv2D& wide = conv(m, "wide", in, k3, "valid");
  Conv2D& narrow = conv(m, "narrow", in, k5, "valid");
  auto& crop = addTo<Crop>(m, def(R"({"offset": [1, 1]})"), &wide, &narrow);
  addTo<MaxPool>(m, def(R"({"kernelSize": [2, 2], "strides": [2, 2], "padding": "valid"})"), &crop);
  expectUnchanged(m, makeImage(12, 14, 3, 41));
}

TEST_F(ModelRewrite, ACropWhoseElementWiseLayerAddsAnotherOperandStays) {
  Model m;
  InputLayer* in = m.makeInputLayer();
  Conv2D& wide = conv(m, "wide", in, k3, "valid");
  Conv2D& narrow = conv(m, "narrow", in, k5, "valid");
  Conv2D& other = conv(m, "other", in, makeKernel(4, 5, 5, 3, 42), "valid");  // narrow's size
  auto& crop = addTo<Crop>(m, def(R"({"offset": [2, 0]})"), &wide, &narrow);
  auto& e = addTo<Eltwise>(m, def(), &crop, &other);
  expectUnchanged(m, makeImage(12, 14, 3, 43));
  EXPECT_EQ(e.cropIndex, 0);
  EXPECT_EQ(e.cropX, 0);
}

// A source that refuses (a max pooling, the input layer, which has no native
// layer), and a convolution that feeds another layer as well: its output
// would shrink for that layer too.
TEST_F(ModelRewrite, A2DCropWhoseSourceDoesNotTakeItOverStays) {
  const char* pool2 = R"({"kernelSize": [2, 2], "strides": [2, 2], "padding": "valid"})";
  for (int source = 0; source < 3; ++source) {
    SCOPED_TRACE(source);
    Model m;
    InputLayer* in = m.makeInputLayer();
    Layer* s = in;
    if (source == 0) s = &addTo<MaxPool>(m, def(pool2), in);
    if (source == 2) s = &conv(m, "c", in, k3);
    auto& d = addTo<Crop2D>(m, def(R"({"cropX": 1, "cropY": 2})"), s);
    if (source == 2) addTo<Eltwise>(m, def(), s, s);  // the other consumer
    auto& last = addTo<MaxPool>(m, def(pool2), &d);
    if (source == 2) m.outputLayers = std::vector<Layer*>{&last, m.layers[2].get()};
    expectUnchanged(m, makeImage(10, 12, 3, 51));
  }
}

// One input cannot link: a max pooling (0); the input layer, which has no
// native layer (1); convolutions that also feed another layer, whose result
// would become the whole joined buffer (2).  And a concatenation that is the
// model's output layer, which the model runs unlinked (3).
TEST_F(ModelRewrite, AConcatenationWithAnInputThatCannotLinkIsNotLinked) {
  const Kernel kc = makeKernel(7, 3, 3, 3, 61);
  for (int variant = 0; variant < 4; ++variant) {
    SCOPED_TRACE(variant);
    Model m;
    InputLayer* in = m.makeInputLayer();
    Conv2D& a = conv(m, "a", in, k3);
    Layer* first = in;
    if (variant == 0) first = &addTo<MaxPool>(m, def(R"({"kernelSize": [1, 1], "padding": "same"})"), in);
    if (variant >= 2) first = &conv(m, "b", in, makeKernel(3, 3, 3, 3, 62));
    auto& cat = addTo<Concat>(m, RecordDefinition::named("cat"), first, &a);
    if (variant != 3) addTo<Eltwise>(m, def(), &cat, &conv(m, "c", in, kc));
    if (variant == 2) {
      Layer* out = m.layers.back().get();
      addTo<Eltwise>(m, def(), &a, &a);  // a's other consumer
      addTo<Eltwise>(m, def(), first, first);  // b's
      m.outputLayers = std::vector<Layer*>{out, m.layers[m.layers.size() - 2].get(), m.layers.back().get()};
    }
    expectUnchanged(m, makeImage(8, 9, 3, 65));
    EXPECT_FALSE(cat.linkedInputs);
    EXPECT_EQ(a.linkedIndex, -1);
    if (auto* b = dynamic_cast<Conv2D*>(first)) {
      EXPECT_EQ(b->linkedIndex, -1);
    }
  }
}

TEST_F(ModelRewrite, WithReferenceDumpsOnNothingIsLinked) {
  Model m;
  InputLayer* in = m.makeInputLayer();
  Conv2D& a = conv(m, "a", in, k3);
  Conv2D& b = conv(m, "b", in, makeKernel(3, 1, 1, 3, 71));
  auto& cat = addTo<Concat>(m, RecordDefinition::named("cat"), &a, &b);
  addTo<Eltwise>(m, def(), &cat, &conv(m, "c", in, makeKernel(7, 1, 1, 3, 72)));
  EXPECT_TRUE(a.canLink());
  tessel::Layer::makeReference = true;
  EXPECT_FALSE(a.canLink());
  m.optimizeLayers();
  tessel::Layer::makeReference = false;
  EXPECT_FALSE(cat.linkedInputs);
  EXPECT_EQ(a.linkedIndex, -1);
  EXPECT_EQ(b.linkedIndex, -1);
}

// The element-wise layer's refusal of the crop passes through and leaves
// the graph as it was.
TEST_F(ModelRewrite, ARefusedCropFoldChangesNoLink) {
  Model m;
  InputLayer* in = m.makeInputLayer();
  Conv2D& wide = conv(m, "wide", in, k3, "valid");
  Conv2D& narrow = conv(m, "narrow", in, k5, "valid");
  auto& crop = addTo<Crop>(m, def(R"({"offset": [-1, 0]})"), &wide, &narrow);
  addTo<Eltwise>(m, def(), &crop, &narrow);
  const auto links = linksOf(m);
  EXPECT_EQ(tensortest::errorOf([&] { m.optimizeLayers(); }), "Eltwise - negative crop offset");
  EXPECT_EQ(linksOf(m), links);
}

// The input layer has no native layer: it answers false instead of failing.
TEST_F(ModelRewrite, TheInputLayerCanTakeOverNothing) {
  InputLayer in(nullptr);
  EXPECT_FALSE(in.canLink());
  EXPECT_FALSE(in.setOutputCrop(1, 1));
}

// input -> a (3x3 same) -> 2-D crop (2 columns, 1 row) -> concat with b (2
// rows x 3 columns, valid: the same size as the cut) -> max pooling.  The crop is taken over by a, whose cut output is
// then linked into the concatenation's buffer; inputs of two sizes in turn.
TEST_F(ModelRewrite, ACutConvolutionLinkedIntoAConcatenationRunsAtEverySize) {
  const Kernel kb = makeKernel(5, 2, 3, 3, 41);  // 2 rows x 3 columns, 3 -> 5
  Model m;
  InputLayer* in = m.makeInputLayer();
  Conv2D& a = conv(m, "a", in, k3);
  auto& d = addTo<Crop2D>(m, def(R"({"cropX": 2, "cropY": 1})"), &a);
  Conv2D& b = conv(m, "b", in, kb, "valid");
  auto& cat = addTo<Concat>(m, RecordDefinition::named("cat"), &d, &b);
  addTo<MaxPool>(m, def(R"({"kernelSize": [2, 2], "strides": [2, 2], "padding": "valid"})"), &cat);
  const auto expected = [&](const Image& x) {
    const Image cut = referenceCrop(referenceConv(x, k3, {}), 0, 0, x.h - 1, x.w - 2);
    return referenceMaxPool(referenceConcat(cut, referenceConv(x, kb, {1, 1, Pad::Valid})), 2, 2);
  };
  const Image first = makeImage(9, 12, 3, 42);
  expectSameOutputAfterRewriting(m, first);
  EXPECT_EQ(a.outputs(), Links{&cat}) << "the crop is taken over";
  EXPECT_TRUE(cat.linkedInputs);
  EXPECT_EQ(a.linkedIndex, 0);
  EXPECT_EQ(b.linkedIndex, 1);
  for (const auto& [h, w, seed] : {std::tuple{9, 12, 43u}, std::tuple{7, 10, 44u}, std::tuple{9, 12, 45u}}) {
    SCOPED_TRACE(std::to_string(h) + " x " + std::to_string(w));
    const Image x = makeImage(h, w, 3, seed);
    testing::internal::CaptureStdout();
    const Tensor out = m.run(graph.keep(toTensor(x)));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(closeTo(out, expected(x)));
  }
}

// input -> c (3x3 same) -> 2-D crop (2, 1) -> 2-D crop (1, 3) -> max pooling,
// the layers listed in the model in the order they were built or the other
// way round: the rewritten model computes the plain reference either way.
TEST_F(ModelRewrite, TwoCropsInARowInEitherListOrder) {
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "listed last to first" : "listed first to last");
    Model m;
    InputLayer* in = m.makeInputLayer();
    auto c = std::make_shared<Conv2D>(&m, convRecord("c", "same"), in);
    c->setWeights(graph.weights(k3));
    auto d1 = std::make_shared<Crop2D>(&m, def(R"({"cropX": 2, "cropY": 1})"), c.get());
    auto d2 = std::make_shared<Crop2D>(&m, def(R"({"cropX": 1, "cropY": 3})"), d1.get());
    auto pool = std::make_shared<MaxPool>(&m, def(R"({"kernelSize": [2, 2], "strides": [2, 2], "padding": "valid"})"),
                                          d2.get());
    std::vector<std::shared_ptr<Layer>> order = {c, d1, d2, pool};
    if (reversed) std::reverse(order.begin(), order.end());
    for (const auto& l : order) m.addLayer(l);
    m.outputLayers = std::vector<Layer*>{pool.get()};
    const Image x = makeImage(11, 12, 3, 51);
    const Image want = referenceMaxPool(referenceCrop(referenceConv(x, k3, {}), 0, 0, 11 - 4, 12 - 3), 2, 2);
    expectSameOutputAfterRewriting(m, x);
    testing::internal::CaptureStdout();
    const Tensor out = m.run(graph.keep(toTensor(x)));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(closeTo(out, want));
  }
}

// A layer the model answers as one of its outputs keeps its own result:
// folded away (a crop, a 2-D crop), cut by a crop taken over (the 2-D crop's
// source) or turned into the whole joined buffer (a concatenation's input),
// it would answer something else or nothing.  Each graph runs as before.
TEST_F(ModelRewrite, ALayerAnsweredAsAnOutputIsNotRewritten) {
  const char* pool2 = R"({"kernelSize": [2, 2], "strides": [2, 2], "padding": "valid"})";
  const Kernel kb = makeKernel(3, 1, 1, 3, 81), kc = makeKernel(7, 3, 3, 3, 82);
  enum Variant { FoldedCrop, CroppedSource, TakenOverCrop, LinkedInput };
  for (const Variant v : {FoldedCrop, CroppedSource, TakenOverCrop, LinkedInput}) {
    SCOPED_TRACE(v);
    Model m;
    InputLayer* in = m.makeInputLayer();
    Layer* last = nullptr;
    Layer* alsoAnswered = nullptr;
    if (v == FoldedCrop) {
      Conv2D& wide = conv(m, "wide", in, k3, "valid");
      Conv2D& narrow = conv(m, "narrow", in, k5, "valid");
      auto& crop = addTo<Crop>(m, def(R"({"offset": [1, 2]})"), &wide, &narrow);
      last = &addTo<Eltwise>(m, def(), &crop, &narrow);
      alsoAnswered = &crop;
    } else if (v == CroppedSource || v == TakenOverCrop) {
      Conv2D& c = conv(m, "c", in, k3);
      auto& d = addTo<Crop2D>(m, def(R"({"cropX": 2, "cropY": 1})"), &c);
      last = &addTo<MaxPool>(m, def(pool2), &d);
      alsoAnswered = v == CroppedSource ? static_cast<Layer*>(&c) : &d;
    } else {
      Conv2D& a = conv(m, "a", in, k3);
      Conv2D& b = conv(m, "b", in, kb);
      auto& cat = addTo<Concat>(m, RecordDefinition::named("cat"), &a, &b);
      last = &addTo<Eltwise>(m, def(), &cat, &conv(m, "c", in, kc));
      alsoAnswered = &a;
    }
    m.outputLayers = std::vector<Layer*>{last, alsoAnswered};
    expectUnchanged(m, makeImage(12, 14, 3, 83));
    if (auto* a = dynamic_cast<Conv2D*>(alsoAnswered)) {
      EXPECT_EQ(a->linkedIndex, -1);
    }
  }
}

// A 2-D crop by a negative amount cuts nothing: it fails when it runs.  The
// convolution feeding it would take such a "crop" over and answer a larger
// output than its input gives, so the crop stays and fails as before.
TEST_F(ModelRewrite, A2DCropByANegativeAmountStaysAndFails) {
  const char* pool2 = R"({"kernelSize": [2, 2], "strides": [2, 2], "padding": "valid"})";
  struct Case {
    const char* amounts;
    const char* message;
  };
  for (const Case& c : {Case{R"({"cropX": -1, "cropY": 0})", "Crop - bad offsets (-1,0)"},
                        Case{R"({"cropX": 2, "cropY": -2})", "Crop - bad offsets (2,-2)"}}) {
    SCOPED_TRACE(c.amounts);
    Model m;
    Conv2D& conv3 = conv(m, "c", m.makeInputLayer(), k3);
    auto& d = addTo<Crop2D>(m, def(c.amounts), &conv3);
    addTo<MaxPool>(m, def(pool2), &d);
    const Image x = makeImage(9, 11, 3, 91);
    EXPECT_EQ(tensortest::errorOf([&] { run(m, x); }), c.message);
    const auto links = linksOf(m);
    m.optimizeLayers();
    EXPECT_EQ(linksOf(m), links);
    EXPECT_EQ(tensortest::errorOf([&] { run(m, x); }), c.message);
  }
}
