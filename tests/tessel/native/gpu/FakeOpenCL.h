// An in-process OpenCL runtime for the tests: scripted platforms and
// devices, result codes, event statuses and build logs, installed as the
// back end's entry table.  Handles are small numbers cast to the OpenCL
// types.  One script per process (the fake functions cannot capture).
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tessel/native/gpu/ClEntries.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/gpu/OpenCLListing.h"

namespace ocltest {

// Stands in for an OpenCL runtime: each entry function answers from the single FakeScript behind
// fakeScript(), and many of them count their calls there. The script is read at the time of the
// call, so a test can change an answer between two calls. Platform and device handles encode
// positions in the script's lists, while a buffer handle is a pointer to a real host block. The
// table function gathers the entries, and the FakeOpenCLTest fixture resets the script, installs
// the table before a test and restores the earlier entries afterwards. The script is shared
// without locking.
struct FakeDevice {
  std::string name = "Fake GPU", version = "OpenCL 1.2", driver = "1.0", clc = "OpenCL C 1.2", extensions;
  cl_device_type type = CL_DEVICE_TYPE_GPU;
  bool answersNv = false;  // the NVIDIA attributes
  cl_int nvMajor = -1, pciBus = -1, pciSlot = 1;
  cl_uint computeUnits = 4;
};

// A device's position in `devices` is part of its handle, so changing the list changes what
// handles already given out refer to. The handle scheme leaves room for 64 devices on a platform.
struct FakePlatform {
  std::string name = "Fake Platform", vendor = "Fake Vendor", version = "OpenCL 1.2", profile = "FULL_PROFILE",
              extensions;
  std::vector<FakeDevice> devices;
  int faultAfterKeys = -1;  // raise SIGSEGV in clGetPlatformInfo after this many keys
};

// The defaults describe a runtime in which calls succeed and events are complete, but which has no
// platforms; a test changes only what it needs.
struct FakeScript {
  std::vector<FakePlatform> platforms;
  cl_int finishResult = CL_SUCCESS, writeResult = CL_SUCCESS, readResult = CL_SUCCESS, flushResult = CL_SUCCESS;
  cl_int eventStatus = CL_COMPLETE;
  cl_int buildResult = CL_SUCCESS;
  std::string buildLog;
  cl_int bufferResult = CL_SUCCESS;
  cl_int launchResult = CL_SUCCESS;
  int argFailFrom = -1, argCalls = 0;  // clSetKernelArg fails from call argFailFrom on
  // Non-blocking writes read their source only at the next clFinish, as a
  // device may (its memory must stay put until then).
  bool deferWrites = false;
  // Both pointers are borrowed. The buffer and the source memory have to stay alive until the next
  // clFinish, which does the copy.
  struct PendingWrite {
    std::vector<unsigned char>* buffer;
    size_t offset, size;
    const void* src;
  };
  std::vector<PendingWrite> pendingWrites;
  // Counters.
  int keysAnswered = 0, writes = 0, reads = 0, flushes = 0, waits = 0, statusQueries = 0, finishes = 0,
      releasedEvents = 0, builds = 0, launches = 0;
};

// A static inside an inline function is one object for the whole program, so every source file
// that includes this header sees the same script.
inline FakeScript& fakeScript() {
  static FakeScript script;
  return script;
}

namespace fakecl {

// The base keeps the handle of platform 0 from being null, and the different bases keep the kinds
// of handle apart.
inline cl_platform_id platformHandle(size_t i) { return reinterpret_cast<cl_platform_id>(uintptr_t{0x1000} + i); }
inline cl_device_id deviceHandle(size_t p, size_t d) {
  // Each platform takes 64 consecutive values: device 3 of platform 1 is 0x2000 + 64 + 3 = 0x2043.
  return reinterpret_cast<cl_device_id>(uintptr_t{0x2000} + p * 64 + d);
}
inline FakeDevice* deviceOf(cl_device_id id) {
  // This undoes deviceHandle. A handle below the base, null included, wraps to a huge unsigned
  // number and fails the platform bound, so it gives null rather than a wild pointer.
  const uintptr_t v = reinterpret_cast<uintptr_t>(id) - 0x2000;
  auto& ps = fakeScript().platforms;
  if (v / 64 >= ps.size() || v % 64 >= ps[v / 64].devices.size()) return nullptr;
  return &ps[v / 64].devices[v % 64];
}

// The reported size counts the terminating zero, and a call with a null `out` only asks for that
// size. A buffer that is too small receives the beginning of the text without a terminator, and
// the call still succeeds.
inline cl_int text(const std::string& value, size_t size, void* out, size_t* sizeOut) {
  if (sizeOut) *sizeOut = value.size() + 1;
  if (out) std::memcpy(out, value.c_str(), std::min(size, value.size() + 1));
  return CL_SUCCESS;
}

inline cl_int CL_API_CALL getPlatformIDs(cl_uint n, cl_platform_id* ids, cl_uint* count) {
  const auto& ps = fakeScript().platforms;
  // The count is the full number of platforms even when `n` is smaller, so one function serves
  // both the counting call and the fetching call.
  if (count) *count = static_cast<cl_uint>(ps.size());
  for (cl_uint i = 0; ids && i < n && i < ps.size(); ++i) ids[i] = platformHandle(i);
  return CL_SUCCESS;
}

inline cl_int CL_API_CALL getPlatformInfo(cl_platform_id id, cl_platform_info what, size_t size, void* out,
                                          size_t* sizeOut) {
  const size_t i = reinterpret_cast<uintptr_t>(id) - 0x1000;
  // A handle outside the script makes at() throw, whereas an unknown device handle is answered
  // with an error code.
  FakePlatform& p = fakeScript().platforms.at(i);
  // Only calls that fetch a value count, not those that ask for a size. The check comes before the
  // increment: with faultAfterKeys at 2, two fetches are answered and the third raises the signal.
  // The counter is shared by all platforms.
  if (out && p.faultAfterKeys >= 0 && fakeScript().keysAnswered >= p.faultAfterKeys) ::raise(SIGSEGV);
  if (out) ++fakeScript().keysAnswered;
  switch (what) {
    case CL_PLATFORM_NAME: return text(p.name, size, out, sizeOut);
    case CL_PLATFORM_VENDOR: return text(p.vendor, size, out, sizeOut);
    case CL_PLATFORM_VERSION: return text(p.version, size, out, sizeOut);
    case CL_PLATFORM_PROFILE: return text(p.profile, size, out, sizeOut);
    case CL_PLATFORM_EXTENSIONS: return text(p.extensions, size, out, sizeOut);
    default: return CL_INVALID_VALUE;
  }
}

inline cl_int CL_API_CALL getDeviceIDs(cl_platform_id id, cl_device_type type, cl_uint n, cl_device_id* ids,
                                       cl_uint* count) {
  const size_t i = reinterpret_cast<uintptr_t>(id) - 0x1000;
  const FakePlatform& p = fakeScript().platforms.at(i);
  // Matches are gathered first because the caller's index runs over matching devices only, while
  // each handle keeps the device's position in the full list.
  std::vector<cl_device_id> found;
  for (size_t d = 0; d < p.devices.size(); ++d)
    if (type == CL_DEVICE_TYPE_ALL || (p.devices[d].type & type)) found.push_back(deviceHandle(i, d));
  // When nothing matches, the result is an error and `count` is left as it was, so a caller has to
  // look at the result code first.
  if (found.empty()) return CL_DEVICE_NOT_FOUND;
  if (count) *count = static_cast<cl_uint>(found.size());
  for (cl_uint k = 0; ids && k < n && k < found.size(); ++k) ids[k] = found[k];
  return CL_SUCCESS;
}

template <class T>
cl_int value(T v, size_t size, void* out, size_t* sizeOut) {
  // The size reported is that of the argument's type, so callers must pass the exact OpenCL type,
  // as with cl_ulong for the local memory size. A buffer that is too small is left untouched
  // although the call succeeds.
  if (sizeOut) *sizeOut = sizeof v;
  if (out && size >= sizeof v) std::memcpy(out, &v, sizeof v);
  return CL_SUCCESS;
}

inline cl_int CL_API_CALL getDeviceInfo(cl_device_id id, cl_device_info what, size_t size, void* out,
                                        size_t* sizeOut) {
  FakeDevice* d = deviceOf(id);
  if (!d) return CL_INVALID_DEVICE;
  switch (what) {
    case CL_DEVICE_NAME: return text(d->name, size, out, sizeOut);
    case CL_DEVICE_VERSION: return text(d->version, size, out, sizeOut);
    case CL_DRIVER_VERSION: return text(d->driver, size, out, sizeOut);
    case CL_DEVICE_OPENCL_C_VERSION: return text(d->clc, size, out, sizeOut);
    case CL_DEVICE_EXTENSIONS: return text(d->extensions, size, out, sizeOut);
    case CL_DEVICE_TYPE: return value(d->type, size, out, sizeOut);
    case CL_DEVICE_MAX_COMPUTE_UNITS: return value(d->computeUnits, size, out, sizeOut);
    case CL_DEVICE_LOCAL_MEM_SIZE: return value(cl_ulong{32768}, size, out, sizeOut);
    // These three keys are answered only when the device's answersNv is set; otherwise they fail
    // exactly as an unknown key does.
    case 0x4000: return d->answersNv ? value(d->nvMajor, size, out, sizeOut) : CL_INVALID_VALUE;
    case 0x4008: return d->answersNv ? value(d->pciBus, size, out, sizeOut) : CL_INVALID_VALUE;
    case 0x4009: return d->answersNv ? value(d->pciSlot, size, out, sizeOut) : CL_INVALID_VALUE;
    default: return CL_INVALID_VALUE;
  }
}

inline cl_context CL_API_CALL createContext(const cl_context_properties*, cl_uint, const cl_device_id*,
                                            void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*,
                                            cl_int* err) {
  if (err) *err = CL_SUCCESS;
  return reinterpret_cast<cl_context>(uintptr_t{0x3000});
}
inline cl_int CL_API_CALL releaseContext(cl_context) { return CL_SUCCESS; }
inline cl_command_queue CL_API_CALL createQueue(cl_context, cl_device_id, cl_command_queue_properties, cl_int* err) {
  if (err) *err = CL_SUCCESS;
  return reinterpret_cast<cl_command_queue>(uintptr_t{0x4000});
}
inline cl_command_queue CL_API_CALL createQueueWithProperties(cl_context, cl_device_id, const cl_queue_properties*,
                                                              cl_int* err) {
  if (err) *err = CL_SUCCESS;
  // This differs from the handle createQueue returns, so the two ways of making a queue can be
  // told apart.
  return reinterpret_cast<cl_command_queue>(uintptr_t{0x4001});
}
inline cl_int CL_API_CALL releaseQueue(cl_command_queue) { return CL_SUCCESS; }

// Buffers are real host blocks, so transfers move bytes.
inline cl_mem CL_API_CALL createBuffer(cl_context, cl_mem_flags, size_t size, void*, cl_int* err) {
  // A size of zero takes precedence over the scripted result and reports CL_INVALID_BUFFER_SIZE.
  // On either failure the handle is null and nothing is allocated.
  if (err) *err = fakeScript().bufferResult;
  if (size == 0 || fakeScript().bufferResult != CL_SUCCESS) {
    if (err && size == 0) *err = CL_INVALID_BUFFER_SIZE;
    return nullptr;
  }
  // The handle is the address of a heap vector whose bytes start at zero. It is owned by whoever
  // holds the handle and is freed in releaseMem.
  return reinterpret_cast<cl_mem>(new std::vector<unsigned char>(size));
}
inline cl_int CL_API_CALL releaseMem(cl_mem m) {
  delete reinterpret_cast<std::vector<unsigned char>*>(m);
  return CL_SUCCESS;
}
inline cl_int CL_API_CALL writeBuffer(cl_command_queue, cl_mem m, cl_bool blocking, size_t offset, size_t size,
                                      const void* src, cl_uint, const cl_event*, cl_event*) {
  // Counted before the scripted result is looked at, so failed writes are included; reads,
  // flushes, builds and launches are counted the same way.
  ++fakeScript().writes;
  if (fakeScript().writeResult != CL_SUCCESS) return fakeScript().writeResult;
  auto* buffer = reinterpret_cast<std::vector<unsigned char>*>(m);
  // The source pointer is kept, not a copy of its bytes. If the caller changes that memory before
  // clFinish, the changed bytes land in the buffer, which lets a test notice it.
  if (fakeScript().deferWrites && !blocking)
    fakeScript().pendingWrites.push_back({buffer, offset, size, src});
  else
    std::memcpy(buffer->data() + offset, src, size);
  return CL_SUCCESS;
}
inline cl_int CL_API_CALL readBuffer(cl_command_queue, cl_mem m, cl_bool, size_t offset, size_t size, void* dst,
                                     cl_uint, const cl_event*, cl_event* event) {
  ++fakeScript().reads;
  if (fakeScript().readResult != CL_SUCCESS) return fakeScript().readResult;
  // The copy is made at once, whatever the blocking flag says. It does not apply deferred writes,
  // so a read ahead of clFinish sees the buffer's earlier contents.
  std::memcpy(dst, reinterpret_cast<std::vector<unsigned char>*>(m)->data() + offset, size);
  if (event) *event = reinterpret_cast<cl_event>(uintptr_t{0x5000});
  return CL_SUCCESS;
}
inline cl_int CL_API_CALL flush(cl_command_queue) {
  ++fakeScript().flushes;
  return fakeScript().flushResult;
}
inline cl_int CL_API_CALL finish(cl_command_queue) {
  ++fakeScript().finishes;
  // The deferred writes land in the order they were made, and they do so even when the scripted
  // result is a failure. Clearing the list keeps a later clFinish from reading their sources
  // again.
  for (const auto& w : fakeScript().pendingWrites) std::memcpy(w.buffer->data() + w.offset, w.src, w.size);
  fakeScript().pendingWrites.clear();
  return fakeScript().finishResult;
}
// Waiting neither carries out deferred writes nor changes the scripted event status.
inline cl_int CL_API_CALL waitForEvents(cl_uint, const cl_event*) {
  ++fakeScript().waits;
  return CL_SUCCESS;
}
inline cl_int CL_API_CALL getEventInfo(cl_event, cl_event_info, size_t size, void* out, size_t*) {
  ++fakeScript().statusQueries;
  // The same status is given for every event and every query key; a test moves an event along by
  // changing eventStatus.
  return value(fakeScript().eventStatus, size, out, nullptr);
}
inline cl_int CL_API_CALL releaseEvent(cl_event) {
  ++fakeScript().releasedEvents;
  return CL_SUCCESS;
}
// The source text is ignored. Whether a program compiles is decided by buildResult, and what the
// compiler said by buildLog.
inline cl_program CL_API_CALL createProgramWithSource(cl_context, cl_uint, const char**, const size_t*, cl_int* err) {
  if (err) *err = CL_SUCCESS;
  return reinterpret_cast<cl_program>(uintptr_t{0x6000});
}
inline cl_int CL_API_CALL buildProgram(cl_program, cl_uint, const cl_device_id*, const char*,
                                       void(CL_CALLBACK*)(cl_program, void*), void*) {
  ++fakeScript().builds;
  return fakeScript().buildResult;
}
inline cl_int CL_API_CALL getProgramBuildInfo(cl_program, cl_device_id, cl_program_build_info, size_t size, void* out,
                                              size_t* sizeOut) {
  const std::string& log = fakeScript().buildLog;
  // Unlike the texts above, the log is reported and copied without a terminating zero, so an empty
  // log has size 0.
  if (sizeOut) *sizeOut = log.size();
  if (out) std::memcpy(out, log.data(), std::min(size, log.size()));
  return CL_SUCCESS;
}
inline cl_int CL_API_CALL releaseProgram(cl_program) { return CL_SUCCESS; }
inline cl_kernel CL_API_CALL createKernel(cl_program, const char*, cl_int* err) {
  if (err) *err = CL_SUCCESS;
  return reinterpret_cast<cl_kernel>(uintptr_t{0x7000});
}
inline cl_int CL_API_CALL releaseKernel(cl_kernel) { return CL_SUCCESS; }
inline cl_int CL_API_CALL setKernelArg(cl_kernel, cl_uint, size_t, const void*) {
  FakeScript& s = fakeScript();
  // With argFailFrom at 2, the first two calls succeed and the third and later ones fail. The &&
  // stops early while argFailFrom is negative, so argCalls advances only once failures have been
  // asked for.
  return s.argFailFrom >= 0 && s.argCalls++ >= s.argFailFrom ? CL_INVALID_ARG_VALUE : CL_SUCCESS;
}
inline cl_int CL_API_CALL enqueueKernel(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*,
                                        const size_t*, cl_uint, const cl_event*, cl_event* event) {
  ++fakeScript().launches;
  if (fakeScript().launchResult != CL_SUCCESS) return fakeScript().launchResult;
  // Read events carry a different number, so a launch event can be told from them.
  if (event) *event = reinterpret_cast<cl_event>(uintptr_t{0x5001});
  return CL_SUCCESS;
}
inline cl_int CL_API_CALL profilingInfo(cl_event, cl_profiling_info what, size_t size, void* out, size_t*) {
  // The start is 1000 and any other key answers 4000, so a launch appears to take 3000 nanoseconds
  // from start to end.
  return value(cl_ulong{what == CL_PROFILING_COMMAND_START ? 1000u : 4000u}, size, out, nullptr);
}

// A table of every fake (tests null the slots they want missing).
inline tessel::ocl::ClEntryTable table() {
  // The table is returned by value, so a test can alter its own copy before passing it to install
  // without affecting later tests.
  tessel::ocl::ClEntryTable t;
  t.clGetPlatformIDs = &getPlatformIDs;
  t.clGetPlatformInfo = &getPlatformInfo;
  t.clGetDeviceIDs = &getDeviceIDs;
  t.clGetDeviceInfo = &getDeviceInfo;
  t.clCreateContext = &createContext;
  t.clReleaseContext = &releaseContext;
  t.clCreateCommandQueue = &createQueue;
  t.clCreateCommandQueueWithProperties = &createQueueWithProperties;
  t.clReleaseCommandQueue = &releaseQueue;
  t.clCreateBuffer = &createBuffer;
  t.clReleaseMemObject = &releaseMem;
  t.clEnqueueWriteBuffer = &writeBuffer;
  t.clEnqueueReadBuffer = &readBuffer;
  t.clFlush = &flush;
  t.clFinish = &finish;
  t.clWaitForEvents = &waitForEvents;
  t.clGetEventInfo = &getEventInfo;
  t.clReleaseEvent = &releaseEvent;
  t.clCreateProgramWithSource = &createProgramWithSource;
  t.clBuildProgram = &buildProgram;
  t.clGetProgramBuildInfo = &getProgramBuildInfo;
  t.clReleaseProgram = &releaseProgram;
  t.clCreateKernel = &createKernel;
  t.clReleaseKernel = &releaseKernel;
  t.clSetKernelArg = &setKernelArg;
  t.clEnqueueNDRangeKernel = &enqueueKernel;
  t.clGetEventProfilingInfo = &profilingInfo;
  return t;
}

}  // namespace fakecl

// Installs the fakes (with `edit` applied to the table) for one test and
// puts the real runtime back after it; the probe runs again on each side.
class FakeOpenCLTest : public ::testing::Test {
 protected:
  void install(const tessel::ocl::ClEntryTable& t = fakecl::table()) {
    // The entries go in before the probe is reset, so that the next probe runs against the new
    // table rather than the one it replaces.
    tessel::ocl::installClEntries(t);
    tessel::ocl::resetProbeForTests();
  }
  void SetUp() override {
    // The script outlives each test, so results, counters and pending writes from the previous one
    // have to be cleared here.
    fakeScript() = FakeScript();
    // The mode is saved before it is overwritten, so TearDown can hand back the one that was in
    // force.
    savedMode_ = tessel::ocl::openclTestMode();
    tessel::ocl::setOpenCLTestMode({});
    install();
  }
  // A context on the fake runtime's only device, `device`.
  static tessel::Ref<tessel::ocl::OpenCLContext> fakeContext(const FakeDevice& device = FakeDevice()) {
    FakePlatform p;
    p.devices = {device};
    // This replaces all scripted platforms, which is why both handles below use position 0. The
    // device is copied, so later changes have to be made in the script, not in the argument.
    fakeScript().platforms = {p};
    return tessel::ocl::OpenCLContext::create(fakecl::platformHandle(0), fakecl::deviceHandle(0, 0));
  }
  void TearDown() override {
    // Same order as in install: entries first, then the probe, so nothing learned from the fakes
    // carries over to the next user of the runtime.
    tessel::ocl::restoreClEntries();
    tessel::ocl::resetProbeForTests();
    tessel::ocl::setOpenCLTestMode(savedMode_);
  }
  tessel::ocl::OpenCLTestMode savedMode_;
};

}  // namespace ocltest
