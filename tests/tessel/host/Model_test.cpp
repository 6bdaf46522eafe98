// Model: input checks and scaling, running, outputs, the graph and column
// maps, text forms.
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "platform/io/Trace.h"
#include "tessel/host/Backends.h"
#include "tessel/host/Model.h"
#include "tessel/host/TqxModel.h"

using namespace modeltest;
using tensortest::errorOf;
using tensortest::f32;
using tessel::Model;
using tessel::TqxModelLayer;

namespace {

// Drives a model from its input checks through scaling and layer runs to its output tensors, then
// covers its column maps, text form and first-layer queries. The fixture builds constant float
// images in height, width, channel order and hands them to keep(), so teardown gives them back
// before the live-tensor check. Tests that need a real network take the one-layer pooling model;
// others put layers together by hand, with host-only ones where nothing has to run. Trace output
// is read by swapping the sink for the life of a local object.
class HostModelRun : public ModelTest {
 protected:
  Tensor image(int h, int w, int c) {
    Tensor t = f32(std::vector<float>(static_cast<size_t>(h * w * c), 0.5f), {h, w, c});
    return keep(t);
  }
  // A model whose one layer is a 2x2 pooling network of open size.
  std::unique_ptr<Model> cropModel() {
    auto m = std::make_unique<Model>();
    // The layer keeps the raw model pointer, which stays valid after the return because moving the
    // unique_ptr does not move the model.
    m->addLayer(std::make_shared<TqxModelLayer>(m.get(), m->makeInputLayer(),
                                                tessel::TqxModel::layCreateModel(nullptr, modelBytes("open_sizes.tsx"))));
    return m;
  }
};

// Captures trace lines for one test.
struct TraceLines {
  TraceLines() {
    // The sink captures this, so the object has to stay in place while it is installed; the
    // destructor puts the former sink back.
    saved = corvane::io::setTraceSink([this](const std::string& line) { lines.push_back(line); });
  }
  ~TraceLines() { corvane::io::setTraceSink(saved); }
  corvane::io::TraceSink saved;
  std::vector<std::string> lines;
};

}  // namespace

TEST_F(HostModelRun, InputChecks) {
  auto m = cropModel();
  m->channels = 3;
  EXPECT_EQ(errorOf([&] { m->run(f32({1, 2}, {1, 2})); }), "This model only supports images with 3 dimensions");
  EXPECT_EQ(errorOf([&] { m->run(image(2, 2, 4)); }), "This model only supports images with 3 channels");
  // Width and height without channels still demand three dimensions: the {2, 2} tensor fails on
  // its rank, not on its size.
  m->channels.reset();
  m->width = 4;
  m->height = 4;
  EXPECT_EQ(errorOf([&] { m->run(f32({1, 2, 3, 4}, {2, 2})); }), "This model only supports images with 3 dimensions");
}

TEST_F(HostModelRun, ScalesIntoOneReusedResizeBuffer) {
  auto m = cropModel();
  m->width = 1024;
  m->height = 512;
  // Shapes are height first, so a model of width 1024 and height 512 scales this 1024x2048 image
  // by half into {512, 1024, 3}.
  const Tensor big = image(1024, 2048, 3);
  m->run(big);
  const Tensor buffer = m->resizeBuffer;
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer.shape(), (std::vector<int32_t>{512, 1024, 3}));
  EXPECT_EQ(m->inputLayer->resultBuffer(), buffer);
  m->run(big);
  EXPECT_EQ(m->resizeBuffer, buffer) << "same size and type: reused";

  const Tensor exact = image(512, 1024, 3);
  const Tensor out = m->run(exact);
  EXPECT_EQ(m->inputLayer->resultBuffer(), exact);
  EXPECT_EQ(m->resizeBuffer, buffer) << "an exact size leaves the buffer alone";
  EXPECT_EQ(out.shape(), (std::vector<int32_t>{256, 512, 3}));

  m->run(big, false);
  EXPECT_EQ(m->inputLayer->resultBuffer(), big) << "resize false runs unscaled";

  // The wanted shape becomes {512, 512, 3}, which the old buffer cannot hold. The model releases
  // that buffer when it replaces it, so a copy of the handle kept from an earlier run is dead
  // afterwards.
  m->width = 512;
  m->run(big);
  EXPECT_NE(m->resizeBuffer, buffer) << "a new size replaces the buffer";
  EXPECT_TRUE(buffer.isReleased());
}

