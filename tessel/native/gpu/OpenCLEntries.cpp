// The OpenCL entries of the back-end table.  Stand-ins until the OpenCL back
// end is built: no platform is listed and no context is made.
#include "tessel/native/core/BackendEntries.h"

namespace tessel {

void fillOpenCLEntries(BackendEntries& entries) {
  entries.listOpenclPlatforms = [] { return std::vector<void*>{}; };
  entries.describeOpenclPlatform = [](void*) { return DescriptionPairs{}; };
  entries.listOpenclDevices = [](void*) { return std::vector<void*>{}; };
  entries.describeOpenclDevice = [](void*) { return OpenclDeviceDescription{}; };
  entries.createOpencl = [](void*, void*) { return Ref<Accelerator>(); };
}

}  // namespace tessel
