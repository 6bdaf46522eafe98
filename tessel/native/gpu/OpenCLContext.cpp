/*
 * Opens one OpenCL device and settles what the layers may use on it. The constructor makes the
 * context, reads the device description, makes the queue, then derives subgroup mode, half
 * precision and wait mode from the extension words and the device name; later steps read what
 * earlier ones set, so their order matters. create takes a given device, while createForPciDevice
 * searches the platforms for one. Cached programs and kernels belong to the context and go with
 * it, so a layer's kernel handle must not outlive it.
 */
#include "tessel/native/gpu/OpenCLContext.h"

#include <cstdio>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/graph/RunUtilities.h"

namespace tessel::ocl {

uint32_t extendHash(uint32_t h, const std::string& bytes) {
  // The arithmetic wraps modulo 2^32 and depends on byte order. From 0, "ab" gives 97, then 97 *
  // 223 + 98 = 21729; an empty string leaves h as it was.
  for (unsigned char b : bytes) h = h * 223u + b;
  return h;
}

uint32_t descriptionHash(const Description& description) {
  // One running hash goes through the values in turn, so reordering the pairs changes the result.
  uint32_t h = 0;
  for (const auto& pair : description) h = extendHash(h, pair.second);  // values only
  return h;
}

bool queueVerbose() { return verboseProgress(); }

void queueStep(const char* prefix, const char* name) {
  if (!queueVerbose()) return;
  std::printf("%s:%s\n", prefix, name);
  // Flushed at once, so the last step shown is still visible if the queue call after it hangs.
  std::fflush(stdout);
}

namespace {

// The OpenCL implementation may call this from a thread of its own, so it touches no context
// state.
void CL_CALLBACK onContextNotify(const char* text, const void*, size_t, void*) {
  std::printf("############################## onCLInfo -> %s\n", text ? text : "");
}

// The sizes of Intel subgroups the device offers (none when it does not answer).
std::vector<size_t> intelSubgroupSizes(cl_device_id device) {
  size_t sizes[100] = {};
  size_t answered = 0;
  auto info = Cl::clGetDeviceInfo();
  if (!info || info(device, CL_DEVICE_SUB_GROUP_SIZES_INTEL, sizeof sizes, sizes, &answered) != CL_SUCCESS)
    return {};
  // The answer is a length in bytes, eight per size: 24 bytes mean three sizes. The cap keeps the
  // range inside the array.
  return std::vector<size_t>(sizes, sizes + std::min<size_t>(answered / 8, 100));
}

}  // namespace

OpenCLContext::OpenCLContext(cl_platform_id platform, cl_device_id device) : platformId(platform), deviceId(device) {
  // 1. The context.
  auto createContext = Cl::clCreateContext();
  cl_int err = CL_SUCCESS;
  const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform),
                                              0};
  if (createContext) context = createContext(properties, 1, &device, &onContextNotify, this, &err);
  // A missing entry point leaves context null and ends here too, as does a call that reports an
  // error.
  if (!createContext || !context || err != CL_SUCCESS) failConstruction("Could not create OpenCL Context");
  // 2-4. Device facts and the hash of its description.
  auto info = Cl::clGetDeviceInfo();
  cl_ulong local = 0;
  if (info) info(device, CL_DEVICE_LOCAL_MEM_SIZE, sizeof local, &local, nullptr);
  localMemSize = local;
  description = describeOpenclDevice(device, computeUnits);
  // The first pair of the description is taken as the device name, which the Intel and NVIDIA
  // tests below search.
  deviceName = description.empty() ? std::string() : description.front().second;
  deviceHash = descriptionHash(description);
  // 5. Extensions as blank-delimited words.
  std::string extensions;
  for (const auto& pair : description)
    if (pair.first == "extensions") extensions = pair.second;
  // 6. The queue: low throttle where offered, profiling always.
  if (hasExtension(extensions, "cl_khr_throttle_hints")) {
    if (auto withProperties = Cl::clCreateCommandQueueWithProperties()) {
      const cl_queue_properties q[] = {CL_QUEUE_THROTTLE_KHR, CL_QUEUE_THROTTLE_LOW_KHR, CL_QUEUE_PROPERTIES,
                                       CL_QUEUE_PROFILING_ENABLE, 0};
      err = CL_SUCCESS;
      queue = withProperties(context, device, q, &err);
      queueHasProperties = queue && err == CL_SUCCESS;
      // A failed attempt is forgotten, so the plain queue below is tried instead of giving up.
      if (!queueHasProperties) queue = nullptr;
    }
  }
  if (!queue) {
    auto plain = Cl::clCreateCommandQueue();
    err = CL_SUCCESS;
    if (plain) queue = plain(context, device, CL_QUEUE_PROFILING_ENABLE, &err);
    if (!queue || err != CL_SUCCESS) failConstruction("Could not create OpenCL command queue");
  }
  // 7-12. Subgroups and half precision.
  const std::vector<size_t> sizes = intelSubgroupSizes(device);
  hasFp16 = hasExtension(extensions, "cl_khr_fp16");
  if (hasExtension(extensions, "cl_intel_subgroups")) {
    subgroupMode = 1;
    // With Intel subgroups, half precision also needs the short subgroup extension; cl_khr_fp16
    // alone is not enough.
    if (!hasExtension(extensions, "cl_intel_subgroups_short")) hasFp16 = false;
  } else {
    subgroupMode = hasExtension(extensions, "cl_khr_subgroups") ? 2 : 0;
    if (deviceName.find("INTEL") != std::string::npos || deviceName.find("Intel") != std::string::npos)
      unsupportedDevice = true;
  }
  subgroupSize = 8;
  if (subgroupMode != 1) {
    // Mode 2 is detected but not kept (no kernel needs a CL2.0 form).
    subgroupMode = 0;
    if (deviceName.find("GeForce") != std::string::npos || deviceName.find("Nvidia") != std::string::npos) {
      subgroupMode = 3;
      subgroupSize = 16;
    }
  }
  // Size 16 wins wherever it is offered: 8, 16 and 32 give 16, while 8 and 32 stay at 8.
  if (subgroupMode == 1)
    for (size_t s : sizes)
      if (s == 16) subgroupSize = 16;
  // Worked out before the test values are applied, so forcing hasFp16 or subgroupMode there does
  // not change useHalf; it has its own switch.
  useHalf = hasFp16 && subgroupMode != 0;
  // The test mode's forced values.
  const OpenCLTestMode test = openclTestMode();
  // A negative test value keeps what was detected. Test mode also lifts the unsupported mark, so
  // create returns the context.
  if (test.on) {
    unsupportedDevice = false;
    if (test.subgroupMode >= 0) subgroupMode = test.subgroupMode;
    if (test.subgroupSize >= 0) subgroupSize = test.subgroupSize;
    if (test.hasFp16 >= 0) hasFp16 = test.hasFp16 != 0;
    if (test.useHalf >= 0) useHalf = test.useHalf != 0;
  }
  // 13-14. Waiting for reads.
  defaultWaitMode = queueHasProperties || accurateTiming() ? 0 : 5;
  // The default is 5 only for a plain queue without accurate timing, and 0 otherwise.
  waitMode = defaultWaitMode;
  if (waitMode > 2 && !raiseTimer()) waitMode = defaultWaitMode = 0;
}

