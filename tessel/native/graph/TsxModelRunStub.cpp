// The model run is not part of this build yet: running fails clearly.
#include <stdexcept>

#include "tessel/native/graph/TsxModel.h"

namespace tessel {

Ref<Tensor> TsxModel::run(Ref<Tensor>, bool) {
  if (!outputBuilt) throw std::runtime_error("Model output is not built");
  throw std::runtime_error("Model run - not available in this build");
}

}  // namespace tessel
