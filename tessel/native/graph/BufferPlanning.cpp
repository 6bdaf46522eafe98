// Buffer planning: where every intermediate output of a model lives for one
// input shape and type.
//
// Three walks from the output nodes, each over the whole graph at once (so
// nodes that several outputs share are counted and planned once):
//   shape pass   asks every layer for its output shape and type and counts
//                the walks reaching each node (its readers, plus one per
//                output root) in lockCount;
//   planner      in evaluation order, gives each pooled node a slot of the
//                pool while its inputs' slots are still locked, then
//                releases one lock of each input's slot, so a slot becomes
//                free once its content's last reader is planned.  In-place
//                nodes release their inputs first and so normally get their
//                input's slot; crop-to and reshape nodes take over their
//                first input's slot (and its locks) without a copy; a linked
//                concatenation takes its slot before its inputs, which write
//                into it, are planned; a partly linked one takes it after
//                its copied inputs and its linked producers' inputs, before
//                the producers themselves;
//   binding      puts a tensor of the node's shape and type on its slot.
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "tessel/native/graph/TsxModel.h"

namespace tessel {

namespace {
// Beyond the machine's memory: a size above it is a damaged model (an
// up-sampling factor or a padding amount far beyond any image, say).
int64_t outputBytes(const Shape& shape, TensorType type, const std::string& name) {
  const int64_t largest = largestBlockBytes();
  int64_t bytes = elementSizeOf(type);
  for (int64_t d : shape) {
    if (d < 0 || (d > 0 && bytes > largest / d)) throw std::runtime_error("Model - bad output size of layer " + name);
    bytes *= d;
  }
  return bytes;
}

// The plan's slots and the output nodes' own tensors together.
void checkPlannedBytes(const BufferPool& pool, const std::vector<LayerInfo*>& outputs) {
  const int64_t largest = largestBlockBytes();
  int64_t total = 0;
  auto add = [&](int64_t bytes) {
    if (bytes > largest - total)
      throw std::runtime_error("Model - the layers' outputs need more memory than this machine has");
    total += bytes;
  };
  for (const BufferSlot& slot : pool.slots) add(slot.size);
  std::set<const LayerInfo*> counted;
  for (const LayerInfo* out : outputs)
    if (counted.insert(out).second) add(out->byteSize);
}
}  // namespace

void LayerInfo::computeShapes(int32_t pass, BufferPool& p) {
  pool = &p;
  if (visitStamp == pass) {
    ++lockCount;
    return;
  }
  visitStamp = pass;
  lockCount = 0;
  GraphInfo record;
  for (LayerInfo* in : inputs) {
    in->computeShapes(pass, p);
    record.inputShapes.push_back(in->shape);
    record.inputTypes.push_back(in->elementType);
    record.inputResizable.push_back(in->acceptsOutputSize);
  }
  if (!layer) throw std::runtime_error("Model - no layer computes " + name);
  layer->getGraphInfo(record);
  shape = record.outputShape;
  // A crop-to node delivers its reference's size whether its producer
  // makes it or the node cuts (its layer answers the input's size for a
  // producer that cannot): readers are planned for what they get.
  if (inPlacePair && record.inputShapes.size() == 2 && record.inputShapes[1].size() >= 2 && shape.size() >= 2) {
    shape[0] = record.inputShapes[1][0];
    shape[1] = record.inputShapes[1][1];
  }
  elementType = record.outputType;
  acceptsOutputSize = record.acceptsOutputSize;
  // Over the first input only when it has the same shape and element type
  // (an output of wider elements would overwrite values not yet read).
  inPlace = record.canRunInPlace && !inputs.empty() && inputs[0]->shape == shape &&
            inputs[0]->elementType == elementType;
  byteSize = outputBytes(shape, elementType, name);
  ++lockCount;
}

void LayerInfo::planBuffers(int32_t pass, BufferPool& p) {
  pool = &p;
  if (visitStamp == pass) return;
  visitStamp = pass;
  bufferIndex = -1;
  auto release = [&](LayerInfo* n) {
    if (!n->unpooled && n->bufferIndex >= 0) p.release(n->bufferIndex, n->name);
  };
  auto takeSlot = [&] {
    if (!unpooled) bufferIndex = p.allocate(byteSize, lockCount);
  };
  // Crop-to and reshape nodes read their first input through its slot: the
  // slot's one lock for this reader becomes one lock per reader of this node.
  // A first input that is an output may itself stand on a slot (a reshape
  // that is an output): its readers never release it, so the slot stays
  // locked for good, and this node adds a lock for each of its own readers,
  // who release them.
  auto takeOverFirstInput = [&] {
    LayerInfo* first = inputs[0];
    bufferIndex = first->bufferIndex;
    if (bufferIndex >= 0) {
      BufferSlot& slot = p.slots[static_cast<size_t>(bufferIndex)];
      slot.locks += first->unpooled ? lockCount : lockCount - 1;
      // A crop-to node may be asked for more than its input was planned
      // with: the slot holds the larger of the two.
      if (slot.size < byteSize) slot.size = byteSize;
    }
  };

  if (inPlacePair) {
    if (inputs.size() != 2) throw std::runtime_error("Model - crop-to layer " + name + " needs two inputs");
    inputs[1]->planBuffers(pass, p);
    inputs[0]->planBuffers(pass, p);
    takeOverFirstInput();
    release(inputs[1]);
  } else if (aliasInput) {
    if (inputs.empty()) throw std::runtime_error("Model - reshape layer " + name + " has no input");
    inputs[0]->planBuffers(pass, p);
    takeOverFirstInput();
  } else if (inPlace) {
    // Every input is computed before the node runs, and a node of three
    // inputs or more folds them pair by pair into its output: its first
    // pair may be overwritten, the later inputs are read after the first
    // write.  So all inputs are planned first (the second one's slot must
    // not pass to a later input's producers), then the node's slot is
    // taken while the later inputs are still locked.
    const size_t firstTwo = inputs.size() < 2 ? inputs.size() : 2;
    for (LayerInfo* in : inputs) in->planBuffers(pass, p);
    for (size_t i = 0; i < firstTwo; ++i) release(inputs[i]);
    takeSlot();
    for (size_t i = firstTwo; i < inputs.size(); ++i) release(inputs[i]);
  } else if (partlyLinked && joinedInputs.size() == inputs.size()) {
    // As evaluatePartlyLinked runs: the copied inputs and the linked
    // producers' inputs, the joined slot while all of them are locked, then
    // the producers (which release their inputs).
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (!joinedInputs[i]) inputs[i]->planBuffers(pass, p);
      else for (LayerInfo* in : inputs[i]->inputs) in->planBuffers(pass, p);
    }
    takeSlot();
    for (size_t i = 0; i < inputs.size(); ++i)
      if (joinedInputs[i]) inputs[i]->planBuffers(pass, p);
    for (LayerInfo* in : inputs) release(in);
  } else {
    if (allocateFirst) takeSlot();
    for (LayerInfo* in : inputs) in->planBuffers(pass, p);
    if (!allocateFirst) takeSlot();
    for (LayerInfo* in : inputs) release(in);
  }
}