// Works at any stage of construction, because a handle that was not made yet is still null and is
// skipped.
void OpenCLContext::failConstruction(const char* message) {
  // The destructor does not run for a constructor that throws.
  if (queue)
    if (auto f = Cl::clReleaseCommandQueue()) f(queue);
  if (context)
    if (auto f = Cl::clReleaseContext()) f(context);
  queue = nullptr;
  context = nullptr;
  throwToHost(message);
}

bool OpenCLContext::raiseTimer() {
  // The system timer needs no raising here: sleeps are as fine as asked.
  timerPeriod = 1;
  return true;
}

OpenCLContext::~OpenCLContext() {
  timerPeriod = 0;
  // Kernels go before their programs, and both before the queue and the context they were made in.
  auto releaseKernel = Cl::clReleaseKernel();
  auto releaseProgram = Cl::clReleaseProgram();
  for (auto& [key, entry] : kernelCache) {
    if (entry.second && releaseKernel) releaseKernel(entry.second);
    if (entry.first && releaseProgram) releaseProgram(entry.first);
  }
  kernelCache.clear();
  if (queue)
    if (auto f = Cl::clReleaseCommandQueue()) f(queue);
  if (context)
    if (auto f = Cl::clReleaseContext()) f(context);
}

Ref<OpenCLContext> OpenCLContext::create(cl_platform_id platform, cl_device_id device) {
  Ref<OpenCLContext> made(new OpenCLContext(platform, device));
  // The device is judged only after full construction; returning null drops the sole reference,
  // and the destructor then releases the handles.
  if (made->unsupportedDevice) {
    std::printf("Intel does not support cl_intel_subgroups. Stopping.\n");
    std::fflush(stdout);
    return nullptr;
  }
  return made;
}

