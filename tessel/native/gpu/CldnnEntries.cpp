// The clDNN entries of the back-end table: the engines of the clDNN runtime,
// loaded by name on first use (none without it).
#include "tessel/native/core/BackendEntries.h"
#include "tessel/native/gpu/CldnnAccelerator.h"

namespace tessel {

void fillCldnnEntries(BackendEntries& entries) {
  entries.listCldnnDevices = &CldnnAccelerator::listDevices;
  entries.createCldnn = &CldnnAccelerator::create;
}

}  // namespace tessel
