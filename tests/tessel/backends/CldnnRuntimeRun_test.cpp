// The program's clDNN context on the library's real clDNN back end, which
// runs here on the fake clDNN runtime of the test build (engine index 1):
// a graph built layer by layer through the layer types gives the
// processor's results, the network is built once per input size in the
// order the context adds it, and runs of one size answer one tensor.
#include <gtest/gtest.h>

#include <cmath>

#include "BackendsFixture.h"
#include "tessel/host/Backends.h"
#include "tessel/host/Concat.h"
#include "tessel/host/Conv2D.h"
#include "tessel/host/CropLayers.h"
#include "tessel/host/DataType.h"
#include "tessel/host/Eltwise.h"
#include "tessel/host/Model.h"
#include "tessel/host/PoolingLayers.h"
#include "tessel/host/TqxModel.h"

#include <fstream>
#include <iterator>

using namespace backendtest;
using tessel::Layer;
using tessel::Model;

namespace {

Dyn runtimeInts(std::vector<int32_t> v) { return hostrt::makeTyped<hostrt::IntArray>(std::move(v)); }
Dyn runtimeText(const char* s) { return hostrt::makeString(s); }

Tensor runtimeImage(std::vector<int32_t> shape, int seed) {
  size_t n = 1;
  for (int32_t d : shape) n *= static_cast<size_t>(d);
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>((static_cast<int>(i) * 7 + seed * 5) % 13 - 6) / 8;
  return Tensor::create(hostrt::makeTyped<hostrt::FloatArray>(std::move(v)), tessel::DataType::Float32,
                        runtimeInts(std::move(shape)));
}

std::vector<double> runtimeValues(const Tensor& t) {
  const Dyn values = t.getFloats();
  return hostrt::as<hostrt::DoubleArray>(values)->items;
}

tessel::RecordDefinition runtimeDef(std::initializer_list<std::pair<const char*, Dyn>> fields) {
  return tessel::RecordDefinition(record(fields));
}

// conv 1x1 + ReLU -> conv 3x3 + ReLU -> max pool; a crop of the second
// convolution to the pool's size; both concatenated, summed with
// themselves and doubled in size by a deconvolution.
struct RuntimeGraph {
  RuntimeGraph(std::shared_ptr<tessel::Accelerator> on, const std::vector<Tensor>& weights)
      : model(std::make_unique<Model>(std::move(on))) {
    auto c1 = add<tessel::Conv2D>(runtimeDef({{"name", runtimeText("c1")},
                                             {"activation", runtimeText("relu")},
                                             {"padding", runtimeText("same")}}),
                                  model->makeInputLayer());
    c1->setWeights({weights[0], weights[1]});
    auto c2 = add<tessel::Conv2D>(runtimeDef({{"name", runtimeText("c2")},
                                                             {"activation", runtimeText("relu")},
                                                             {"padding", runtimeText("same")}}), c1);
    c2->setWeights({weights[2], weights[3]});
    auto mp = add<tessel::MaxPool>(runtimeDef({{"name", runtimeText("mp")},
                                               {"kernelSize", runtimeInts({3, 3})},
                                               {"strides", runtimeInts({1, 1})},
                                               {"padding", runtimeText("same")}}),
                                   c2);
    auto cr = add<tessel::Crop>(runtimeDef({{"name", runtimeText("cr")}}), c2, mp);
    auto cat = add<tessel::Concat>(runtimeDef({{"name", runtimeText("cat")}}), mp, cr);
    auto sum = add<tessel::Eltwise>(runtimeDef({{"name", runtimeText("sum")}}), cat, cat);
    auto up = add<tessel::Conv2D>(runtimeDef({{"name", runtimeText("up")},
                                              {"deconvolution", hostrt::makeBool(true)},
                                              {"strides", runtimeInts({2, 2})},
                                              {"padding", runtimeText("same")}}),
                                  sum);
    up->setWeights({weights[4], weights[5]});
  }
  template <class T, class... A>
  T* add(A&&... a) {
    auto layer = std::make_shared<T>(model.get(), std::forward<A>(a)...);
    model->addLayer(layer);
    return layer.get();
  }
  std::unique_ptr<Model> model;
};

}  // namespace

