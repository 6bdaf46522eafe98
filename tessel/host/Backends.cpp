/*
 * Wraps the native OpenCL, CUDA, clDNN and Core ML primitives as Accelerator subclasses. Each
 * initClass binds the primitives its class uses, the static getters list devices, and the
 * constructors create a context and store it through setHandle. clDNN goes further and runs whole
 * models: runModel builds a native network from the layer graph, keeps it while the input size,
 * model and output stay the same, and rebuilds it otherwise. The build first refuses cycles, then
 * orders the layers so that inputs are added before the layers that read them.
 */
#include "tessel/host/Backends.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <vector>

#include "tessel/host/Layer.h"
#include "tessel/host/Model.h"
#include "tessel/host/ModelText.h"

namespace tessel {

namespace {

// A list primitive the library lacks answers an empty list, as a missing
// runtime does.
template <class P>
hostrt::Dyn listOrEmpty(const P& primitive) {
  // The test comes before the call, so an unbound primitive is not invoked.
  if (!primitive.bound()) return hostrt::makeArray();
  hostrt::Dyn list = primitive();
  return list.isNull() ? hostrt::makeArray() : list;
}

}  // namespace

// ---- OpenCL

void ClCtx::initClass(LibraryLoader& loader) {
  oclGetPlatforms.bindWith(loader, "tessel");
  oclCreateContext.bindWith(loader, "tessel");
}

// A null device means the first device of the platform.
ClCtx::ClCtx(const Dyn& platform, const Dyn& device) {
  Dyn chosen = device;
  if (chosen.isNull()) {
    auto* devices = hostrt::as<hostrt::ArrayValue>(hostrt::getField(platform, "devices"));
    if (devices && devices->length() > 0) chosen = devices->at(0);
  }
  // Reached when the platform has no device list, an empty one or a null first entry; no native
  // context is created then.
  if (chosen.isNull()) throw Error("Could not find device for platform " + modeltext::value(platform));
  // The native call takes the ids of the two records, unlike the CUDA and clDNN calls, which get
  // the device record whole.
  setHandle(oclCreateContext(hostrt::getField(platform, "id"), hostrt::getField(chosen, "id")));
}

hostrt::Dyn ClCtx::get_platforms() { return splitExtensions(listOrEmpty(oclGetPlatforms)); }

// Changes the platform records in place and returns the same list. The text "a b" becomes the
// array ["a", "b"]; a trailing space adds an empty last word.
hostrt::Dyn ClCtx::splitExtensions(const Dyn& platforms) {
  auto* list = hostrt::as<hostrt::ArrayValue>(platforms);
  for (int i = 0; list && i < list->length(); ++i) {
    const Dyn platform = list->at(i);
    const Dyn text = hostrt::getField(platform, "extensions");
    // Skips platforms without extension text and those already split, so a second pass changes
    // nothing.
    if (text.type() != htString) continue;
    const std::string s = hostrt::toText(text);
    Dyn words = hostrt::makeArray();
    auto* out = hostrt::as<hostrt::ArrayValue>(words);
    size_t start = 0;
    for (;;) {
      const size_t at = s.find(' ', start);
      out->push(hostrt::makeString(s.substr(start, at == std::string::npos ? std::string::npos : at - start)));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    hostrt::setField(platform, "extensions", words);
  }
  return platforms;
}

// ---- CUDA

void CudaCtx::initClass(LibraryLoader& loader) {
  cudaGetDevices.bindWith(loader, "tessel");
  cudaCreateContext.bindWith(loader, "tessel");
}

CudaCtx::CudaCtx(const Dyn& device) { setHandle(cudaCreateContext(device)); }

hostrt::Dyn CudaCtx::get_devices() { return listOrEmpty(cudaGetDevices); }

// ---- clDNN

void CldnnCtx::initClass(LibraryLoader& loader) {
  cldnnGetDevices.bindWith(loader, "tessel");
  cldnnCreateContext.bindWith(loader, "tessel");
  cldnnBeginNetwork.bindWith(loader, "tessel");
  cldnnAddPrimitive.bindWith(loader, "tessel");
  cldnnEndNetwork.bindWith(loader, "tessel");
  cldnnRunModel.bindWith(loader, "tessel");
}

CldnnCtx::CldnnCtx(const Dyn& device) { setHandle(cldnnCreateContext(device)); }

hostrt::Dyn CldnnCtx::get_devices() { return listOrEmpty(cldnnGetDevices); }

// Uses the first output layer only. The input layer must already hold its output, since its shape
// sets the network size and its handle is passed to the run.
Tensor CldnnCtx::runModel(Model& model) {
  if (!model.inputLayer) throw Error("Model - no input layer");
  const auto& outputs = model.getOutputLayers();
  Layer* out = outputs && !outputs->empty() ? outputs->front() : nullptr;
  if (!out) throw Error("Model - no output layer");
  const Tensor input = model.inputLayer->getOutput();
  const std::vector<int32_t> shape = input ? input.shape() : std::vector<int32_t>{};
  // Axes the shape lacks count as 1. A shape of 224, 320, 3 gives height 224, width 320 and 3
  // channels.
  const auto axis = [&](size_t i) { return i < shape.size() ? shape[i] : 1; };
  const int32_t w = axis(1);
  const int32_t h = axis(0);
  const int32_t ch = shape.empty() ? 1 : shape.back();
  // The key of the built network: a change in any of these five forces a rebuild. Layers are
  // compared by native handle and models by serial number.
  const bool sameNetwork = w == lastW && h == lastH && ch == lastCh && model.serial() == lastModel_ &&
                           out->handle().get() == lastOutput_.get();
  if (!sameNetwork) {
    rebuildModel(w, h, ch, out);
    // Recorded only after the build returns. If rebuildModel throws, these lines are skipped and
    // the key it cleared stays cleared.
    lastW = w;
    lastH = h;
    lastCh = ch;
    lastModel_ = model.serial();
    lastOutput_ = out->handle();
  }
  const Dyn result = cldnnRunModel(handle(), input.handle(), out->runRecord(), out->handle());
  if (Layer::showTimes()) printTimes(model);
  return result.isNull() ? Tensor() : Tensor::borrow(result);
}

namespace {

// Every layer before all of its inputs, starting from `out`: an input met
// before its reader moves to right after it and is visited again there.
std::vector<Layer*> readersFirst(Layer* out) {
  // Example: out reads B and A, and A reads B. The list grows to out, B, A; visiting A finds B in
  // front of it and moves it behind, giving out, A, B.
  std::vector<Layer*> order{out};
  for (size_t i = 0; i < order.size();) {
    Layer* l = order[i++];
    for (Layer* x : l->inputs()) {
      if (!x) continue;
      const auto found = std::find(order.begin(), order.end(), x);
      if (found == order.end()) {
        order.push_back(x);
        continue;
      }
      const size_t k = static_cast<size_t>(found - order.begin());
      // An input at k >= i already stands behind its reader and stays there.
      if (k < i) {
        order.erase(found);
        // The erase shifted the reader from i - 1 to i - 2, so i - 1 is the place right after it.
        // Lowering i makes the moved layer the next one visited, which pushes its own inputs
        // behind it in turn.
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(i - 1), x);
        i = i - 1;
      }
    }
  }
  return order;
}

// Whether a layer reaches itself through its inputs; the ordering above
// would never end on such a graph.
bool hasCycle(Layer* out) {
  // Open marks a layer on the path being walked, Done one whose inputs are all explored. A layer
  // shared by two readers is met again as Done and is not a cycle.
  enum class Mark { Open, Done };
  std::map<const Layer*, Mark> marks;
  std::vector<std::pair<Layer*, size_t>> stack{{out, 0}};
  marks[out] = Mark::Open;
  while (!stack.empty()) {
    auto& [layer, next] = stack.back();
    if (next == layer->inputs().size()) {
      marks[layer] = Mark::Done;
      stack.pop_back();
      continue;
    }
    // Advances the counter before the push below: emplace_back may move the stack's storage, after
    // which the references layer and next are no longer valid.
    Layer* x = layer->inputs()[next++];
    if (!x) continue;
    const auto found = marks.find(x);
    if (found == marks.end()) {
      marks[x] = Mark::Open;
      stack.emplace_back(x, 0);
    } else if (found->second == Mark::Open) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Begins a network of the given size, adds one primitive per native layer and ends it. Both checks
// come before the old key is cleared, so a refused graph leaves the earlier network and its key in
// place.
void CldnnCtx::rebuildModel(int32_t width, int32_t height, int32_t channels, Layer* outputLayer) {
  if (!outputLayer) throw Error("Model - no output layer");
  if (hasCycle(outputLayer)) throw Error("Cldnn - cyclic model graph");
  std::vector<Layer*> order = readersFirst(outputLayer);
  // Beginning discards the network built before: until this build is done
  // no run may take the old key for a network that is still there.
  lastModel_ = 0;
  lastOutput_ = Dyn();
  cldnnBeginNetwork(handle(), width, height, channels);
  while (!order.empty()) {
    // The order has readers first, so taking from the back adds inputs before the layers that use
    // them.
    Layer* l = order.back();
    order.pop_back();
    if (l->handle().isNull()) continue;
    Dyn inputs = hostrt::makeArray();
    // A missing input is passed as null so that the others keep their positions.
    for (Layer* x : l->inputs()) hostrt::as<hostrt::ArrayValue>(inputs)->push(x ? x->handle() : Dyn());
    cldnnAddPrimitive(handle(), l->handle(), inputs);
  }
  cldnnEndNetwork(handle());
}

// One line per layer with a native layer, in the order of the model's
// list: shape, the layer's milliseconds cut to hundredths, the layer, and
// the running total cut to tenths.
void CldnnCtx::printTimes(const Model& model) const {
  // Run times are summed uncut, so rounding does not build up in the total. With t = 0.0123456
  // seconds, 1234.56 is cut to 1234 and shown as 12.34 ms; as a total it is cut to 123 and shown
  // as 12.3.
  double total = 0;
  for (const auto& l : model.layers) {
    if (!l || l->handle().isNull()) continue;
    const double t = l->getRunTime();
    const std::vector<int32_t> shape = l->getOutputShape();
    total += t;
    const double ms = std::trunc(t * 100000) * 0.01;
    const double cum = std::trunc(total * 10000) * 0.1;
    std::cout << " " << modeltext::intList(shape) << "\t" << modeltext::number(ms) << " " << l->toString() << " ("
              << modeltext::number(cum) << ")\n";
  }
}

// ---- Core ML

void Coreml::initClass(LibraryLoader& loader) { coremlCreateContext.bindWith(loader, "tessel"); }

// Without the native primitive the handle is null and the object can still be made; its handleText
// is then empty.
Coreml::Coreml() { setHandle(coremlCreateContext.bound() ? coremlCreateContext() : Dyn()); }

}  // namespace tessel
