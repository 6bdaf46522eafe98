#include "tessel/native/graph/TsxModel.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <unordered_set>

#include "tessel/native/graph/ConvolutionFactory.h"

namespace tessel {

TsxModel* TsxModel::create(Accelerator* accelerator, Accelerator* imageAccelerator) {
  if (accelerator && !imageAccelerator) imageAccelerator = accelerator->getImageAccelerator();
  return new TsxModel(accelerator, imageAccelerator);
}

TsxModel::TsxModel(Accelerator* acc, Accelerator* imageAcc) : accelerator(acc), imageAccelerator(imageAcc) {}

TsxModel::~TsxModel() = default;

Ref<Tensor> TsxModel::getOutput(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= outputs.size()) throw std::runtime_error("Invalid output index");
  return outputs[static_cast<size_t>(index)];
}

Ref<Layer> TsxModel::getOutputLayer(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= outputNodes.size())
    throw std::runtime_error("Invalid output index");
  return outputNodes[static_cast<size_t>(index)]->layer;
}

int32_t TsxModel::addLayer(Ref<Layer> layer, const std::string& name, int32_t input0, int32_t input1) {
  std::vector<int32_t> in;
  if (input0 >= 0) {
    in.push_back(input0);
    if (input1 >= 0) in.push_back(input1);
  }
  return addNode(std::move(layer), name, kindPlain, in);
}

int32_t TsxModel::addNode(Ref<Layer> layer, const std::string& name, int32_t kind,
                          const std::vector<int32_t>& inputs, int32_t cropX, int32_t cropY) {
  Ref<LayerInfo> node(new LayerInfo(std::move(layer), kind, cropX, cropY));
  node->name = name;
  node->inputIndices = inputs;
  layers.push_back(node);
  return static_cast<int32_t>(layers.size() - 1);
}

int32_t TsxModel::addInputNode(const std::string& name) {
  if (inputNode) throw std::runtime_error("input layer already exists");
  int32_t index = addNode(nullptr, name, kindPlain, {});
  inputNode = layers.back().get();
  return index;
}

int32_t TsxModel::addConvolution(bool deconvolution, const std::string& name, int32_t input, Tensor* weights,
                                 Tensor* bias, int32_t activation, int32_t stride, const Padding& padding) {
  Ref<Layer> layer;
  if (accelerator)
    layer = accelerator->createConv2D(stride, stride, deconvolution, activation, padding, weights, bias, 1, 1);
  if (!layer)
    layer = cpuConvolutionFactory()(stride, stride, deconvolution, activation, padding, weights, nullptr, bias, true,
                                    1, 1, false);
  const int32_t index = addLayer(std::move(layer), name, input, -1);
  layers.back()->activation = activation;
  return index;
}

int32_t TsxModel::addConv2D(const std::string& name, int32_t input, Tensor* weights, Tensor* bias,
                            int32_t activation, int32_t stride, const Padding& padding) {
  return addConvolution(false, name, input, weights, bias, activation, stride, padding);
}

int32_t TsxModel::addDeconv2D(const std::string& name, int32_t input, Tensor* weights, Tensor* bias,
                              int32_t activation, int32_t stride, const Padding& padding) {
  return addConvolution(true, name, input, weights, bias, activation, stride, padding);
}

void TsxModel::setOutputLayer(int32_t index, int32_t rotation) {
  setOutputLayers({index});
  setRotation(rotation);
}

namespace {
// The walks over the graph (folding, planning, the run) recurse through
// the inputs: a chain of a few thousand nodes exhausts the stack of the
// sanitised build (4,000 one-pixel poolings did), so longer chains are
// refused.  Real networks chain a few hundred.
constexpr int32_t kMaxGraphDepth = 1000;

// Refuses cycles and chains longer than kMaxGraphDepth.
void checkAcyclic(const std::vector<Ref<LayerInfo>>& layers) {
  // 0 unseen, 1 on the current path, 2 done; iterative so that deep graphs
  // cannot exhaust the stack.  depth: the longest chain of inputs ending
  // at the node, the node included.
  std::vector<int> state(layers.size(), 0);
  std::vector<int32_t> depth(layers.size(), 1);
  std::vector<std::pair<size_t, size_t>> stack;  // node, next input
  for (size_t root = 0; root < layers.size(); ++root) {
    if (state[root]) continue;
    stack.push_back({root, 0});
    state[root] = 1;
    while (!stack.empty()) {
      auto& [n, next] = stack.back();
      const auto& in = layers[n]->inputIndices;
      if (next == in.size()) {
        for (int32_t j : in) depth[n] = std::max(depth[n], depth[static_cast<size_t>(j)] + 1);
        if (depth[n] > kMaxGraphDepth)
          throw std::runtime_error("setOutputLayers - the layers form a chain of more than " +
                                   std::to_string(kMaxGraphDepth) + " at " + layers[n]->name);
        state[n] = 2;
        stack.pop_back();
        continue;
      }
      size_t m = static_cast<size_t>(in[next++]);
      if (state[m] == 1) throw std::runtime_error("setOutputLayers - the layers form a cycle at " + layers[m]->name);
      if (state[m] == 0) {
        state[m] = 1;
        stack.push_back({m, 0});
      }
    }
  }
}
}  // namespace