class CldnnOnRuntime : public BackendTest {
 protected:
  void TearDown() override {
    for (Tensor& t : owned) t.release();
    BackendTest::TearDown();
  }
  Tensor keep(Tensor t) {
    owned.push_back(t);
    return t;
  }
  std::vector<Tensor> owned;
};

TEST_F(CldnnOnRuntime, LayerByLayerGraphRunsAsOneNetwork) {
  const std::vector<Tensor> weights{keep(runtimeImage({4, 1, 1, 3}, 1)), keep(runtimeImage({4}, 2)),
                                    keep(runtimeImage({2, 3, 3, 4}, 3)), keep(runtimeImage({2}, 4)),
                                    keep(runtimeImage({3, 4, 4, 4}, 5)), keep(runtimeImage({3}, 6))};
  auto ctx = std::make_shared<tessel::CldnnCtx>(record({{"id", hostrt::makeInt(1)}}));
  RuntimeGraph onCldnn(ctx, weights);
  RuntimeGraph onCpu(nullptr, weights);
  const int buildsBefore = fakeCldnnBuilds();

  const Tensor x = keep(runtimeImage({6, 7, 3}, 1));
  const Tensor first = onCldnn.model->run(x);
  EXPECT_EQ(fakeCldnnBuilds(), buildsBefore + 1);
  // Added inputs first, in the order the context adds the layers.
  const std::string topology = fakeCldnnTopology();
  size_t at = 0;
  for (const char* kind : {"input_layout", "data", "data", "convolution", "data", "data", "convolution", "pooling",
                           "crop", "concatenation", "eltwise", "data", "data", "deconvolution"}) {
    const size_t found = topology.find(std::string(kind) + " ", at);
    ASSERT_NE(found, std::string::npos) << kind << " after " << at << " in\n" << topology;
    at = found + 1;
  }

  const auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5 * (1 + std::fabs(want[i]))) << i;
  };
  near(runtimeValues(first), runtimeValues(onCpu.model->run(x)));

  // Another input of the same size: no build, the same tensor rewritten.
  const Tensor y = keep(runtimeImage({6, 7, 3}, 2));
  const Tensor second = onCldnn.model->run(y);
  EXPECT_EQ(second.handle().get(), first.handle().get());
  EXPECT_EQ(fakeCldnnBuilds(), buildsBefore + 1);
  near(runtimeValues(second), runtimeValues(onCpu.model->run(y)));

  // Another size builds again.
  const Tensor z = keep(runtimeImage({5, 9, 3}, 3));
  near(runtimeValues(onCldnn.model->run(z)), runtimeValues(onCpu.model->run(z)));
  EXPECT_EQ(fakeCldnnBuilds(), buildsBefore + 2);
}

// A layer the clDNN back end does not make (a processor layer) cannot join
// the network: the run fails with the empty-id message.
TEST_F(CldnnOnRuntime, AProcessorLayerCannotJoinTheNetwork) {
  auto ctx = std::make_shared<tessel::CldnnCtx>(record({{"id", hostrt::makeInt(1)}}));
  Model m(ctx);
  auto pool = std::make_shared<tessel::GlobalPool>(&m, runtimeDef({{"name", runtimeText("g")}}), m.makeInputLayer());
  m.addLayer(pool);
  const Tensor x = keep(runtimeImage({2, 2, 1}, 1));
  EXPECT_EQ(errorOf([&] { m.run(x); }).rfind("Could not add primitive to cldnn topology  (-1): ", 0), 0u);
}

// A model file runs as one whole-model layer, which is no clDNN primitive.
TEST_F(CldnnOnRuntime, AModelFileFailsAtItsFirstRun) {
  std::ifstream file(std::string(HOST_TSX_DATA) + "/add_self.tsx", std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(bytes.empty());
  auto ctx = std::make_shared<tessel::CldnnCtx>(record({{"id", hostrt::makeInt(1)}}));
  tessel::TqxModel net(ctx, hostrt::makeBytes(bytes));
  const Tensor x = keep(runtimeImage({2, 2, 1}, 1));
  EXPECT_EQ(errorOf([&] { net.run(x); }).rfind("Could not add primitive to cldnn topology  (-1): ", 0), 0u);
}
