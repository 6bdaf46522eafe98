// Test-double layers that compute: values of a run are easy to predict
// (sums of the inputs plus an addend), and every call the model makes is
// recorded.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "GraphDoubles.h"
#include "TensorValues.h"
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/graph/TsxModel.h"

namespace graphtest {

using tessel::Ref;
using tessel::Tensor;

// Output element i = sum over the inputs of input[i mod its count] +
// addend, of the planned shape (outputShape, else the first input's).
class CalcLayer : public StubLayer {
 public:
  explicit CalcLayer(std::string name, float add = 0) : StubLayer(std::move(name)), addend(add) {}

  // The three run forms end in compute, so counting, forced failures and sums work alike for one,
  // two or many inputs.
  Ref<Tensor> run(Ref<Tensor> a, Ref<Tensor> out) override { return compute(&a, 1, out); }
  Ref<Tensor> run2(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> out) override {
    Ref<Tensor> in[2] = {a, b};
    return compute(in, 2, out);
  }
  Ref<Tensor> runMany(const std::vector<Ref<Tensor>>& in, Ref<Tensor> out) override {
    lastManyCount = in.size();
    return compute(in.data(), in.size(), out);
  }
  Ref<Tensor> getCachedOutput() override { return cached; }
  bool supportsUInt8Input() const override { return takesUInt8; }
  double getRunTime() const override { return fixedRunTime >= 0 ? fixedRunTime : Layer::getRunTime(); }
  Shape getOutputShape() const override { return reportedOutputShape; }
  void getBoxes(std::vector<tessel::Box>& boxes) override { boxes.push_back(tessel::Box{1, 2, 3, 4, 0.5f, boxClass}); }
  void setPadInput() override { ++padInputCalls; }
  // The arguments come as width, height but are stored as [h, w] to match the shape order. compute
  // puts them over the leading sides: after (4, 2) a 5x7x3 output becomes 2x4x3. A refusal leaves
  // the previous request in place.
  bool setOutputSize(int32_t w, int32_t h) override {
    if (!acceptsSize) return false;
    requested = {h, w};
    return true;
  }

  // Allocates nothing when the offered tensor fits.
  Ref<Tensor> compute(const Ref<Tensor>* in, size_t count, Ref<Tensor> out) {
    // Counted and recorded before a forced failure, so failing calls show in runs and lastOffered
    // as well.
    ++runs;
    lastOffered = out.get();
    // Counts down: with failRuns = 2 the next two calls throw and the third computes. hostFailure
    // selects the kind of error.
    if (failRuns > 0) {
      --failRuns;
      if (hostFailure) tessel::throwToHost("calc host failure");
      throw std::runtime_error("calc failure");
    }
    lastInputType = in[0]->type();
    const Shape& base = !outputShape.empty() ? outputShape : in[0]->shape();
    auto wanted = [&](size_t d) { return d < requested.size() ? requested[d] : base[d]; };
    // The rank is compared first, so the loop below cannot index past the offered shape.
    bool fits = out && out->type() == TensorType::f32 && out->shape().size() == base.size();
    for (size_t d = 0; fits && d < base.size(); ++d) fits = out->shape()[d] == wanted(d);
    Ref<Tensor> r = out;
    if (!fits) {
      Shape shape = base;
      for (size_t d = 0; d < shape.size(); ++d) shape[d] = wanted(d);
      r = new Tensor(TensorType::f32, shape);
    }
    // Compares the memory, not the tensor objects. Writing in place would spoil an input shorter
    // than the output, whose elements are read again: with 2 input elements, output 2 reads
    // element 0 after it was overwritten.
    for (size_t k = 0; k < count; ++k)
      if (in[k]->data() == r->data()) throw std::logic_error("CalcLayer cannot run in place");
    float* o = r->cpuWrite<float>();
    for (int64_t i = 0; i < r->elementCount(); ++i) {
      double s = addend;
      // An empty input is skipped, as i % 0 is undefined. With addend 1 and the single input {1,
      // 2}, four output elements become 2, 3, 2, 3.
      for (size_t k = 0; k < count; ++k)
        if (in[k]->elementCount() > 0) s += in[k]->getAsDouble(static_cast<uint64_t>(i % in[k]->elementCount()));
      o[i] = static_cast<float>(s);
    }
    r->setQuantization(quant);
    return r;
  }

