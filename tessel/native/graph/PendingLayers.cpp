/*
 * Gives every creator declared in the header a body that ignores its arguments and throws, so code
 * calling them links and a request for such a layer surfaces as std::runtime_error, not as a null
 * pointer.
 */
#include "tessel/native/graph/PendingLayers.h"

#include <stdexcept>
#include <string>

namespace tessel {

namespace {
// Being noreturn lets the creators, which promise a Layer pointer, end without a return statement.
[[noreturn]] void missing(const char* layer) {
  throw std::runtime_error(std::string(layer) + " - not available in this build");
}
}  // namespace

Layer* createTsxDense(const TsxRecord&, Tensor*, Tensor*) { missing("Dense"); }
Layer* createTsxProposal(const TsxRecord&) { missing("Proposal"); }
Layer* createTsxYoloReorder(const TsxRecord&) { missing("YoloReorder"); }
Layer* createTsxYoloOutput(const TsxRecord&, Tensor*) { missing("YoloOutput"); }

Layer* createPendingReorg(int32_t) { missing("Reorg"); }
Layer* createPendingSoftmax() { missing("Softmax"); }
Layer* createPendingYolo(const std::vector<float>&, int32_t, int32_t, float) { missing("YoloLayer"); }
Layer* createPendingGaussianExtract(int32_t, int32_t, float, float, float, double) {
  missing("GaussianExtractLayer");
}

}  // namespace tessel
