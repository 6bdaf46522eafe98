#include "tessel/host/Concat.h"

#include <algorithm>

#include "tessel/host/LayerNames.h"

namespace tessel {

namespace {

constexpr std::string_view kResultBuffer = "resultBuffer";

bool isNullValue(const hostrt::Dyn& v) { return v.isNull() || v.type() == htNull; }

long occurrences(const std::vector<Layer*>& list, const Layer* item) {
  return std::count(list.begin(), list.end(), item);
}

}  // namespace

void Concat::initClass(LibraryLoader& loader) {
  layCreateConcat.bindWith(loader, "tessel");
  layCreateLinkedOutput.bindWith(loader, "tessel");
}

Concat::Concat(Model* model, const Definition& definition, Layer* input0, Layer* input1)
    : Layer(model, definition, input0, input1) {
  if (!name()) setName(nextDefaultLayerName(LayerNameKind::Concat));
  setHandle(layCreateConcat(modelHandle()));
  linkedInputs = false;
}

std::string Concat::toString() const { return "Concat(" + name().value_or("null") + ")"; }

// Evaluation.  Note: a linked concatenation that is itself an output layer
// is evaluated by the model through `allOutputs`, which is the base layer's
// two-input run and never takes the linked path below: only graphs whose
// concatenations feed further layers (the Caffe import) should be linked.
Tensor Concat::getOutput() {
  if (handle().isNull() || valid()) return cachedOutput();
  if (!linkedInputs) return Layer::getOutput();
  return linkedOutput();
}

Tensor Concat::linkedOutput() {
  const std::vector<Layer*>& in = inputs();
  // Checked before any input is evaluated.
  if (in.size() < 2 || std::find(in.begin(), in.end(), nullptr) != in.end())
    throw Error("Bad inputs in " + toString() + " " + listText(in));
  // Each linked convolution evaluates its own input and records the shape
  // of its slice, which gives the slices their channel offsets.
  for (Layer* layer : in) layer->pushSize();
  const Dyn made = layCreateLinkedOutput(handle(), runRecord());
  setResultBuffer(isNullValue(made) ? Tensor() : Tensor::borrow(made));
  const Tensor shared = resultBuffer();
  for (size_t i = 0; i < 2; ++i) {
    // The input runs into the buffer it is offered: the shared one.
    hostrt::setField(in[i]->runRecord(), kResultBuffer, shared.handle());
    const Tensor t = in[i]->getOutput();
    if (!(t == shared)) throw Error("Badly linked input");
  }
  setValid(true);
  debugLayer(shared);
  return shared;
}

void Concat::setActivation(int32_t code) {
  const std::vector<Layer*>& in = inputs();
  if (std::find(in.begin(), in.end(), nullptr) != in.end())
    throw Error("Bad inputs in " + toString() + " " + listText(in));
  for (Layer* layer : in) layer->setActivation(code);
}

Layer* Concat::bypass(Layer* layer) {
  const std::vector<Layer*>& in = inputs();
  const auto at = std::find(in.begin(), in.end(), layer);
  if (!layer || at == in.end())
    throw Error("Concat bypass - layer not found " + (layer ? layer->toString() : std::string("null")));
  if (occurrences(layer->outputs(), this) == 0) throw Error("Concat bypass - bad outputs reference ");
  // What the unlink that follows needs, checked now so that a refusal
  // changes nothing.
  if (in.size() != 2 || outputs().size() != 1) throw Error("Complex unlink not implemented");
  Layer* remaining = at == in.begin() ? in[1] : in[0];
  const long needed = remaining == layer ? 2 : 1;
  if (!remaining || occurrences(remaining->outputs(), this) < needed) throw Error("Bad unlink inputs slot");
  Layer* consumer = outputs()[0];
  if (!consumer || occurrences(consumer->inputs(), this) == 0) throw Error("Bad unlink outputs slot");

  removeInputLink(layer);
  unlink();
  return consumer;
}

}  // namespace tessel