Ref<OpenCLContext> OpenCLContext::createForPciDevice(int32_t bus, int32_t slot) {
  auto getIds = Cl::clGetPlatformIDs();
  auto getDevices = Cl::clGetDeviceIDs();
  auto info = Cl::clGetDeviceInfo();
  if (!getIds || !getDevices || !info) return nullptr;
  cl_uint count = 0;
  // Each list is asked for twice, first for its length and then for its entries.
  if (getIds(0, nullptr, &count) != CL_SUCCESS || count == 0) return nullptr;
  std::vector<cl_platform_id> platforms(count, nullptr);
  if (getIds(count, platforms.data(), nullptr) != CL_SUCCESS) return nullptr;
  for (cl_platform_id p : platforms) {
    cl_uint n = 0;
    // A platform without GPUs is passed over rather than ending the search, since another platform
    // may hold the device.
    if (getDevices(p, CL_DEVICE_TYPE_GPU, 0, nullptr, &n) != CL_SUCCESS || n == 0) continue;
    std::vector<cl_device_id> devices(n, nullptr);
    if (getDevices(p, CL_DEVICE_TYPE_GPU, n, devices.data(), nullptr) != CL_SUCCESS) continue;
    for (cl_device_id d : devices) {
      // A query that fails leaves these starting values, and a bus of -1 matches no real bus
      // number.
      cl_int busId = -1, slotId = 1, major = -1;
      info(d, kNvPciBus, 4, &busId, nullptr);
      info(d, kNvPciSlot, 4, &slotId, nullptr);
      info(d, kNvComputeMajor, 4, &major, nullptr);
      if (busId == bus && slotId == slot && static_cast<uint32_t>(major) > 2u)
        return Ref<OpenCLContext>(new OpenCLContext(p, d));
    }
  }
  return nullptr;
}

cl_int OpenCLContext::finishQueue() {
  auto f = Cl::clFinish();
  return f ? f(queue) : CL_SUCCESS;
}

int32_t OpenCLContext::selectIndex(int32_t slot) {
  const int32_t previous = selectedSlot;
  // Only slots 0 to 4 are taken, which keeps getSelectedValue inside sleepSlots; any other value
  // just reads the current slot.
  if (slot >= 0 && slot < 5) selectedSlot = slot;
  return previous;
}

int32_t OpenCLContext::getSelectedValue() { return sleepSlots[selectedSlot]; }

void OpenCLContext::noteChannelCount(int32_t channels) {
  // Convolutions compare hasFp16 with the value they were built for, so clearing it makes them
  // rebuild on their next run.
  if (channels > 16) hasFp16 = false;
}

void OpenCLContext::setWaitMode(int32_t mode) {
  if (mode == -1) mode = defaultWaitMode;
  if (mode == 2) mode = 0;
  waitMode = mode;
  // Modes above 2 sleep and need the timer. It may not be raised yet when the default was 0, so it
  // is raised on first use.
  if (waitMode > 2 && timerPeriod == 0 && !raiseTimer()) {
    waitMode = 0;
    if (defaultWaitMode > 2) defaultWaitMode = 0;
  }
}

}  // namespace tessel::ocl