TEST_F(HostModelRun, NoDimensionsAcceptAnyTensor) {
  // With width, height and channels all unset nothing is checked or scaled, and the 2x2 pooling
  // turns 6x10 into 3x5.
  auto m = cropModel();
  EXPECT_EQ(m->run(image(6, 10, 3)).shape(), (std::vector<int32_t>{3, 5, 3}));
}

TEST_F(HostModelRun, TwoOutputLayersOfTwoOutputsGiveFourTensorsInOrder) {
  Model m;
  auto* in = m.makeInputLayer();
  auto a = std::make_shared<TqxModelLayer>(&m, in, tessel::TqxModel::layCreateModel(nullptr, modelBytes("two_outputs.tsx")));
  auto b = std::make_shared<TqxModelLayer>(&m, in, tessel::TqxModel::layCreateModel(nullptr, modelBytes("two_outputs.tsx")));
  m.addLayer(a);
  m.addLayer(b);
  m.outputLayers = std::vector<Layer*>{a.get(), b.get()};
  // Results are grouped by layer in outputLayers order, then by each layer's own output order.
  // From a 4x4 input the first output is pooled to 2x2 and the second keeps 4x4.
  const auto& all = m.runAll(image(4, 4, 1));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], a->allOutputValues()[0]);
  EXPECT_EQ(all[1], a->allOutputValues()[1]);
  EXPECT_EQ(all[2], b->allOutputValues()[0]);
  EXPECT_EQ(all[3], b->allOutputValues()[1]);
  EXPECT_EQ(all[0].shape(), (std::vector<int32_t>{2, 2, 1}));
  EXPECT_EQ(all[3].shape(), (std::vector<int32_t>{4, 4, 1}));
}

TEST_F(HostModelRun, IncompleteModelsTraceAndFail) {
  TraceLines trace;
  Model m;
  m.makeInputLayer();
  // This model has an input layer and so gets as far as the output check; the one below has
  // neither and stops at the input. Each failure leaves one trace line.
  EXPECT_EQ(errorOf([&] { m.run(image(2, 2, 1)); }), "Model - no output layer");
  Model none;
  EXPECT_EQ(errorOf([&] { none.run(image(2, 2, 1)); }), "Model - no input layer");
  ASSERT_EQ(trace.lines.size(), 2u);
  for (const auto& line : trace.lines) {
    EXPECT_NE(line.find(": Incomplete model specification"), std::string::npos) << line;
  }
}

TEST_F(HostModelRun, OutputLayersAndDoubleLayers) {
  Model m;
  // The empty answer is not remembered: once a layer is added, the same call returns it.
  EXPECT_FALSE(m.getOutputLayers());
  auto a = std::make_shared<BareLayer>(&m, "a");
  auto b = std::make_shared<BareLayer>(&m, "b");
  m.addLayer(a);
  EXPECT_EQ(errorOf([&] { m.addLayer(a); }), "Double layer [Layer(a)]+Layer(a)");
  EXPECT_EQ(m.layers.size(), 1u);
  EXPECT_EQ(*m.getOutputLayers(), std::vector<Layer*>{a.get()});
  m.addLayer(b);
  // Only the direct repeat was refused. With b in between, a is accepted again, so the list may
  // hold a layer twice.
  m.addLayer(a);
  EXPECT_EQ(m.layers.size(), 3u);
  EXPECT_EQ(*m.getOutputLayers(), std::vector<Layer*>{a.get()}) << "fixed at the first use";
}

