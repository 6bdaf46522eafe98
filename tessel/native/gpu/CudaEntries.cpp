// The CUDA entries of the back-end table: the devices of the CUDA runtime
// and an accelerator on one of them.
#include "tessel/native/core/BackendEntries.h"
#include "tessel/native/gpu/CudaAccelerator.h"

namespace tessel {

void fillCudaEntries(BackendEntries& entries) {
  entries.listCudaDevices = [] {
    std::vector<BackendDevice> devices;
    for (const CudaDeviceInfo& d : CudaAccelerator::listDevices()) devices.push_back({d.index, d.name});
    return devices;
  };
  entries.createCuda = [](int32_t index) { return Ref<Accelerator>(CudaAccelerator::create(index)); };
}

}  // namespace tessel