void LayerInfo::bindBuffers(int32_t pass, BufferPool& p) {
  pool = &p;
  if (visitStamp == pass) return;
  visitStamp = pass;
  if (!unpooled && bufferIndex >= 0)
    output = new Tensor(elementType, shape, p.slots[static_cast<size_t>(bufferIndex)].data);
  for (LayerInfo* in : inputs) in->bindBuffers(pass, p);
}

void TsxModel::prepare(const Shape& inputShape, TensorType inputType) {
  if (inputShape == preparedShape && inputType == preparedType) return;
  if (!outputBuilt) throw std::runtime_error("Model output is not built");
  try {
    planAll(inputShape, inputType);
  } catch (...) {
    // Half a plan is no plan: the next run plans again.
    preparedShape.clear();
    preparedType = static_cast<TensorType>(0);
    throw;
  }
}

void TsxModel::planAll(const Shape& inputShape, TensorType inputType) {
  preparedShape = inputShape;
  preparedType = inputType;
  bufferPool.clear();
  ++planCount;

  const int32_t shapePass = ++pass_;
  inputNode->shape = inputShape;
  inputNode->elementType = inputType;
  inputNode->byteSize = 0;
  inputNode->unpooled = true;
  inputNode->bufferIndex = -1;
  inputNode->visitStamp = shapePass;
  for (LayerInfo* out : outputNodes) out->unpooled = true;
  for (LayerInfo* out : outputNodes) out->computeShapes(shapePass, bufferPool);

  const int32_t planPass = ++pass_;
  for (LayerInfo* out : outputNodes) out->planBuffers(planPass, bufferPool);
  checkPlannedBytes(bufferPool, outputNodes);
  bufferPool.createStorage();

  const int32_t bindPass = ++pass_;
  for (LayerInfo* out : outputNodes) out->bindBuffers(bindPass, bufferPool);
#ifndef NDEBUG
  validateBufferPlan();
#endif
}