TEST_F(HostModelRun, ColumnMaps) {
  Model m;
  m.makeColMap();
  EXPECT_TRUE(m.inputColumns->empty());
  EXPECT_TRUE(m.outputColumns->empty());
  EXPECT_EQ(m.inputColCount, 0);
  // One output is listed after the maps were built. They stay empty, which is why index 0 is still
  // out of range below.
  hostrt::setField(m.info, "outputs", hostrt::makeArray());
  hostrt::as<hostrt::ArrayValue>(hostrt::getField(m.info, "outputs"))->push(hostrt::makeObject());
  m.makeColMap();
  EXPECT_TRUE(m.outputColumns->empty()) << "built once";
  EXPECT_EQ(errorOf([&] { m.getOutputMin(0); }), "getOutputMin - index out of range");
  EXPECT_EQ(errorOf([&] { m.getOutputMax(-1); }), "getOutputMax - index out of range");
  EXPECT_EQ(errorOf([&] { m.getColIsCategory(0); }), "getColIsCategory - index out of range");
}

TEST_F(HostModelRun, TextFormsAndTheFirstLayer) {
  Model m;
  EXPECT_EQ(m.toString(), "Model(acc=null)");
  m.accelerator = std::make_shared<tessel::Accelerator>();
  m.width = 512;
  m.height = 384;
  EXPECT_EQ(m.toString(), "Model(512,384:acc=Accelerator)");
  EXPECT_TRUE(m.handle().isNull());

  EXPECT_EQ(errorOf([&] { m.removeMean({1.0}, std::nullopt); }), "Invalid input layer");
  EXPECT_EQ(errorOf([&] { m.supportsUInt8Input(); }), "Invalid input layer");
  auto one = std::make_shared<CropLayer>(&m, "one", m.inputLayer.get());
  m.addLayer(one);
  EXPECT_FALSE(m.supportsUInt8Input());
  EXPECT_EQ(errorOf([&] { m.removeMean({1.0}, std::nullopt); }), "Can't remove mean from this layer");
  // The first layer must be the single one reading the model's input. A second reader makes the
  // choice ambiguous and gives the same error as having none.
  auto two = std::make_shared<CropLayer>(&m, "two", m.inputLayer.get());
  m.addLayer(two);
  EXPECT_EQ(errorOf([&] { m.supportsUInt8Input(); }), "Invalid input layer");
}

TEST_F(HostModelRun, ShowInternalTimesSkipsHostOnlyLayers) {
  Model m;
  // This layer has a null native handle and comes first in the list, so setting the flag has to
  // pass over it.
  m.addLayer(std::make_shared<BareLayer>(&m, "bare"));
  m.addLayer(std::make_shared<CropLayer>(&m, "crop", m.makeInputLayer()));
  EXPECT_TRUE(m.set_showInternalTimes(true));
  EXPECT_FALSE(m.showInternalTimes());
  m.set_showInternalTimes(false);
}

namespace {
// A back end that runs whole models itself.
struct WholeModelBackEnd : tessel::Accelerator {
  Tensor answer;
  Tensor runModel(Model&) override { return answer; }
};
}  // namespace

TEST_F(HostModelRun, ABackEndThatRunsTheModelAnswersAloneAndNoLayerRuns) {
  auto m = cropModel();
  auto backEnd = std::make_shared<WholeModelBackEnd>();
  // The tensor belongs to the fixture through keep(), so the back end must not release it.
  backEnd->answer = image(1, 1, 1);
  m->accelerator = backEnd;
  const auto& all = m->runAll(image(4, 4, 3));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], backEnd->answer);
  // A layer that had run would hold a valid result; this shows that the back end's answer replaced
  // the layer loop.
  EXPECT_FALSE(m->layers[0]->valid());
  EXPECT_EQ(m->toString(), "Model(acc=Accelerator)");
}
