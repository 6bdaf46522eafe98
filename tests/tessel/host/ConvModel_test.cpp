// Hand-built processor models of convolutions against the plain reference:
// conv -> two convs -> concat, linked and unlinked; conv -> max pool and
// conv + conv -> concat -> eltwise through Model.run; and the normalisation
// fold set before or after the weights.
#include <gtest/gtest.h>

#include "ConvModelFixture.h"
#include "LayerTypesTestSupport.h"
#include "tessel/host/Concat.h"
#include "tessel/host/Eltwise.h"
#include "tessel/host/Model.h"
#include "tessel/host/PoolingLayers.h"

using namespace convtest;
using modeltest::ModelTest;
using tessel::Concat;
using tessel::Conv2D;
using tessel::Eltwise;
using tessel::MaxPool;
using tessel::Model;
using tessel::RecordDefinition;

namespace {

// Fixture for the hand-built graph: build wires the layers and expected computes the same result
// with the plain reference. Both read the kernel members below, so a changed kernel changes both
// sides together.
class ConvModel : public ModelTest {
 protected:
  void TearDown() override {
    // The graph is a member and would otherwise live on until the fixture is destroyed, after the
    // base class has torn down; clearing it here lets go of its layers and tensors first.
    graph.clear();
    ModelTest::TearDown();
  }

  // input [12, 17, 3] -> stem (3x3 relu, 8) -> {left (3x3, 6), right (1x1, 4)} -> concat
  Concat& build(bool linked) {
    auto& stem = graph.conv("stem", &graph.input(), kStem, "same", "relu");
    auto& left = graph.conv("left", &stem, kLeft);
    auto& right = graph.conv("right", &stem, kRight);
    auto& cat = graph.add<Concat>(nullptr, RecordDefinition::named("cat"), &left, &right);
    // Linking needs both halves: each convolution gets the concatenation's handle with its own
    // position there, and the concatenation is told that its inputs are linked. The positions 0
    // and 1 must follow the order of left and right in the add call above.
    if (linked) {
      left.linkConcatOutput(cat.handle(), 0);
      right.linkConcatOutput(cat.handle(), 1);
      cat.linkedInputs = true;
    }
    return cat;
  }

  Image expected(const Image& in) const {
    // The settings mirror "same" and "relu" in build. The two branches take the default settings,
    // as build names neither padding nor activation for them.
    const Image stem = referenceConv(in, kStem, {1, 1, Pad::Same, 0, 1});
    return referenceConcat(referenceConv(stem, kLeft, {}), referenceConv(stem, kRight, {}));
  }

  Graph graph;
  // The stem's 8 filters are the input depth of the two kernels below, so these numbers change
  // together. The joined output has 6 + 4 = 10 channels.
  const Kernel kStem = makeKernel(8, 3, 3, 3, 31);
  const Kernel kLeft = makeKernel(6, 3, 3, 8, 32);
  const Kernel kRight = makeKernel(4, 1, 1, 8, 33);
};

}  // namespace

TEST_F(ConvModel, ConvConvConcatMatchesTheReference) {
  for (bool linked : {false, true}) {
    Concat& cat = build(linked);
    // The second seed runs through the same layers, so whatever they kept from the first run must
    // not leak into the second result.
    for (uint32_t seed : {41u, 42u}) {
      const Image in = makeImage(12, 17, 3, seed);
      graph.input().set(graph.keep(toTensor(in)));
      EXPECT_TRUE(closeTo(cat.getOutput(), expected(in))) << (linked ? "linked" : "unlinked") << " " << seed;
    }
    graph.clear();
  }
}

TEST_F(ConvModel, AFoldBeforeOrAfterTheWeightsGivesTheSameOutput) {
  const Kernel k = makeKernel(5, 3, 3, 3, 51);
  const std::vector<float> s{0.5f, 1.25f, -2.0f, 1.0f, 3.0f};
  const std::vector<float> m{0.1f, -0.2f, 0.3f, 0.0f, -1.5f};
  // The fourth variance is 0, so the fold is also tried where the deviation it divides by
  // vanishes.
  const std::vector<float> v{1.0f, 0.5f, 2.0f, 0.0f, 9.0f};
  // Each call makes new tensors, so the two layers below share none and neither can see what the
  // other did with its own.
  const auto norm = [&] {
    return std::vector<Tensor>{graph.keep(floatTensor(s)), graph.keep(floatTensor(m)), graph.keep(floatTensor(v))};
  };
  const auto weights = [&] {
    return std::vector<Tensor>{graph.keep(kernelTensor(k)), graph.keep(floatTensor(k.bias))};
  };

  // This layer gets its normalisation while it has no weights yet; the other one has its weights
  // when the normalisation arrives.
  auto& before = graph.add<Conv2D>(nullptr, convRecord("before"), &graph.input());
  const std::vector<Tensor> n1 = norm();
  before.setNormalization(n1[0], n1[1], n1[2]);
  before.setWeights(weights());

  auto& after = graph.add<Conv2D>(nullptr, convRecord("after"), &graph.input());
  after.setWeights(weights());
  const std::vector<Tensor> n2 = norm();
  after.setNormalization(n2[0], n2[1], n2[2]);

  const Image in = makeImage(9, 11, 3, 52);
  graph.input().set(graph.keep(toTensor(in)));
  const std::vector<float> a = floatsOf(before.getOutput());
  // The two orders must agree bit for bit, hence the plain equality. The reference folds the
  // values by its own arithmetic and is compared within a tolerance.
  EXPECT_EQ(a, floatsOf(after.getOutput()));
  EXPECT_TRUE(closeTo(before.getOutput(), referenceConv(in, referenceFold(k, s, m, v), {})));
}

