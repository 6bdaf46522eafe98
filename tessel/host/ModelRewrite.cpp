// Model::optimizeLayers: rewrites a finished graph so that the native layers
// skip copies at every run.  One pass over `layers` by index (the pass adds
// and removes no entry); each layer is a crop, a 2-D crop, a concatenation or
// none of these, and at most one rule applies to it.  A layer whose rule's
// conditions fail stays as it is.  Failures of the native calls pass through
// unchanged.
#include <algorithm>
#include <set>

#include "tessel/host/Concat.h"
#include "tessel/host/CropLayers.h"
#include "tessel/host/Eltwise.h"
#include "tessel/host/Model.h"

namespace tessel {

namespace {

// Whether `layer`'s only consumer is `consumer` (listed once).
bool onlyFeeds(const Layer& layer, const Layer* consumer) {
  return layer.outputs().size() == 1 && layer.outputs()[0] == consumer;
}

// Whether the model evaluates `layer` as an output layer (through
// allOutputs): its listed output layers, or else the last layer, which
// becomes the output layer at the first run.  Such a layer keeps its own
// result, so no rule folds it away, cuts it or links it into a buffer.
bool isOutputLayer(const Model& m, const Layer* layer) {
  if (m.outputLayers) return std::find(m.outputLayers->begin(), m.outputLayers->end(), layer) != m.outputLayers->end();
  return !m.layers.empty() && m.layers.back().get() == layer;
}

// A crop feeding an element-wise layer whose other operand is the crop's
// reference: the element-wise layer reads the crop's source through the
// crop's window itself, and the crop leaves the evaluation.
void foldCrop(const Model& model, Crop& c) {
  if (c.outputs().size() != 1 || c.inputs().size() != 2 || isOutputLayer(model, &c)) return;
  auto* e = dynamic_cast<Eltwise*>(c.outputs()[0]);
  if (!e || !e->canCombineCrop()) return;
  if (e->inputs().size() != 2) return;
  const int k = e->inputs()[0] == &c ? 0 : 1;
  Layer* reference = c.inputs()[1];
  if (e->inputs()[static_cast<size_t>(1 - k)] != reference) return;
  Layer* s = c.inputs()[0];
  if (!s) return;
  // The native call comes first, so that a refusal leaves the graph as it
  // was.  The index is that of the reference operand.
  e->setCropIndex(1 - k, c.offsetX, c.offsetY);
  s->replaceFirstOutput(&c, e);
  e->setInputAt(static_cast<size_t>(k), s);
  // The reference forgets the crop as well: a crop without links must not
  // stay listed among its consumers.
  if (reference) reference->eraseFirstOutput(&c);
  c.clearLinks();
}

// A 2-D crop whose source can cut its own output: the source takes the crop
// over and feeds the crop's consumer directly.  Only a source that feeds
// nothing else is asked, since its output shrinks for every consumer, and
// only one that took over no crop yet in this pass: a layer holds one crop,
// and a second would replace the first.  A negative amount cuts nothing (the
// crop fails when it runs), while a source would answer a larger output for
// it, so such a crop stays.
void takeOverCrop2D(const Model& model, Crop2D& d, std::set<const Layer*>& cropped) {
  if (d.outputs().size() != 1 || d.inputs().size() != 1 || isOutputLayer(model, &d)) return;
  if (d.cropX < 0 || d.cropY < 0) return;
  Layer* s = d.inputs()[0];
  if (!s || !onlyFeeds(*s, &d) || cropped.count(s) || isOutputLayer(model, s)) return;
  if (!s->setOutputCrop(d.cropX, d.cropY)) return;
  cropped.insert(s);
  Layer* n = d.outputs()[0];
  s->replaceFirstOutput(&d, n);
  n->replaceFirstInput(&d, s);
  d.clearLinks();
}

// Links every input of a concatenation into its buffer when all can link.
// A linked input's result becomes the whole joined buffer, so an input with
// another consumer stays unlinked, and so does a concatenation that the
// model evaluates as an output layer: allOutputs runs it unlinked, which a
// linked input cannot serve.
void linkConcat(const Model& model, Concat& m) {
  if (isOutputLayer(model, &m)) return;
  bool ok = true;
  for (Layer* input : m.inputs()) {
    ok = input && onlyFeeds(*input, &m) && !isOutputLayer(model, input) && input->canLink();
    if (!ok) return;
  }
  for (size_t i = 0; i < m.inputs().size(); ++i) m.inputs()[i]->linkConcatOutput(m.handle(), static_cast<int32_t>(i));
  m.linkedInputs = true;
}

}  // namespace

void Model::optimizeLayers() {
  std::set<const Layer*> cropped;  // sources that took over a 2-D crop
  for (size_t i = 0; i < layers.size(); ++i) {
    Layer* layer = layers[i].get();
    if (auto* c = dynamic_cast<Crop*>(layer))
      foldCrop(*this, *c);
    else if (auto* d = dynamic_cast<Crop2D*>(layer))
      takeOverCrop2D(*this, *d, cropped);
    else if (auto* m = dynamic_cast<Concat*>(layer))
      linkConcat(*this, *m);
  }
}

}  // namespace tessel
