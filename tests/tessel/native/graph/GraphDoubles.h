// Test-double layers for the graph tests: each answers its graph
// information from settings and records the calls the graph makes.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "tessel/native/graph/Layer.h"
#include "tessel/native/graph/TsxModel.h"

namespace graphtest {

using tessel::GraphInfo;
using tessel::Ref;
using tessel::Shape;
using tessel::TensorType;

// The public fields are the settings, so a test can change them between graph passes through the
// reference that ModelBuilder::node returns. No run form is overridden: the stub answers questions
// about the graph but computes nothing.
class StubLayer : public tessel::Layer {
 public:
  explicit StubLayer(std::string name = "stub") : name_(std::move(name)) {}
  std::string getName() const override { return name_; }

  // Output: `outputShape` when set, else the first input's shape; the type
  // likewise.
  void getGraphInfo(GraphInfo& info) override {
    ++graphInfoCalls;
    if (failGraphInfo > 0) {
      // Counts down to a recovery: with failGraphInfo at 2 the next two calls throw and the third
      // answers. A throwing call is still counted in graphInfoCalls but leaves seenInputs and info
      // untouched.
      --failGraphInfo;
      throw std::runtime_error("stub graph failure");
    }
    seenInputs = info.inputShapes;
    // An empty outputShape means unset. With no inputs either, the answer is {1}, which avoids
    // indexing an empty list.
    info.outputShape = !outputShape.empty() ? outputShape : (info.inputShapes.empty() ? Shape{1} : info.inputShapes[0]);
    info.outputType = outputType ? *outputType
                                 : (info.inputTypes.empty() ? TensorType::f32 : info.inputTypes[0]);
    info.canRunInPlace = inPlace;
  }
  bool setActivation(int32_t code) override {
    // Recorded whether or not the stub accepts it, so a test can see refused offers too.
    activationsOffered.push_back(code);
    return acceptsActivation;
  }
  bool setOutputCrop(int32_t x, int32_t y) override {
    crops.push_back({x, y});
    return acceptsCrop;
  }
  bool canLink() const override { return linkable; }
  void linkConcatOutput(Layer* concat, int32_t index) override { linkedTo.push_back({concat, index}); }
  void rotate(int32_t turns) override {
    // A refused turn throws before it is recorded, so rotations holds accepted turns only.
    if (refusesRotation) throw std::runtime_error("refused turn");
    rotations.push_back(turns);
  }
  bool handlesRotation() const override { return ownsRotation; }
  int32_t getOutputChannels() const override { return outputChannels; }
  void getKernelShape(int32_t& oc, int32_t& kh, int32_t& kw, int32_t& ic) const override {
    oc = kernel[0];
    kh = kernel[1];
    kw = kernel[2];
    ic = kernel[3];
  }
  void removeMean(const std::vector<float>& m, const std::vector<float>& s) override {
    means = m;
    scales = s;
  }

  Shape outputShape;
  // Borrowed, not owned: the pointed-to type must outlive the getGraphInfo calls that read it.
  // Null means unset.
  const TensorType* outputType = nullptr;
  bool inPlace = false, acceptsActivation = false, acceptsCrop = false, linkable = false, ownsRotation = false,
       refusesRotation = false;
  int32_t outputChannels = -1;
  int32_t kernel[4] = {0, 0, 0, 0};
  int failGraphInfo = 0;
  int graphInfoCalls = 0;
  std::vector<Shape> seenInputs;
  std::vector<int32_t> activationsOffered, rotations;
  std::vector<std::pair<int32_t, int32_t>> crops;
  std::vector<std::pair<Layer*, int32_t>> linkedTo;
  std::vector<float> means, scales;

 private:
  std::string name_;
};

// A model under construction with helpers that keep the stub layers.
struct ModelBuilder {
  Ref<tessel::TsxModel> model{tessel::TsxModel::create(nullptr, nullptr)};
  std::vector<Ref<StubLayer>> stubs;  // by node index (null for the input node)

  int32_t input() {
    // The null entry keeps stubs in step with the node indices; a node added to the model directly
    // would shift them.
    stubs.push_back(nullptr);
    return model->addInputNode("input");
  }
  // A stub node of `kind` reading `inputs`.
  StubLayer& node(const std::string& name, std::vector<int32_t> inputs, int32_t kind = tessel::kindPlain,
                  Shape shape = {}) {
    Ref<StubLayer> l(new StubLayer(name));
    l->outputShape = std::move(shape);
    model->addNode(l, name, kind, inputs);
    stubs.push_back(l);
    // The reference survives growth of stubs, because the vector moves only the Refs and the layer
    // stays where it is on the heap.
    return *l;
  }
  tessel::LayerInfo& info(int32_t index) { return *model->layers[static_cast<size_t>(index)]; }
  tessel::LayerInfo& info(const std::string& name) {
    for (auto& n : model->layers)
      if (n->name == name) return *n;
    throw std::runtime_error("no node " + name);
  }
};

}  // namespace graphtest
