// The model file reader is not part of this build yet: loading fails
// clearly.
#include <stdexcept>

#include "tessel/native/graph/TsxModel.h"

namespace tessel {

void TsxModel::load(const uint8_t*, size_t, const uint8_t*, size_t, double, int32_t) {
  throw std::runtime_error("Model load - not available in this build");
}

}  // namespace tessel
