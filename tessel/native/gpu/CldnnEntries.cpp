// The clDNN entries of the back-end table.  Stand-ins until the clDNN back
// end is built: no engine is listed and no context is made.
#include "tessel/native/core/BackendEntries.h"

namespace tessel {

void fillCldnnEntries(BackendEntries& entries) {
  entries.listCldnnDevices = [] { return std::vector<BackendDevice>{}; };
  entries.createCldnn = [](int32_t) { return Ref<Accelerator>(); };
}

}  // namespace tessel
