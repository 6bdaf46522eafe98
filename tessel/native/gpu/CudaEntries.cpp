// The CUDA entries of the back-end table.  Stand-ins until the CUDA back end
// is built: no device is listed and no context is made.
#include "tessel/native/core/BackendEntries.h"

namespace tessel {

void fillCudaEntries(BackendEntries& entries) {
  entries.listCudaDevices = [] { return std::vector<BackendDevice>{}; };
  entries.createCuda = [](int32_t) { return Ref<Accelerator>(); };
}

}  // namespace tessel
