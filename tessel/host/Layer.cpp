/*
 * Evaluates a graph of layers on demand: asking a layer for its output first asks its inputs, then
 * runs the native layer and caches the result. Two caches exist, the result buffer inside record_
 * and the list of all outputs, and valid_ with validByAll_ tells which one is current. New input
 * travels the other way, as an invalidation passed from a layer to its consumers. Links are plain
 * pointers kept on both sides, so edits and destruction must keep the two lists in step. The
 * diagnostics run after each native run and can print, save or compare its output.
 */
#include "tessel/host/Layer.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "tessel/host/Io.h"
#include "tessel/host/Model.h"
#include "tessel/host/ModelText.h"

namespace tessel {

namespace {

// The record_ field with the latest getOutput result. record_ is passed to layRun, layRunAll and
// layCreateLinkedOutput, so the buffer travels with it.
constexpr std::string_view kResultBuffer = "resultBuffer";

bool isNullValue(const hostrt::Dyn& v) { return v.isNull() || v.type() == htNull; }

std::string pairText(const Tensor& a, const Tensor& b) { return "[" + a.toString() + "," + b.toString() + "]"; }

// The last three axes of a shape as " [W,H,C]".
std::string whc(const std::vector<int32_t>& shape) {
  // Needs at least three axes, or the subtraction wraps around. A shape of 1, 224, 320, 3 prints
  // as " [320,224,3]".
  const size_t n = shape.size();
  return " [" + std::to_string(shape[n - 2]) + "," + std::to_string(shape[n - 3]) + "," +
         std::to_string(shape[n - 1]) + "]";
}

template <class T>
void eraseAll(std::vector<T*>& list, T* item) {
  // Takes out every occurrence, because a layer that uses the same input twice stands twice in
  // that input's outputs_.
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// ---- definitions

RecordDefinition RecordDefinition::named(std::string_view name) {
  RecordDefinition d;
  hostrt::setField(d.record_, "name", hostrt::makeString(name));
  return d;
}

hostrt::Dyn RecordDefinition::get(std::string_view name) const {
  return record_.type() == htObject ? hostrt::getField(record_, name) : hostrt::Dyn();
}

// ---- class-wide

void Layer::initClass(LibraryLoader& loader) {
  layRunAll.bindWith(loader, "tessel");
  layRun.bindWith(loader, "tessel");
  layCreateLinkedOutput.bindWith(loader, "tessel");
  laySetPadInput.bindWith(loader, "tessel");
  layRelease.bindWith(loader, "tessel");
  layGetBoxes.bindWith(loader, "tessel");
  layAccurateTimes.bindWith(loader, "tessel");
  layInternalTimes.bindWith(loader, "tessel");
  layGetRunTime.bindWith(loader, "tessel");
  layEnablePerLayerTiming.bindWith(loader, "tessel");
  layCanLink.bindWith(loader, "tessel");
  layCanCombineCrop.bindWith(loader, "tessel");
  laySetOutputCrop.bindWith(loader, "tessel");
  laySupportsUInt8Input.bindWith(loader, "tessel");
  layGetOutputShape.bindWith(loader, "tessel");
  layGetInputShape.bindWith(loader, "tessel");
  laySetTransform.bindWith(loader, "tessel");
  layGetModel.bindWith(loader, "tessel");
}

bool Layer::set_showTimes(bool on) {
  // Switching also restarts the running total, even when the setting does not change.
  showTimes_ = on;
  totalTime = 0;
  layAccurateTimes(on);
  return on;
}

void Layer::enablePerLayerTiming(bool on) { layEnablePerLayerTiming(on); }

int32_t Layer::encodePadding(const Padding& value) {
  switch (value.kind) {
    case Padding::Case::PadSame: return 0;
    case Padding::Case::PadValid: return 1;
    case Padding::Case::PadCustom:
      // A negative amount would decode as another mode (-10000 as same).
      if (value.pad < 0 || value.pad > std::numeric_limits<int32_t>::max() - 10000)
        throw Error("Bad padding amount " + std::to_string(value.pad));
      // Custom amounts lie above the two fixed codes: 5 becomes 10005. The largest amount accepted
      // is 2147473647, whose code is exactly the 32-bit maximum.
      return value.pad + 10000;
  }
  return 0;
}

// ---- construction

Layer::Layer(Model* model, const Definition& definition, Layer* input0, Layer* input1)
    : record_(hostrt::makeObject()), model_(model) {
  // Each link is entered on both sides. With only input1 given, it becomes inputs_[0] and the
  // layer counts as having a single input.
  if (input0) {
    inputs_.push_back(input0);
    input0->outputs_.push_back(this);
  }
  if (input1) {
    inputs_.push_back(input1);
    input1->outputs_.push_back(this);
  }
  // Without a name in the definition name_ stays unset, which lets a derived constructor choose a
  // default one.
  const Dyn name = definition.get("name");
  if (!isNullValue(name)) name_ = hostrt::toText(name);
}

Layer::~Layer() {
  // Inputs simply forget this layer, but consumers keep a null in its slot: a two-input consumer
  // still counts two inputs in the right order, and evaluateInputs reports the gap instead of
  // running on one tensor.
  for (Layer* in : inputs_)
    if (in) eraseAll(in->outputs_, this);
  for (Layer* out : outputs_)
    if (out) std::replace(out->inputs_.begin(), out->inputs_.end(), this, static_cast<Layer*>(nullptr));
  try {
    // Results go before the native layer. ownsResults_ is false for the input layer, whose buffer
    // is a tensor handed in through set and must outlive it. Exceptions stop here because a
    // destructor must not throw.
    if (ownsResults_) {
      Tensor own = resultBuffer();
      if (own && Tensor::tdRelease.bound()) own.release();
      dropAllOutputs();
    }
    if (!handle_.isNull() && layRelease.bound()) layRelease(handle_);
  } catch (const std::exception&) {
    // Nothing more to give back.
  }
}

// ---- virtual operations

void Layer::setWeights(const std::vector<Tensor>&) {}
bool Layer::isConcatLinked() const { return false; }
void Layer::linkConcatOutput(const Dyn&, int32_t) {}
void Layer::pushSize() {}
void Layer::removeMean(const std::vector<double>&, const std::optional<std::vector<double>>&) {
  throw Error("Can't remove mean from this layer");
}
void Layer::setActivation(int32_t) { throw Error(toString() + " can not set activation"); }
hostrt::Dyn Layer::getBoxes() { return layGetBoxes(handle_); }
hostrt::Dyn Layer::getClasses() { return hostrt::makeArray(); }
std::string Layer::toString() const { return "Layer(" + (name_ ? *name_ : std::string("null")) + ")"; }

std::string Layer::listText(const std::vector<Layer*>& layers) {
  std::string s = "[";
  for (size_t i = 0; i < layers.size(); ++i) {
    if (i) s += ",";
    // A null stands for an input that was destroyed while still linked.
    s += layers[i] ? layers[i]->toString() : "null";
  }
  return s + "]";
}

// ---- evaluation

Tensor Layer::resultBuffer() const {
  const Dyn v = hostrt::getField(record_, kResultBuffer);
  return isNullValue(v) ? Tensor() : Tensor::borrow(v);
}

void Layer::setResultBuffer(const Tensor& t) { hostrt::setField(record_, kResultBuffer, t.handle()); }

Tensor Layer::createLinkedOutput() {
  // valid_ is left alone, so storing this buffer does not count as a run and an invalid layer
  // still runs on its next getOutput.
  const Dyn r = layCreateLinkedOutput(handle_, record_);
  setResultBuffer(isNullValue(r) ? Tensor() : Tensor::borrow(r));
  return resultBuffer();
}

// The input of a run: one tensor, a pair, or none; the checks and messages
// shared by getOutput and allOutputs.
std::vector<Tensor> Layer::evaluateInputs(bool& pair) {
  // Asking the inputs for their output runs whatever is stale above this layer, input 0 before
  // input 1. Any count other than one or two yields an empty list, which getOutput passes on as a
  // null input and allOutputs refuses beforehand.
  pair = false;
  if (inputs_.size() == 1) {
    if (!inputs_[0]) throw Error("Bad input0 in " + toString());
    Tensor t = inputs_[0]->getOutput();
    if (!t) throw Error("Bad output :" + toString() + " " + listText(inputs_));
    return {t};
  }
  if (inputs_.size() == 2) {
    if (!inputs_[0] || !inputs_[1]) throw Error("Bad inputs in " + toString() + " " + listText(inputs_));
    Tensor t0 = inputs_[0]->getOutput();
    Tensor t1 = inputs_[1]->getOutput();
    if (!t0 || !t1) throw Error("Bad output: " + toString() + " " + pairText(t0, t1));
    pair = true;
    return {t0, t1};
  }
  return {};
}

namespace {
// The native run takes a two-element list for a pair, the bare tensor handle for one input, and
// null for none.
hostrt::Dyn runInput(const std::vector<Tensor>& in, bool pair) {
  if (pair) {
    hostrt::Dyn list = hostrt::makeArray();
    hostrt::as<hostrt::ArrayValue>(list)->push(in[0].handle());
    hostrt::as<hostrt::ArrayValue>(list)->push(in[1].handle());
    return list;
  }
  return in.empty() ? hostrt::Dyn() : in[0].handle();
}
}  // namespace

// A layer the model ran through allOutputs (an output layer) may feed
// another layer as well: its consumers get the first output of that run,
// since resultBuffer then still holds an earlier input's result, or none.
// A batch run gives those outputs back once it has read them: none then.
Tensor Layer::cachedOutput() const {
  // validByAll_ keeps its old value after an invalidation, so it means something only together
  // with valid_.
  if (!(valid_ && validByAll_)) return resultBuffer();
  if (allOutputValues_.empty() || !allOutputValues_[0] || allOutputValues_[0].isReleased()) return Tensor();
  return allOutputValues_[0];
}

Tensor Layer::getOutput() {
  // A layer without a native handle, such as the input layer or a released one, can only answer
  // what it already holds.
  if (handle_.isNull() || valid_) return cachedOutput();
  bool pair = false;
  const std::vector<Tensor> in = evaluateInputs(pair);
  const Dyn r = layRun(handle_, record_, runInput(in, pair));
  setResultBuffer(isNullValue(r) ? Tensor() : Tensor::borrow(r));
  // Set only after the run succeeded: if an input or the native call throws, the layer stays
  // invalid and the next call tries again. It is set before debugLayer, so a failure there does
  // not cause a second run.
  valid_ = true;
  validByAll_ = false;
  debugLayer(resultBuffer());
  return resultBuffer();
}

void Layer::dropAllOutputs() {
  // The list is emptied before anything is released, so a release that throws leaves no
  // half-released tensors in the cache. Outputs already given back are skipped.
  std::vector<Tensor> old = std::move(allOutputValues_);
  allOutputValues_.clear();
  for (const Tensor& t : old)
    if (t && !t.isReleased()) t.release();
}

const std::vector<Tensor>& Layer::allOutputs() {
  // A result made by getOutput for this input (a consumer asked first) is
  // not in allOutputValues, which still hold an earlier input's outputs:
  // the native layer runs for all its outputs now.
  if (handle_.isNull() || (valid_ && validByAll_)) return allOutputValues_;
  bool pair = false;
  std::vector<Tensor> in;
  if (inputs_.size() == 1 || inputs_.size() == 2)
    in = evaluateInputs(pair);
  else
    throw Error("Bad input count " + listText(inputs_));
  // The inputs are evaluated first, so a failing input leaves the earlier outputs untouched. From
  // here on they are gone, even if the native run then fails.
  dropAllOutputs();
  std::vector<Tensor> fresh;
  // The callback writes to a local by reference and so may be called only while layRunAll is
  // running. A null output still takes a place, which keeps the positions in the list equal to the
  // order of the calls.
  const Dyn callback = hostrt::makeFunction(1, [&fresh](const Dyn& h, const Dyn&) {
    fresh.push_back(isNullValue(h) ? Tensor() : Tensor::borrow(h));
    return Dyn();
  });
  layRunAll(handle_, record_, runInput(in, pair), callback);
  allOutputValues_ = std::move(fresh);
  hasAllOutputs_ = true;
  valid_ = true;
  validByAll_ = true;
  for (const Tensor& t : allOutputValues_) debugLayer(t);
  return allOutputValues_;
}

void Layer::invalidateAll() {
  // Stopping at a layer that is already invalid keeps the walk short: where two branches meet
  // again, the layers below the meeting point are walked once, not twice.
  if (!valid_) return;
  valid_ = false;
  for (Layer* out : outputs_)
    if (out) out->invalidateAll();
}

void Layer::unlink() {
  // Only a layer in a plain chain can be taken out: a, this, b becomes a, b. The neighbours' slots
  // are overwritten in place, so b keeps the order of its inputs.
  if (inputs_.size() != 1 || outputs_.size() != 1) throw Error("Complex unlink not implemented");
  Layer* a = inputs_[0];
  Layer* b = outputs_[0];
  // Both slots are found before anything changes.
  auto i = a ? std::find(a->outputs_.begin(), a->outputs_.end(), this) : std::vector<Layer*>::iterator();
  if (!a || i == a->outputs_.end()) throw Error("Bad unlink inputs slot");
  auto j = b ? std::find(b->inputs_.begin(), b->inputs_.end(), this) : std::vector<Layer*>::iterator();
  if (!b || j == b->inputs_.end()) throw Error("Bad unlink outputs slot");
  *i = b;
  *j = a;
  // With its own lists empty, this layer's destructor no longer touches the two neighbours it used
  // to join.
  inputs_.clear();
  outputs_.clear();
}

void Layer::removeInputLink(Layer* input) {
  // Removes one occurrence per side, unlike the destructor. Later inputs move down a slot, so
  // removing input 0 of a pair makes the other one input 0. A null argument removes an empty slot
  // left by a destroyed layer.
  auto i = std::find(inputs_.begin(), inputs_.end(), input);
  if (i != inputs_.end()) inputs_.erase(i);
  if (!input) return;
  auto o = std::find(input->outputs_.begin(), input->outputs_.end(), this);
  if (o != input->outputs_.end()) input->outputs_.erase(o);
}

namespace {
// Changes one side of a link only; the caller has to update the matching list in the other layer.
// Nothing happens when `from` is not found.
void replaceFirst(std::vector<Layer*>& list, const Layer* from, Layer* to) {
  auto i = std::find(list.begin(), list.end(), from);
  if (i != list.end()) *i = to;
}
}  // namespace

void Layer::replaceFirstInput(const Layer* from, Layer* to) { replaceFirst(inputs_, from, to); }
void Layer::replaceFirstOutput(const Layer* from, Layer* to) { replaceFirst(outputs_, from, to); }

void Layer::eraseFirstOutput(const Layer* layer) {
  auto i = std::find(outputs_.begin(), outputs_.end(), layer);
  if (i != outputs_.end()) outputs_.erase(i);
}

// The neighbours are not told and still list this layer. Since the destructor works from these two
// lists, it will not remove those entries either, so the caller must rewire or drop the
// neighbours.
void Layer::clearLinks() {
  inputs_.clear();
  outputs_.clear();
}

void Layer::release() {
  // Gives back the native layer only; the cached results stay readable until the destructor. The
  // null handle left behind makes a second call, and the destructor's own release, do nothing.
  if (handle_.isNull()) return;
  layRelease(handle_);
  handle_ = Dyn();
}

// ---- forwarding

double Layer::getRunTime() const { return layGetRunTime(handle_); }

namespace {
// A result that is not a list reads as an empty shape.
std::vector<int32_t> intsOf(const hostrt::Dyn& list) {
  std::vector<int32_t> out;
  if (auto* a = hostrt::as<hostrt::ArrayValue>(list))
    for (int i = 0; i < a->length(); ++i) out.push_back(hostrt::toInt(a->at(i)));
  return out;
}
}  // namespace

std::vector<int32_t> Layer::getOutputShape() const { return intsOf(layGetOutputShape(handle_)); }
std::vector<int32_t> Layer::getInputShape() const { return intsOf(layGetInputShape(handle_)); }
hostrt::Dyn Layer::getModelHandle() const { return layGetModel(handle_); }
// A layer may be built without a model; its native creator then receives a null handle.
hostrt::Dyn Layer::modelHandle() const { return model_ ? model_->handle() : Dyn(); }
// A layer without a native layer (the input layer) has no output of its own
// to link or crop: it answers false rather than failing.
bool Layer::canLink() const {
  return !makeReference && !checkReference && !handle_.isNull() && layCanLink(handle_);
}
bool Layer::canCombineCrop() const { return layCanCombineCrop(handle_); }
bool Layer::setOutputCrop(int32_t x, int32_t y) { return !handle_.isNull() && laySetOutputCrop(handle_, x, y); }
bool Layer::supportsUInt8Input() { return laySupportsUInt8Input(handle_); }
void Layer::padInputsWithZero() { laySetPadInput(handle_); }
void Layer::setTransform(const Transform& t) { laySetTransform(handle_, t.m00, t.m01, t.m10, t.m11, t.tx, t.ty); }
bool Layer::set_showInternalTimes(bool on) {
  layInternalTimes(handle_, on);
  return on;
}

// ---- diagnostics

std::string Layer::fmt(double value) {
  // Cuts to five decimals towards zero, so 1.2345678 shows as about 1.23456. Magnitudes up to
  // 0.001 would lose most of their digits that way and are printed in full, as is NaN.
  if (std::fabs(value) > 0.001) return modeltext::number(std::trunc(value * 100000) * 0.00001);
  return modeltext::number(value);
}

// "reference/" + the name + ".tqx", each path separator of the name ("/",
// and the backslash that separates folders on Windows) written as "_", so the
// file always lies directly inside "reference/"; nothing else of the name
// changes.
std::string Layer::referencePath() const {
  std::string safe = name_ ? *name_ : std::string("null");
  for (char& c : safe)
    if (c == '/' || c == '\\') c = '_';
  return "reference/" + safe + ".tqx";
}

void Layer::debugLayer(const Tensor& output) {
  const std::vector<int32_t> shape = output ? output.shape() : std::vector<int32_t>{};
  if (showTimes_) {
    const double time = getRunTime();
    totalTime += time;
    // Run times are in seconds and printed as milliseconds, cut rather than rounded: 0.0123456
    // shows as 12.34 for the layer and adds up to a total of 12.3.
    const double totalMs = std::trunc(totalTime * 10000) * 0.1;
    const double timeMs = std::trunc(time * 100000) * 0.01;
    if (output && shape.size() > 2)
      std::cout << whc(shape) << "\t" << modeltext::number(timeMs) << " " << toString() << " ("
                << modeltext::number(totalMs) << ")\n";
    else
      std::cout << " " << toString() << " " << (output ? "" : "null ") << modeltext::number(timeMs) << "ms\n";
  }
  if (showRange) {
    std::string prefix;
    if (output) prefix = shape.size() > 2 ? whc(shape) + " " : " " + modeltext::intList(shape) + " ";
    const std::string name = name_ ? *name_ : std::string("null");
    if (output)
      std::cout << prefix << name << ":" << fmt(output.min()) << "..." << fmt(output.max()) << "\n";
    else
      std::cout << prefix << name << "---\n";
  }
  // Saving comes before comparing, so with both switches on the output is compared with the file
  // just written.
  if (makeReference) Io::writeFile(referencePath(), output.handle());
  if (checkReference) {
    const Tensor reference = Tensor::borrow(Io::readFile(referencePath()));
    try {
      compareLayers(reference, output);
    } catch (...) {
      // The tensor read from the file belongs to this function, so it is released on the failing
      // path as well as on the normal one.
      if (reference) reference.release();
      throw;
    }
    if (reference) reference.release();
  }
  std::cout.flush();
}

void Layer::compareLayers(const Tensor& reference, const Tensor& output) {
  const int refCount = reference.elementCount();
  const int outCount = output.elementCount();
  if (refCount != outCount) std::cout << "## Error - different element counts\n";
  // With different counts only the common leading part is compared; the differences are printed
  // and do not stop the run.
  const int count = std::min(refCount, outCount);
  int errors = 0;
  for (int i = 0; i < count; ++i) {
    const double r = reference.at(i);
    const double g = output.at(i);
    // Only a difference above 0.001 counts; a smaller one, or one that is NaN, passes.
    if (!(std::fabs(r - g) > 0.001)) continue;
    if (errors == 0) {
      const std::vector<int32_t> shape = reference.shape();
      std::vector<int32_t> pos;
      int64_t idx = i;
      // Peels the flat index from the last axis outwards, so the position prints innermost axis
      // first: in shape 2, 3, 4 element 22 gives 2, 2, 1. A length of at least 1 keeps the
      // division defined.
      for (size_t axis = shape.size(); axis-- > 0;) {
        const int64_t len = std::max<int64_t>(shape[axis], 1);
        pos.push_back(static_cast<int32_t>(idx % len));
        idx /= len;
      }
      // For a concat-linked layer the first difference ends the comparison with a note, and no
      // error count is printed.
      if (isConcatLinked()) {
        std::cout << "## Ignore linked output error in " << toString() << "\n";
        std::cout.flush();
        return;
      }
      std::cout << "## First error at " << i << " : " << modeltext::intList(pos) << "/" << modeltext::intList(shape)
                << ", ref=" << modeltext::number(r) << " got=" << modeltext::number(g) << "\n";
    }
    ++errors;
  }
  if (errors > 0)
    std::cout << "## Error " << toString() << " - different elements " << errors << "/" << refCount << "\n";
  std::cout.flush();
}

// ---- the input layer

InputLayer::InputLayer(Model* model) : Layer(model, RecordDefinition::named("Input")) { ownsResults_ = false; }

void InputLayer::set(const Tensor& tensor) {
  setResultBuffer(tensor);
  // invalidateAll returns at once on an invalid layer, so this one is marked valid first to let
  // the walk reach its consumers. It ends up invalid again, which does no harm: without a native
  // handle getOutput still answers the buffer.
  setValid(true);
  invalidateAll();
}

std::string InputLayer::toString() const {
  const Tensor t = resultBuffer();
  return "InputLayer(" + (t ? t.toString() : std::string("null")) + ")";
}

}  // namespace tessel