// Replays the planned graph in evaluation order.  A node's storage is its
// slot; crop-to and reshape nodes hold their first input's slot too.  A
// node holds its slot while readers of it are still to come (output nodes
// for good).  Writing a node's slot while another holder is alive is a
// fault, except for an in-place node over an input whose remaining reads
// are all its own.
void TsxModel::validateBufferPlan() const {
  auto fail = [](const std::string& what) { throw std::logic_error("Buffer plan - " + what); };
  std::unordered_map<const LayerInfo*, int32_t> remaining;
  std::set<const LayerInfo*> reachable;
  std::vector<const LayerInfo*> stack(outputNodes.begin(), outputNodes.end());
  while (!stack.empty()) {
    const LayerInfo* n = stack.back();
    stack.pop_back();
    if (!reachable.insert(n).second) continue;
    for (const LayerInfo* in : n->inputs) {
      ++remaining[in];
      stack.push_back(in);
    }
  }
  std::set<const LayerInfo*> permanent(outputNodes.begin(), outputNodes.end());
  std::map<int32_t, std::set<const LayerInfo*>> holders;  // slot -> live nodes on it

  for (const LayerInfo* n : reachable) {
    if (n->unpooled || n->bufferIndex < 0) continue;
    if (static_cast<size_t>(n->bufferIndex) >= bufferPool.slots.size()) fail("bad slot of " + n->name);
    const BufferSlot& slot = bufferPool.slots[static_cast<size_t>(n->bufferIndex)];
    if (slot.size < n->byteSize) fail("slot too small for " + n->name);
    if (!n->output || n->output->data() != slot.data) fail(n->name + " is not bound to its slot");
  }

  auto write = [&](const LayerInfo* n) {
    if (n->unpooled || n->bufferIndex < 0) return;
    for (const LayerInfo* other : holders[n->bufferIndex]) {
      if (other == n) continue;
      bool overOwnInput = false;
      if (n->inPlace) {
        int32_t reads = 0;
        for (const LayerInfo* in : n->inputs) reads += in == other;
        overOwnInput = reads > 0 && reads == remaining[other];
      }
      if (!overOwnInput) fail(n->name + " overwrites " + other->name + " while it is still read");
    }
    holders[n->bufferIndex].insert(n);
  };
  auto hold = [&](const LayerInfo* n, int32_t slot) {
    if (slot >= 0) holders[slot].insert(n);
  };
  auto consume = [&](const LayerInfo* n) {
    for (const LayerInfo* in : n->inputs) {
      if (--remaining[in] > 0 || permanent.count(in)) continue;
      for (auto& [slot, set] : holders) set.erase(in);
    }
  };

  std::set<const LayerInfo*> done;
  std::function<void(const LayerInfo*)> produce = [&](const LayerInfo* n) {
    if (!done.insert(n).second) return;
    if (n->inPlacePair && n->inputs.size() == 2) {
      produce(n->inputs[1]);
      produce(n->inputs[0]);
      hold(n, n->bufferIndex);  // a view of the first input
    } else if (n->aliasInput && !n->inputs.empty()) {
      produce(n->inputs[0]);
      hold(n, n->bufferIndex);
    } else if (n->allocateFirst) {
      write(n);
      for (const LayerInfo* in : n->inputs) produce(in);
    } else if (n->partlyLinked && n->joinedInputs.size() == n->inputs.size()) {
      for (size_t i = 0; i < n->inputs.size(); ++i) {
        if (!n->joinedInputs[i]) produce(n->inputs[i]);
        else for (const LayerInfo* in : n->inputs[i]->inputs) produce(in);
      }
      write(n);
      for (size_t i = 0; i < n->inputs.size(); ++i)
        if (n->joinedInputs[i]) produce(n->inputs[i]);
    } else {
      for (const LayerInfo* in : n->inputs) produce(in);
      write(n);
    }
    consume(n);
  };
  for (const LayerInfo* out : outputNodes) produce(out);
}

}  // namespace tessel
