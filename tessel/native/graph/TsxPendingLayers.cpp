/*
 * Each creator ends in a std::runtime_error that names its layer type, so a caller gets an
 * exception rather than a null or half-made layer; the arguments are not read.
 */
#include "tessel/native/graph/TsxPendingLayers.h"

#include <stdexcept>

namespace tessel {

Layer* createTsxDense(const TsxRecord&, Tensor*, Tensor*) {
  throw std::runtime_error("Dense - not available in this build");
}
Layer* createTsxProposal(const TsxRecord&) { throw std::runtime_error("Proposal - not available in this build"); }
Layer* createTsxYoloReorder(const TsxRecord&) {
  throw std::runtime_error("YoloReorder - not available in this build");
}
Layer* createTsxYoloOutput(const TsxRecord&, Tensor*) {
  throw std::runtime_error("YoloOutput - not available in this build");
}

}  // namespace tessel
