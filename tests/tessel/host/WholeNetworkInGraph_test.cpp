// A whole network (the layer a model file becomes) as one layer of a hand-
// built graph: its outputs answered with a host convolution reading its
// first output, at input sizes that change between runs; every value is
// the network's own (computed by numpy when its file was written) and the
// live tensors stay as many as before.
#include <gtest/gtest.h>

#include <cstring>

#include "ConvModelFixture.h"
#include "tessel/host/Concat.h"
#include "tessel/host/Model.h"
#include "tessel/host/TqxModel.h"

using namespace convtest;
using modeltest::ModelTest;
using tessel::Conv2D;
using tessel::Model;
using tessel::TqxModelLayer;

namespace {

std::string shapesFile(const std::string& name) {
  return std::string(HOST_TSX_DATA) + "/../../../native/graph/data/shapes/" + name;
}

std::vector<float> floatsIn(const std::string& name) {
  const std::vector<uint8_t> bytes = modeltest::readFile(shapesFile(name));
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

class WholeNetworkInGraph : public ModelTest {
 protected:
  void TearDown() override {
    graph.clear();
    ModelTest::TearDown();
  }
  Graph graph;
};

}  // namespace

TEST_F(WholeNetworkInGraph, ItsOutputsAndAConvolutionOfTheFirstAtEverySize) {
  // The fan-out network: four outputs, the first [h, w, 4].
  Model m;
  auto* in = m.makeInputLayer();
  auto& net = addTo<TqxModelLayer>(m, in, tessel::TqxModel::layCreateModel(nullptr, hostrt::makeBytes(
                                                                                         modeltest::readFile(shapesFile("fanout.tsx")))));
  const Kernel k = makeKernel(2, 3, 3, 4, 51);
  auto& conv = addTo<Conv2D>(m, convRecord("after", "same"), &net);
  conv.setWeights(graph.weights(k));
  m.outputLayers = std::vector<tessel::Layer*>{&conv, &net};
  std::vector<int> live;
  for (const auto& [h, w] : {std::pair{8, 12}, std::pair{5, 7}, std::pair{8, 12}, std::pair{5, 7}}) {
    const std::string stem = "fanout." + std::to_string(h) + "x" + std::to_string(w);
    SCOPED_TRACE(stem);
    Image x{h, w, 3, floatsIn(stem + ".in")};
    tessel::Tensor input = toTensor(x);
    const std::vector<tessel::Tensor>& all = m.runAll(input);
    ASSERT_EQ(all.size(), 5u);
    for (size_t o = 0; o < 4; ++o) {
      const std::vector<float> expected = floatsIn(stem + ".out" + std::to_string(o));
      const int c = static_cast<int>(expected.size()) / (h * w);
      EXPECT_TRUE(closeTo(all[o + 1], Image{h, w, c, expected})) << "output " << o;
    }
    const Image first{h, w, 4, floatsIn(stem + ".out0")};
    EXPECT_TRUE(closeTo(all[0], referenceConv(first, k, {})));
    input.release();
    live.push_back(tensortest::tdLiveTensorCount());
  }
  EXPECT_EQ(live[2], live[0]);
  EXPECT_EQ(live[3], live[1]);
}

// A layer's settings changed between runs of a rewritten graph (two
// convolutions linked into their concatenation, a third after it): the next
// run of the same input computes with the new settings.
TEST_F(WholeNetworkInGraph, ChangedSettingsTakeEffectAtTheNextRunOfARewrittenGraph) {
  const Kernel ka = makeKernel(3, 3, 3, 3, 61), kb = makeKernel(2, 1, 1, 3, 62), kc = makeKernel(2, 3, 3, 5, 63);
  const Kernel kc2 = makeKernel(2, 3, 3, 5, 64);
  Model m;
  auto* in = m.makeInputLayer();
  auto& a = addTo<Conv2D>(m, convRecord("a", "same"), in);
  a.setWeights(graph.weights(ka));
  auto& b = addTo<Conv2D>(m, convRecord("b", "same"), in);
  b.setWeights(graph.weights(kb));
  auto& cat = addTo<tessel::Concat>(m, tessel::RecordDefinition::named("cat"), &a, &b);
  auto& c = addTo<Conv2D>(m, convRecord("c", "same"), &cat);
  c.setWeights(graph.weights(kc));
  m.optimizeLayers();
  ASSERT_TRUE(cat.linkedInputs);
  const Image x = makeImage(6, 9, 3, 65);
  const tessel::Tensor input = graph.keep(toTensor(x));
  auto expected = [&](int actA, int actB, const Kernel& last, int actC) {
    ConvGeometry ga, gb, gc;
    ga.activation = actA, gb.activation = actB, gc.activation = actC;
    return referenceConv(referenceConcat(referenceConv(x, ka, ga), referenceConv(x, kb, gb)), last, gc);
  };
  EXPECT_TRUE(closeTo(m.run(input), expected(0, 0, kc, 0)));
  c.setActivation(tessel::Layer::ACT_RELU);
  EXPECT_TRUE(closeTo(m.run(input), expected(0, 0, kc, 1))) << "the last layer's activation";
  cat.setActivation(tessel::Layer::ACT_RELU);
  EXPECT_TRUE(closeTo(m.run(input), expected(1, 1, kc, 1))) << "the concatenation's, passed to its inputs";
  c.setWeights(graph.weights(kc2));
  EXPECT_TRUE(closeTo(m.run(input), expected(1, 1, kc2, 1))) << "new weights of the last layer";
}

// A photograph's bytes of the model's own size, run unscaled: the network's
// input is read by a 3 x 3 convolution (the first layer, which takes bytes)
// and by a sum, a 1 x 1 convolution and a pooling; all three outputs are
// the network's values.
TEST_F(WholeNetworkInGraph, BytesOfTheModelsSizeReachEveryReaderOfItsInput) {
  tessel::TqxModel m(nullptr, hostrt::makeBytes(modeltest::readFile(shapesFile("inputreaders.tsx"))));
  ASSERT_EQ(m.width, 12);
  ASSERT_EQ(m.height, 8);
  const std::vector<float> pixels = floatsIn("inputreaders.8x12.in");
  std::vector<uint8_t> bytes(pixels.begin(), pixels.end());
  const tessel::Tensor input =
      graph.keep(tessel::Tensor::fromBytes(hostrt::makeBytes(bytes), tessel::DataType::UInt8, tensortest::ints({8, 12, 3})));
  const std::vector<tessel::Tensor>& all = m.runAll(input);
  ASSERT_EQ(all.size(), 3u);
  for (size_t o = 0; o < all.size(); ++o) {
    const std::vector<float> expected = floatsIn("inputreaders.8x12.out" + std::to_string(o));
    const std::vector<int32_t> shape = all[o].shape();
    ASSERT_EQ(shape.size(), 3u);
    EXPECT_TRUE(closeTo(all[o], Image{shape[0], shape[1], shape[2], expected})) << "output " << o;
  }
}
