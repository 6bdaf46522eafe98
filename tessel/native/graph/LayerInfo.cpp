#include "tessel/native/graph/LayerInfo.h"

namespace tessel {

LayerInfo::LayerInfo(Ref<Layer> l, int32_t k, int32_t x, int32_t y)
    : RefCountBase(RefLayerInfo), layer(std::move(l)), kind(k), cropX(x), cropY(y), resolved(this) {}

namespace {
// Crop-to nodes stand for their first input.  `onlyReader`: every crop-to
// on the way is read once (by the node asking), as a linked producer writes
// into one join only.
const LayerInfo* throughCropTo(const LayerInfo* n, bool& onlyReader) {
  onlyReader = true;
  while (n->kind == kindCropTo || (n->kind == kindResolved && n->inPlacePair)) {
    if (n->inputs.size() != 2) break;
    onlyReader = onlyReader && n->consumerCount == 1;
    n = n->inputs[0];
  }
  return n;
}
}  // namespace

bool LayerInfo::canLinkThrough() const {
  // A crop-to read twice (a join of it with itself, or a join and another
  // reader) cannot hand its producer to the join: the other read would get
  // the joined buffer.
  bool onlyReader = false;
  const LayerInfo* n = throughCropTo(this, onlyReader);
  return onlyReader && n->layer && !n->afterLayer && n->layer->canLink() && n->consumerCount == 1;
}

bool LayerInfo::canJoinDirectly() const {
  return !inPlacePair && !aliasInput && inputs.size() == 1 && layer && !afterLayer &&
         layer->canLinkIntoPartJoin() && consumerCount == 1;
}

void LayerInfo::linkConcatInput(Layer* concat, int32_t position) {
  LayerInfo* n = this;
  n->unpooled = true;
  while ((n->kind == kindCropTo || (n->kind == kindResolved && n->inPlacePair)) && n->inputs.size() == 2) {
    n = n->inputs[0];
    n->unpooled = true;
  }
  if (n->layer) n->layer->linkConcatOutput(concat, position);
}

bool LayerInfo::applyQuantization(const QuantRecord& record) {
  if (!layer) return true;
  layer->setQuantization(record);
  int32_t k[4];
  layer->getKernelShape(k[0], k[1], k[2], k[3]);
  for (int i = 0; i < 4; ++i)
    if (k[i] != record.kernel[i]) return false;
  return true;
}

int32_t LayerInfo::outputChannelCount() const {
  if (!layer) return 0;
  int32_t c = layer->getOutputChannels();
  if (c > 0) return c;
  int32_t sum = 0;
  for (const LayerInfo* in : inputs) sum += in->outputChannelCount();
  return sum;
}

}  // namespace tessel
