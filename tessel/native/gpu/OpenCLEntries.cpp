// The OpenCL entries of the back-end table: the listing and descriptions of
// OpenCLListing.h and the context of OpenCLContext.h.
//
// When the first listing's probe faults, the platforms it reported before
// the fault are answered with null ids, and the descriptions it read are
// handed out, in order, to the descriptions asked for those null ids (the
// listing primitive asks for each platform's description right after the
// list); a null id has no devices.
#include <deque>
#include <mutex>

#include "tessel/native/core/BackendEntries.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/gpu/OpenCLListing.h"

namespace tessel {

namespace {

std::mutex gReportedLock;
std::deque<DescriptionPairs> gReported;  // descriptions of the probe's null ids, not yet asked for

std::vector<void*> listPlatforms() {
  std::vector<void*> ids;
  const std::vector<ocl::OpenclPlatformRecord> records = ocl::listOpenclPlatformRecords();
  std::lock_guard<std::mutex> hold(gReportedLock);
  gReported.clear();
  for (const ocl::OpenclPlatformRecord& r : records) {
    ids.push_back(r.id);
    if (!r.id) gReported.push_back(r.description);
  }
  return ids;
}

DescriptionPairs describePlatform(void* platform) {
  if (platform) return ocl::describeOpenclPlatform(static_cast<cl_platform_id>(platform));
  std::lock_guard<std::mutex> hold(gReportedLock);
  if (gReported.empty()) return {};
  DescriptionPairs d = std::move(gReported.front());
  gReported.pop_front();
  return d;
}

std::vector<void*> listDevices(void* platform) {
  std::vector<void*> ids;
  for (cl_device_id d : ocl::listOpenclDevices(static_cast<cl_platform_id>(platform))) ids.push_back(d);
  return ids;
}

OpenclDeviceDescription describeDevice(void* device) {
  OpenclDeviceDescription d;
  d.pairs = ocl::describeOpenclDevice(static_cast<cl_device_id>(device), d.computeUnits);
  return d;
}

Ref<Accelerator> createContext(void* platform, void* device) {
  return ocl::OpenCLContext::create(static_cast<cl_platform_id>(platform), static_cast<cl_device_id>(device));
}

}  // namespace

void fillOpenCLEntries(BackendEntries& entries) {
  entries.listOpenclPlatforms = &listPlatforms;
  entries.describeOpenclPlatform = &describePlatform;
  entries.listOpenclDevices = &listDevices;
  entries.describeOpenclDevice = &describeDevice;
  entries.createOpencl = &createContext;
}

}  // namespace tessel