void TsxModel::setOutputLayers(const std::vector<int32_t>& indices) {
  if (!inputNode) throw std::runtime_error("no input layer");
  if (outputBuilt) throw std::runtime_error("setOutputLayers - outputs already set");
  if (indices.empty()) throw std::runtime_error("setOutputLayers - no output layers");
  const int64_t count = static_cast<int64_t>(layers.size());
  for (size_t i = 0; i < layers.size(); ++i)
    for (int32_t j : layers[i]->inputIndices)
      if (j < 0 || j >= count)
        throw std::runtime_error("setOutputLayers - invalid input index " + std::to_string(j) + " of layer " +
                                 std::to_string(i));
  for (int32_t j : indices)
    if (j < 0 || j >= count) throw std::runtime_error("setOutputLayers - invalid output index " + std::to_string(j));
  // The input node's value is the model's input: it reads no other node.
  if (!inputNode->inputIndices.empty())
    throw std::runtime_error("setOutputLayers - the input layer " + inputNode->name + " reads other layers");
  checkAcyclic(layers);

  for (const Ref<LayerInfo>& node : layers) {
    node->inputs.clear();
    for (int32_t j : node->inputIndices) {
      LayerInfo* in = layers[static_cast<size_t>(j)].get();
      node->inputs.push_back(in);
      ++in->consumerCount;
    }
  }
  // A model output is read by the caller too: it keeps its own packed
  // buffer and its own values (no join writes it in place, no activation
  // another node reads is folded into it).
  for (int32_t j : indices) ++layers[static_cast<size_t>(j)]->consumerCount;
  outputNodes.clear();
  firstLayer = nullptr;
  for (int32_t j : indices) {
    LayerInfo* node = resolveNode(layers[static_cast<size_t>(j)].get());
    if (!firstLayer) firstLayer = findFirstLayer(node, inputNode);
    outputNodes.push_back(node);
  }
  if (!firstLayer) throw std::runtime_error("Model - no layer reads the input");
  inputReaders = findInputReaders(outputNodes, inputNode);
  multiChannelOutput = outputNodes[0]->outputChannelCount() > 1;
  int32_t k[4];
  firstLayer->getKernelShape(k[0], k[1], k[2], k[3]);
  extraInputChannels = k[3] > 3 ? k[3] - 3 : 0;
  appliedRotation = 0;
  outputBuilt = true;
}

LayerInfo* TsxModel::resolveNode(LayerInfo* node) {
  if (node->kind == kindResolved) return node->resolved;
  const int32_t kind = node->kind;
  node->kind = kindResolved;
  for (LayerInfo*& in : node->inputs) in = resolveNode(in);

  // The folded node's readers (and the caller, for an output) read the
  // producer from now on: a later fold or link into the producer must
  // count them, or it would change what they read.  The node's inputs are
  // resolved before any of its readers checks the producer.
  auto foldInto = [&](LayerInfo* producer) {
    node->resolved = producer;
    producer->consumerCount += node->consumerCount - 1;
    return producer;
  };
  if (kind >= kindActivation) {
    const int32_t code = kind - kindActivation;
    if (node->inputs.size() != 1) throw std::runtime_error("Could not apply activation");
    LayerInfo* producer = node->inputs[0];
    if (!producer->layer) throw std::runtime_error("No layer for activation");
    // The identity changes nothing, wherever the producer's output goes.
    if (code == ActivationLinear) return foldInto(producer);
    // Folding changes what the producer delivers: only when nothing else
    // reads it, and only where the producer's own activation composes
    // with this one (none yet, or ReLU again), since the producer applies
    // one activation only.
    const bool composes =
        producer->activation == ActivationLinear || (producer->activation == code && code == ActivationRelu);
    if (producer->consumerCount == 1 && composes && producer->layer->setActivation(code)) {
      producer->activation = code;
      return foldInto(producer);
    }
    if (!node->layer) throw std::runtime_error("Could not apply activation");
  } else if (kind == kindCrop) {
    if (node->inputs.size() != 1) throw std::runtime_error("Could not apply cropping");
    LayerInfo* producer = node->inputs[0];
    if (!producer->layer) throw std::runtime_error("No layer for cropping");
    // A layer holds one crop: a second one would replace the first.
    if (producer->consumerCount == 1 && !producer->croppedOutput &&
        producer->layer->setOutputCrop(node->cropX, node->cropY)) {
      producer->croppedOutput = true;
      return foldInto(producer);
    }
  } else if (kind == kindCropTo) {
    node->inPlacePair = true;
  } else if (kind == kindAlias) {
    node->aliasInput = true;
  } else if (kind == kindConcat) {
    // The linked buffer holds exactly two inputs' channels; a concatenation
    // of more runs through its layer.
    bool linkable = node->layer && node->inputs.size() == 2;
    for (LayerInfo* in : node->inputs) linkable = linkable && in->canLinkThrough();
    if (linkable) {
      for (size_t i = 0; i < node->inputs.size(); ++i)
        node->inputs[i]->linkConcatInput(node->layer.get(), static_cast<int32_t>(i));
      node->allocateFirst = true;
    } else if (node->layer && node->inputs.size() == 2 && node->layer->canCopyIntoJoined()) {
      // One input can write into the joined buffer (the other has further
      // readers, or cannot link): it does, and the join copies the other.
      node->joinedInputs.assign(node->inputs.size(), false);
      for (size_t i = 0; i < node->inputs.size(); ++i) {
        if (!node->inputs[i]->canJoinDirectly()) continue;
        node->inputs[i]->linkConcatInput(node->layer.get(), static_cast<int32_t>(i));
        node->joinedInputs[i] = node->partlyLinked = true;
      }
    }
  }
  return node;
}

