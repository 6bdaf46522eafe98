// Listing OpenCL platforms and devices and describing them, for the
// primitive that hands them to the program and for context creation.
//
// Driver faults: the first listing of the process runs in a forked child
// (the probe) that reports every value through a pipe as it reads it.  A
// child that dies by a signal or outlives the time limit marks OpenCL as
// avoided for the life of the process; that listing answers what the child
// reported before the fault (platform ids null, no devices) and no
// platform is queried in-process again.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tessel/native/gpu/ClEntries.h"

namespace tessel::ocl {

// Ordered (key, value) texts.
using Description = std::vector<std::pair<std::string, std::string>>;

// Platform keys: "name", "vendor", "version", "profile", "extensions".
// Device keys: "name", "version", "driverVersion", "deviceOpenCLCVersion",
// "extensions", "type".
const std::vector<std::string>& platformKeys();
const std::vector<std::string>& deviceKeys();

std::vector<cl_platform_id> listOpenclPlatforms(bool verbose);
// Empty for a null id.
Description describeOpenclPlatform(cl_platform_id platform);
// GPU devices only (every type in test mode); devices of compute
// capability 1 or 2 are dropped on platforms with the NVIDIA attribute
// query.  No Direct3D adapter form on this system.
std::vector<cl_device_id> listOpenclDevices(cl_platform_id platform);
Description describeOpenclDevice(cl_device_id device, int32_t& computeUnits);

// What the listing primitive builds its records from.
struct OpenclDeviceRecord {
  cl_device_id id = nullptr;
  Description description;
  int32_t computeUnits = 0;
};
struct OpenclPlatformRecord {
  cl_platform_id id = nullptr;  // null when read by a probe that faulted
  Description description;
  std::vector<OpenclDeviceRecord> devices;
};
// Platforms in the driver's order, each with its description and devices.
std::vector<OpenclPlatformRecord> gatherOpenclPlatforms();
// The platforms in the driver's order, ids only; when this listing's probe
// faulted, the platforms it reported before the fault (null ids, the
// descriptions as far as they were read).  Empty while OpenCL is avoided.
std::vector<OpenclPlatformRecord> listOpenclPlatformRecords();

// Set after a driver fault during a platform query; never cleared (but by
// the test seam below).
bool avoidOpenCL();

// True when `text` (the extensions) holds `name` as a blank-delimited word.
bool hasExtension(const std::string& extensions, const char* name);
// " cl_nv_device_attribute_query " in the platform's extensions.
bool platformHasNvAttributeQuery(cl_platform_id platform);

// The verbose switch of the listing ("opencl:%s\n" per step).
void setListingVerbose(bool on);

// ---- test mode (a test primitive and C++ only; the program binds none)
// Lists every device type, never refuses a device for its name, and
// forces the context's subgroup mode and size and its half-precision
// flags (a negative value leaves that one as the device says).
struct OpenCLTestMode {
  bool on = false;
  int32_t subgroupMode = -1;
  int32_t subgroupSize = -1;
  int32_t hasFp16 = -1;
  int32_t useHalf = -1;
};
void setOpenCLTestMode(const OpenCLTestMode& mode);
OpenCLTestMode openclTestMode();

// ---- probe seams (tests)
// The child's time limit (10 s by default).
void setProbeTimeLimitMs(int32_t milliseconds);
// Forgets the probe and the avoided flag, so the next listing probes again.
void resetProbeForTests();
// Whether the probe has run in this process.
bool probeHasRun();

}  // namespace tessel::ocl
