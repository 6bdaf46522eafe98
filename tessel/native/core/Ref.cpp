/*
 * Drops counted references and names object families for messages; an object must come from `new`,
 * since the release that reaches 0 deletes it.
 */
#include "tessel/native/core/Ref.h"

#include <cstdio>
#include <stdexcept>

namespace tessel {

const char* refTypeName(int32_t typeId) {
  static const char* const kNames[] = {"Unknown", "Layer", "LayerInfo", "Tensor",
                                       "TensorData", "Accelerator", "Model", "QuantizationData"};
  if (typeId < 0 || typeId >= static_cast<int32_t>(sizeof kNames / sizeof kNames[0])) return "Unknown";
  return kNames[typeId];
}

int32_t RefCountBase::release() {
  // Acquire-release order lets the deleting thread see what other threads wrote before their
  // releases.
  int32_t n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n > 0) return n;
  if (n < 0) {
    std::printf("bad %s release\n", refTypeName(typeId_));
    std::fflush(stdout);
    throw std::runtime_error("Bad reference count");
  }
  delete this;
  return 0;
}

}  // namespace tessel