Layer* TsxModel::findFirstLayer(LayerInfo* output, LayerInfo* input) {
  std::unordered_set<LayerInfo*> visited;
  std::function<Layer*(LayerInfo*)> search = [&](LayerInfo* n) -> Layer* {
    if (!visited.insert(n).second) return nullptr;
    for (LayerInfo* in : n->inputs)
      if (in == input) return n->layer.get();
    for (LayerInfo* in : n->inputs)
      if (Layer* found = search(in)) return found;
    return nullptr;
  };
  return search(output);
}

std::vector<LayerInfo*> TsxModel::findInputReaders(const std::vector<LayerInfo*>& outputs, LayerInfo* input) {
  std::vector<LayerInfo*> readers;
  std::unordered_set<LayerInfo*> visited;
  std::vector<LayerInfo*> stack(outputs.begin(), outputs.end());
  while (!stack.empty()) {
    LayerInfo* n = stack.back();
    stack.pop_back();
    if (!visited.insert(n).second) continue;
    if (std::find(n->inputs.begin(), n->inputs.end(), input) != n->inputs.end()) readers.push_back(n);
    for (LayerInfo* in : n->inputs) stack.push_back(in);
  }
  return readers;
}

std::string TsxModel::getLayerName(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= layers.size() || !layers[static_cast<size_t>(index)])
    return "no layer";
  const LayerInfo& node = *layers[static_cast<size_t>(index)];
  if (!node.name.empty()) return node.name;
  if (node.layer) return node.layer->getName();
  return "empty layer";
}

Ref<Tensor> TsxModel::getLayerOutput(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= layers.size() || !layers[static_cast<size_t>(index)])
    return nullptr;
  return layers[static_cast<size_t>(index)]->output;
}

void TsxModel::setInputSize(int32_t width, int32_t height) {
  inputWidth = width;
  inputHeight = height;
}

bool TsxModel::setRotation(int32_t r) {
  const int32_t requestedBefore = requestedRotation;
  requestedRotation = r;
  if (r == appliedRotation) return false;
  if (firstLayer && firstLayer->handlesRotation()) return true;
  const int32_t turn = ((r - appliedRotation) % 4 + 4) % 4;
  size_t turned = 0;
  try {
    for (; turned < layers.size(); ++turned)
      if (layers[turned] && layers[turned]->layer) layers[turned]->layer->rotate(turn);
  } catch (...) {
    // A layer that cannot take the turn (a deconvolution whose turned
    // kernel would not fit its strides) leaves the whole model as it was:
    // the layers before it turn back.
    for (size_t i = 0; i < turned; ++i)
      if (layers[i] && layers[i]->layer) layers[i]->layer->rotate((4 - turn) % 4);
    requestedRotation = requestedBefore;
    throw;
  }
  appliedRotation = r;
  return false;
}

void TsxModel::applyInputNormalization() {
  std::vector<float> means, scales;
  for (int c = 0; c < 3; ++c) {
    means.push_back(unitRangeInput ? 0.0f : 127.5f);
    scales.push_back(unitRangeInput ? 1.0f / 255.0f : 1.0f / 127.5f);
  }
  if (inputChannels == 4) {
    means.push_back(0.0f);
    scales.push_back(1.0f / 255.0f);
  }
  if (firstLayer) firstLayer->removeMean(means, scales);
}

// Bytes are handed over only when every layer that reads the input takes
// them: a sum or a join of the input with a convolution's output would get
// bytes beside floats, and a pooling would answer bytes.
bool TsxModel::inputSupportsUInt8() {
  if (!firstLayer || !firstLayer->supportsUInt8Input()) return false;
  for (const LayerInfo* reader : inputReaders)
    if (!reader->layer || !reader->layer->supportsUInt8Input()) return false;
  return true;
}

void TsxModel::getLayerQuantization(std::vector<QuantRecord>& records, double) {
  records.assign(layers.size(), QuantRecord{});
  for (size_t i = 0; i < layers.size(); ++i) {
    if (!layers[i] || !layers[i]->layer) continue;
    int32_t* k = records[i].kernel;
    layers[i]->layer->getKernelShape(k[0], k[1], k[2], k[3]);
  }
}

const std::vector<uint8_t>* TsxModel::getData(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= dataBlocks.size()) return nullptr;
  return &dataBlocks[static_cast<size_t>(index)];
}

}  // namespace tessel
