// The one table through which the accelerator primitives reach the GPU back
// ends: device listings and context creation of OpenCL, CUDA and clDNN.
//
// Each back end fills its own entries in a file of its own under gpu/
// (fillOpenCLEntries, fillCudaEntries, fillCldnnEntries); until a back end
// is built, its file holds stand-ins that answer as a machine without that
// runtime does (empty lists, no context).  An entry left null counts as such
// a stand-in.  Tests replace the whole table (replaceBackendEntries).
//
// Creation entries answer the caller's counted reference, or null; a back
// end that fails while starting raises its own message instead.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tessel/native/core/Accelerator.h"
#include "tessel/native/core/Ref.h"

namespace tessel {

// Ordered (key, text) pairs describing a platform or device.
using DescriptionPairs = std::vector<std::pair<std::string, std::string>>;

// An OpenCL device's description pairs ("type" last) and its compute-unit
// count.
struct OpenclDeviceDescription {
  DescriptionPairs pairs;
  int32_t computeUnits = 0;
};

// A CUDA device or clDNN engine: the index that creation takes, and its name.
struct BackendDevice {
  int32_t index = 0;
  std::string name;
};

struct BackendEntries {
  // ---- OpenCL (identifiers are the runtime's platform and device ids)
  std::vector<void*> (*listOpenclPlatforms)() = nullptr;
  DescriptionPairs (*describeOpenclPlatform)(void* platform) = nullptr;
  // Every listed device of the platform (no adapter filter).
  std::vector<void*> (*listOpenclDevices)(void* platform) = nullptr;
  OpenclDeviceDescription (*describeOpenclDevice)(void* device) = nullptr;
  Ref<Accelerator> (*createOpencl)(void* platform, void* device) = nullptr;
  // ---- CUDA
  std::vector<BackendDevice> (*listCudaDevices)() = nullptr;
  Ref<Accelerator> (*createCuda)(int32_t index) = nullptr;
  // ---- clDNN
  std::vector<BackendDevice> (*listCldnnDevices)() = nullptr;
  Ref<Accelerator> (*createCldnn)(int32_t index) = nullptr;
};

// Each defined in its back end's own file (gpu/).
void fillOpenCLEntries(BackendEntries& entries);
void fillCudaEntries(BackendEntries& entries);
void fillCldnnEntries(BackendEntries& entries);

// The table in use: the three back ends' entries, filled on first use.
BackendEntries backendEntries();

// Test seam: puts `entries` in place of the whole table and answers the
// table it replaces.
BackendEntries replaceBackendEntries(const BackendEntries& entries);

}  // namespace tessel
