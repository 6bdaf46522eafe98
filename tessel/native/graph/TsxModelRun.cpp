// The model run: input hand-over with mean subtraction, the recursive
// computation of the nodes (crop-to nodes, linked concatenations and plain
// layers), the timing modes and the per-layer timing report.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tessel/native/graph/LayerOutputs.h"
#include "tessel/native/graph/LogitsLayerFactory.h"
#include "tessel/native/graph/ReferenceCheck.h"
#include "tessel/native/graph/RunUtilities.h"
#include "tessel/native/graph/TsxModel.h"

namespace tessel {

namespace {
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Height and width of an image tensor (its first two dimensions).
void imageSize(const Tensor* t, const std::string& node, int64_t& h, int64_t& w) {
  if (!t || t->dims() < 2) fail("Model - crop-to layer " + node + " needs an image to take its size from");
  h = t->shape()[0];
  w = t->shape()[1];
}
}  // namespace

Ref<Tensor> TsxModel::run(Ref<Tensor> input, bool toUInt8) {
  if (!outputBuilt) fail("Model output is not built");
  if (!input) fail("Model run - no input");
  for (LayerInfo* out : outputNodes) out->clearEvaluated();

  Ref<Tensor> tensor = input;
  if (tensor->type() == TensorType::u8 && !inputSupportsUInt8()) {
    inputNode->inputCopy = float32Copy(*tensor, inputNode->inputCopy);
    tensor = inputNode->inputCopy;
  }
  inputNode->setInput(tensor);
  // Planned for what the layers will read (mean subtraction gives Float32).
  const Tensor& given = *inputNode->output;
  if (usesGraphPlanning) prepare(given.shape(), given.type());

  outputs.resize(outputNodes.size());
  for (size_t i = 0; i < outputNodes.size(); ++i) {
    Ref<Tensor> t = outputNodes[i]->evaluate();
    if (toUInt8 && t && t->type() == TensorType::f32) {
      // One layer per output: a layer answers its own kept buffer, which a
      // second output through the same layer would overwrite.
      if (i > 0 && outputLogitsLayers.size() < i) outputLogitsLayers.resize(i);
      Ref<Layer>& layer = i == 0 ? logitsLayer : outputLogitsLayers[i - 1];
      if (!layer) layer = createLogitsToUint8();
      t = layer->run(t, nullptr);
    }
    frameCounter = 0;
    outputs[i] = t;
  }
  return outputs.empty() ? nullptr : outputs[0];
}

void LayerInfo::clearEvaluated() {
  if (!evaluated) return;
  evaluated = false;
  for (LayerInfo* in : inputs)
    if (in->evaluated) in->clearEvaluated();
}

void LayerInfo::setInput(Ref<Tensor> input) {
  evaluated = true;
  if (!inputMeans.empty() && input) {
    const int64_t channels = static_cast<int64_t>(inputMeans.size());
    if (input->dims() != 3 || input->shape()[2] != channels)
      fail("Model - the input needs " + std::to_string(channels) + " channels for its means");
    // Into the model's own copy: the caller's tensor stays as it was.
    if (input != inputCopy) inputCopy = float32Copy(*input, inputCopy);
    input = inputCopy;
    const int64_t pixels = input->shape()[0] * input->shape()[1];
    if (pixels > 0 && channels > 0) {
      float* v = input->cpuUpdate<float>();
      for (int64_t p = 0; p < pixels; ++p, v += channels)
        for (int64_t c = 0; c < channels; ++c) v[c] -= inputMeans[static_cast<size_t>(c)];
    }
  }
  output = std::move(input);
}

bool LayerInfo::pushOutputSize(int32_t width, int32_t height) {
  if (!layer || !layer->setOutputSize(width, height)) return false;
  if (unpooled || bufferIndex < 0 || !pool || !output || shape.size() < 2) return true;
  const Shape& now = output->shape();
  if (now.size() >= 2 && now[0] == height && now[1] == width) return true;
  Shape wanted = shape;
  wanted[0] = height;
  wanted[1] = width;
  const Ref<TensorData>& slot = pool->slots.at(static_cast<size_t>(bufferIndex)).data;
  Ref<Tensor> sized(new Tensor(elementType, wanted));  // checks the size
  // On the slot when it holds the new size, else in storage of its own.
  if (slot && sized->byteSize() <= slot->byteSize()) sized = new Tensor(elementType, wanted, slot);
  output = sized;
  return true;
}

Ref<Tensor> LayerInfo::evaluate() {
  if (evaluated || !layer) {
    evaluated = true;
    return output;
  }
  evaluated = true;

  if (inPlacePair) {
    if (inputs.size() != 2) fail("Model - crop-to layer " + name + " needs two inputs");
    printLayerProgress();
    Ref<Tensor> sizeFrom = inputs[1]->evaluate();
    int64_t h = 0, w = 0;
    imageSize(sizeFrom.get(), name, h, w);
    const auto w32 = static_cast<int32_t>(w), h32 = static_cast<int32_t>(h);
    // The producer makes the size itself only when nothing else reads its
    // output: another reader needs it whole (and may have had it already
    // in this run), so the crop then cuts a copy.
    if (inputs[0]->consumerCount == 1 && inputs[0]->pushOutputSize(w32, h32)) pushOutputSize(w32, h32);
    printLayerProgress();
    Ref<Tensor> t = inputs[0]->evaluate();
    if (!t) fail("Model - no output from the input of " + name);
    if (t->dims() >= 2 && t->shape()[0] == h && t->shape()[1] == w) {
      // The producer made the size itself: this node is its output.
      if (!output || bufferIndex < 0 || output->data() != t->data() || output->shape() != t->shape()) output = t;
      output->setQuantization(t->quantization());
    } else {
      // The producer could not: cut its output to the size.
      Ref<Tensor> offered = output && output->data() != t->data() ? output : nullptr;
      output = layer->run2(t, sizeFrom, offered);
    }
  } else if (allocateFirst) {
    for (LayerInfo* in : inputs) {
      printLayerProgress();
      announceLinkedProducer(in);
    }
    output = layer->createLinkedOutput(output, elementType);
    linkedQuant.resize(inputs.size());
    bool changed = false;
    for (size_t i = 0; i < inputs.size(); ++i) {
      inputs[i]->output = output;
      printLayerProgress();
      Ref<Tensor> t = inputs[i]->evaluate();
      if (t != output) fail("Badly linked input\n");
      changed |= noteJoinedRecord(i, t->quantization());
    }
    if (changed && !combineJoinedRecords()) std::printf("Odd quant count\n");
    output->setQuantization(combinedQuant);
  } else if (partlyLinked) {
    evaluatePartlyLinked();
  } else if (inputs.size() == 1) {
    printLayerProgress();
    Ref<Tensor> a = inputs[0]->evaluate();
    output = layer->run(a, output);
  } else if (inputs.size() == 2) {
    printLayerProgress();
    Ref<Tensor> a = inputs[0]->evaluate();
    Ref<Tensor> b = inputs[1]->evaluate();
    printLayerProgress();
    output = layer->run2(a, b, output);
  } else if (inputs.empty()) {
    output = layer->getCachedOutput();
  } else {
    manyInputs.resize(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
      printLayerProgress();
      manyInputs[i] = inputs[i]->evaluate();
    }
    try {
      output = layer->runMany(manyInputs, output);
    } catch (...) {
      for (Ref<Tensor>& t : manyInputs) t = nullptr;
      throw;
    }
    for (Ref<Tensor>& t : manyInputs) t = nullptr;
  }
  if (afterLayer && output) output = afterLayer->run(output, output);

#ifndef NDEBUG
  if (layerDiagnostics() && !referenceFolder().empty()) checkReferenceOutput(output, name);
#endif
  return output;
}

void LayerInfo::announceLinkedProducer(LayerInfo* producer) {
  if (!producer->layer || producer->inputs.empty()) fail("Badly linked input\n");
  Ref<Tensor> x = producer->inputs[0]->evaluate();
  if (!x) fail("Badly linked input\n");
  producer->layer->pushSize(*x);  // announces its shape and takes its offset
}

bool LayerInfo::noteJoinedRecord(size_t i, const Ref<QuantizationData>& record) {
  if (record == linkedQuant[i]) return false;
  linkedQuant[i] = record;
  return true;
}

bool LayerInfo::combineJoinedRecords() {
  // Both records or none: half a record would describe only some channels.
  const bool pair = linkedQuant.size() == 2 && linkedQuant[0] && linkedQuant[1];
  combinedQuant = pair ? joinQuantization(*linkedQuant[0], *linkedQuant[1]) : nullptr;
  return pair;
}

void LayerInfo::evaluatePartlyLinked() {
  const size_t n = inputs.size();
  if (n != 2 || joinedInputs.size() != n) fail("Badly linked input\n");
  // Released however the run ends: the copied inputs are other nodes' buffers.
  struct Held {
    std::vector<Ref<Tensor>>& tensors;
    ~Held() {
      for (Ref<Tensor>& t : tensors) t = nullptr;
    }
  } held{manyInputs};
  manyInputs.assign(n, nullptr);
  int32_t offsets[2] = {0, 0};  // of the copied inputs (nothing allocated per run)
  for (size_t i = 0; i < n; ++i) {
    printLayerProgress();
    LayerInfo* in = inputs[i];
    if (joinedInputs[i]) {
      announceLinkedProducer(in);
    } else {
      manyInputs[i] = in->evaluate();
      if (!manyInputs[i]) fail("Model - no output from an input of " + name);
      offsets[i] = layer->setInputShape(static_cast<int32_t>(i), manyInputs[i]->shape());
    }
  }
  output = layer->createLinkedOutput(output, elementType);
  output->setQuantization(nullptr);  // a linked producer sets its own record, if any
  // The copy begins before the producers run: one whose bands are output
  // rows copies the other input's rows of each band it has just written
  // (the joined rows still in that worker's caches); the join copies what
  // is left after them.  A two-input join copies at most one input.
  Layer::BandFollower* follower = nullptr;
  for (size_t i = 0; i < n; ++i)
    if (!joinedInputs[i]) follower = layer->beginJoinedCopy(manyInputs[i], offsets[i], output);
  linkedQuant.resize(n);
  bool changed = false;
  for (size_t i = 0; i < n; ++i) {
    Ref<QuantizationData> q;
    if (joinedInputs[i]) {
      inputs[i]->output = output;
      printLayerProgress();
      Layer& producer = *inputs[i]->layer;
      struct Follow {
        Layer& producer;
        Follow(Layer& p, Layer::BandFollower* f) : producer(p) {
          if (p.bandsAreOutputRows()) p.setBandFollower(f);
        }
        ~Follow() { producer.setBandFollower(nullptr); }
      } follow(producer, follower);
      Ref<Tensor> t = inputs[i]->evaluate();
      if (t != output) fail("Badly linked input\n");
      q = t->quantization();
    } else {
      q = manyInputs[i]->quantization();
    }
    changed |= noteJoinedRecord(i, q);
  }
  for (size_t i = 0; i < n; ++i)
    if (!joinedInputs[i]) layer->endJoinedCopy();
  if (changed) combineJoinedRecords();
  output->setQuantization(combinedQuant);
}

void TsxModel::setTimingMode(int32_t mode) {
  if (timingMode == 3 && mode != 3) printTimingReport();
  timingMode = mode;
  setAccurateTiming(mode == 3);
  setVerboseProgress(mode == 2);
}

void TsxModel::printTimingReport() {
  double total = 0;
  for (const Ref<LayerInfo>& node : layers) {
    if (!node || !node->layer) continue;
    Layer& layer = *node->layer;
    layer.reportInternalTimes();
    char label[1000];
    const Tensor* out = node->output.get();
    if (!out) {
      std::snprintf(label, sizeof label, "%s", node->name.c_str());
    } else {
      auto dim = [&](size_t i) -> ptrdiff_t {
        return i < out->shape().size() ? static_cast<ptrdiff_t>(out->shape()[i]) : 1;
      };
      if (out->dims() == 2)
        std::snprintf(label, sizeof label, "%s [%zdx%zd]", node->name.c_str(), dim(1), dim(0));
      else
        std::snprintf(label, sizeof label, "%s [%zdx%zdx%zd]", node->name.c_str(), dim(1), dim(0), dim(2));
    }
    const double seconds = layer.getRunTime();
    std::printf("%25s : %.2fms\n", label, seconds * 1000);
    total += seconds;
  }
  std::printf("%20s : %.2fms\n", "Total", total * 1000);
  std::fflush(stdout);
}

}  // namespace tessel