  float addend;
  bool takesUInt8 = false, acceptsSize = false, hostFailure = false;
  int failRuns = 0;
  int runs = 0, padInputCalls = 0;
  int32_t boxClass = 7;
  double fixedRunTime = -1;
  Shape requested, reportedOutputShape{7, 8, 9};
  Ref<Tensor> cached;
  Ref<tessel::QuantizationData> quant;
  const Tensor* lastOffered = nullptr;
  size_t lastManyCount = 0;
  TensorType lastInputType = TensorType::s8;
};

// Cuts its first input to the size of its second ([h, w] of the second,
// the first's channels): the crop-to node's layer.
class CropStub : public StubLayer {
 public:
  CropStub() : StubLayer("crop") {}
  void getGraphInfo(GraphInfo& info) override {
    const Shape& a = info.inputShapes[0];
    const Shape& b = info.inputShapes[1];
    info.outputShape = {b[0], b[1], a[2]};
    info.outputType = info.inputTypes[0];
  }
  Ref<Tensor> run2(Ref<Tensor> a, Ref<Tensor> size, Ref<Tensor> out) override {
    ++runs;
    const int64_t h = size->shape()[0], w = size->shape()[1], c = a->shape()[2];
    Ref<Tensor> r = out && out->shape() == Shape{h, w, c} ? out : Ref<Tensor>(new Tensor(TensorType::f32, {h, w, c}));
    const float* in = a->cpuRead<float>();
    float* o = r->cpuWrite<float>();
    // The source row step comes from its stride, as its rows may be longer than those written:
    // cutting 5x7x3 with stride 21 to 2x4, row 1 is read from element 21 and written from element
    // 12.
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x)
        for (int64_t k = 0; k < c; ++k) o[(y * w + x) * c + k] = in[y * a->strides()[0] + x * c + k];
    return r;
  }
  int runs = 0;
};

// A producer that writes its `channels` channels straight into a linked
// channel concatenation: value (pixel p, channel k) = input[p] + addend + k.
class LinkedProducer : public StubLayer {
 public:
  LinkedProducer(std::string name, int64_t channels, float add) : StubLayer(std::move(name)), channels_(channels), addend_(add) {
    linkable = true;
  }
  void getGraphInfo(GraphInfo& info) override {
    const Shape& in = info.inputShapes[0];
    info.outputShape = {in[0], in[1], channels_};
    info.outputType = TensorType::f32;
  }
  // Has to come before pushSize, which calls through concat. The pointer is not owned, so the
  // concatenation layer must still exist at that time.
  void linkConcatOutput(tessel::Layer* c, int32_t index) override {
    concat = c;
    position = index;
  }
  // Reports this producer's part to the concatenation and gets back the channel at which it
  // starts. run writes at that offset, so this has to be called before the first run.
  void pushSize(const Tensor& next) override {
    offset = concat->setInputShape(position, {next.shape()[0], next.shape()[1], channels_});
  }
  Ref<Tensor> run(Ref<Tensor> a, Ref<Tensor> out) override {
    ++runs;
    if (misbehave) return Ref<Tensor>(new Tensor(TensorType::f32, {1}));
    const int64_t pixels = a->shape()[0] * a->shape()[1];
    const int64_t total = out->shape()[2];
    // out is the whole joined tensor, and channels of other producers lie between the ones written
    // here, so it is opened with cpuUpdate where the layers that fill their whole output use
    // cpuWrite.
    float* o = out->cpuUpdate<float>();
    // With total 5, offset 2 and 3 channels, pixel 1 fills elements 7 to 9. The source value is
    // the first channel of the input's pixel.
    for (int64_t p = 0; p < pixels; ++p)
      for (int64_t k = 0; k < channels_; ++k)
        o[p * total + offset + k] = static_cast<float>(a->getAsDouble(static_cast<uint64_t>(p * a->shape()[2])) + addend_ + k);
    out->setQuantization(quant);
    return out;
  }
  tessel::Layer* concat = nullptr;
  int32_t position = -1, offset = -1;
  int runs = 0;
  bool misbehave = false;
  Ref<tessel::QuantizationData> quant;

 private:
  int64_t channels_;
  float addend_;
};

// The concatenation node's layer: plans the joined shape, never runs.
class ConcatStub : public StubLayer {
 public:
  ConcatStub() : StubLayer("concat") {}
  // Only the channels add up, [2, 2, 3] and [2, 2, 2] giving [2, 2, 5]; height, width and type are
  // taken from the first input.
  void getGraphInfo(GraphInfo& info) override {
    Shape s = info.inputShapes[0];
    for (size_t i = 1; i < info.inputShapes.size(); ++i) s[2] += info.inputShapes[i][2];
    info.outputShape = s;
    info.outputType = info.inputTypes[0];
  }
  Ref<Tensor> run2(Ref<Tensor>, Ref<Tensor>, Ref<Tensor>) override {
    ++runs;
    return nullptr;
  }
  int runs = 0;
};

// A model with computing layers; node(...) answers the layer.
struct RunModel {
  Ref<tessel::TsxModel> model{tessel::TsxModel::create(nullptr, nullptr)};
  std::vector<Ref<tessel::Layer>> layers;

  int32_t input() { return model->addInputNode("input"); }
  // layers holds a reference too, so the returned layer stays valid as long as this RunModel keeps
  // it, whatever the model does with its own.
  template <class L>
  L& add(Ref<L> layer, const std::string& name, std::vector<int32_t> inputs, int32_t kind = tessel::kindPlain) {
    model->addNode(layer, name, kind, inputs);
    layers.push_back(layer);
    return *layer;
  }
  CalcLayer& calc(const std::string& name, std::vector<int32_t> inputs, float addend = 0, Shape shape = {}) {
    CalcLayer& l = add(Ref<CalcLayer>(new CalcLayer(name, addend)), name, std::move(inputs));
    l.outputShape = std::move(shape);
    return l;
  }
  tessel::LayerInfo& node(const std::string& name) {
    for (auto& n : model->layers)
      if (n->name == name) return *n;
    throw std::runtime_error("no node " + name);
  }
};

}  // namespace graphtest