namespace {

// The same graph owned by a Model, the concatenation its output layer.
Concat& buildModel(Model& m, Graph& g, const Kernel& stem, const Kernel& left, const Kernel& right) {
  auto& s = addTo<Conv2D>(m, convRecord("stem", "same", "relu"), m.makeInputLayer());
  // The weight tensors come from the test's graph although the model owns the layers, so a test
  // needs both objects.
  s.setWeights(g.weights(stem));
  auto& l = addTo<Conv2D>(m, convRecord("left"), &s);
  l.setWeights(g.weights(left));
  auto& r = addTo<Conv2D>(m, convRecord("right"), &s);
  r.setWeights(g.weights(right));
  return addTo<Concat>(m, RecordDefinition::named("cat"), &l, &r);
}

}  // namespace

TEST_F(ConvModel, ModelRunOfTheGraphMatchesTheReference) {
  Model m;
  buildModel(m, graph, kStem, kLeft, kRight);
  for (uint32_t seed : {61u, 62u}) {
    const Image in = makeImage(10, 13, 3, seed);
    EXPECT_TRUE(closeTo(m.run(graph.keep(toTensor(in))), expected(in))) << seed;
  }
}

// A linked concatenation that is itself the output layer is run through
// allOutputs, the plain two-input run: its linked inputs get no shared
// buffer and the run fails.
TEST_F(ConvModel, ALinkedOutputConcatenationIsNotRunLinkedByTheModel) {
  Model m;
  Concat& cat = buildModel(m, graph, kStem, kLeft, kRight);
  // The loop index is both the input's place in the concatenation and the position it is linked
  // to, as in build.
  for (int i = 0; i < 2; ++i) cat.inputs()[static_cast<size_t>(i)]->linkConcatOutput(cat.handle(), i);
  cat.linkedInputs = true;
  const std::string error = tensortest::errorOf([&] { m.run(graph.keep(toTensor(makeImage(10, 13, 3, 63)))); });
  // Finding the text at position 0 makes this a prefix test; what follows it in the message is
  // left open.
  EXPECT_EQ(error.rfind("Conv2DBase - bad concat target buffer size", 0), 0u) << error;
}

TEST_F(ConvModel, ConvThenMaxPoolThroughModelRun) {
  const Kernel k = makeKernel(5, 3, 3, 3, 71);
  Model m;
  auto& conv = addTo<Conv2D>(m, convRecord("conv", "same", "relu"), m.makeInputLayer());
  conv.setWeights(graph.weights(k));
  addTo<MaxPool>(m, layertest::def(R"({"kernelSize": [3, 3], "strides": [2, 2], "padding": "valid"})"), &conv);
  for (uint32_t seed : {72u, 73u}) {
    // Same padding keeps 11 x 14 for the pooling. Seven windows at stride 2 start at columns 0 to
    // 12, so the last holds just columns 12 and 13.
    const Image in = makeImage(11, 14, 3, seed);
    const Image want = referenceMaxPool(referenceConv(in, k, {1, 1, Pad::Same, 0, 1}), 3, 2);  // 5 x 7, the last column's windows cut
    EXPECT_TRUE(closeTo(m.run(graph.keep(toTensor(in))), want)) << seed;
  }
}

TEST_F(ConvModel, ConvConvConcatThenEltwiseThroughModelRun) {
  // The filters of ka and kb add up to those of kc, 4 + 3 = 7, so both inputs of the element-wise
  // layer have the same depth.
  const Kernel ka = makeKernel(4, 3, 3, 3, 81), kb = makeKernel(3, 1, 1, 3, 82), kc = makeKernel(7, 3, 3, 3, 83);
  // One number picks the name in the trace, the op in the layer's definition and the reference's
  // Op, so the three must keep the same numbering.
  for (int op = 0; op < 3; ++op) {
    SCOPED_TRACE(Eltwise::opNames[static_cast<size_t>(op)]);
    Model m;
    tessel::InputLayer* in = m.makeInputLayer();
    auto& a = addTo<Conv2D>(m, convRecord("a"), in);
    a.setWeights(graph.weights(ka));
    auto& b = addTo<Conv2D>(m, convRecord("b"), in);
    b.setWeights(graph.weights(kb));
    auto& c = addTo<Conv2D>(m, convRecord("c"), in);
    c.setWeights(graph.weights(kc));
    auto& cat = addTo<Concat>(m, RecordDefinition::named("cat"), &a, &b);
    addTo<Eltwise>(m, layertest::def("{\"op\": " + std::to_string(op) + "}"), &cat, &c);
    const Image x = makeImage(9, 12, 3, 84 + static_cast<uint32_t>(op));
    const Image joined = referenceConcat(referenceConv(x, ka, {}), referenceConv(x, kb, {}));
    EXPECT_TRUE(closeTo(m.run(graph.keep(toTensor(x))), referenceEltwise(joined, referenceConv(x, kc, {}), Op(op))));
  }
}
