/*
 * Feeds a tensor fixed at creation into a graph: planning copies its shape and type, and
 * getCachedOutput hands it out uncomputed.
 */
#include "tessel/native/layers/ConstLayer.h"

#include "tessel/native/boundary/ThrowToHost.h"

namespace tessel {

ConstLayer* ConstLayer::create(Tensor* tensor) {
  if (!tensor) throwToHost("Const - no tensor");
  return new ConstLayer(tensor);
}

ConstLayer::~ConstLayer() = default;

void ConstLayer::getGraphInfo(GraphInfo& info) {
  info.outputShape = tensor_->shape();
  info.outputType = tensor_->type();
}

}  // namespace tessel
