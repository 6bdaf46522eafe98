// The OpenCL runtime as a table of entry points.  Nothing of OpenCL is
// linked: every entry point is one slot, filled by name on first use from
// the runtime library (the ICD loader) and kept for the life of the
// process; a missing runtime or entry point leaves its slot null and each
// caller does what its operation says for a missing entry.
//
// Two seams serve tests and the other back ends: a complete table of
// in-process fakes can be installed (then nothing is looked up by name and
// a null slot is a missing entry point), and the runtime's file names can
// be replaced.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 300
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_2_APIS
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#endif
#include <CL/cl.h>
#include <CL/cl_ext.h>

#include <string>
#include <vector>

namespace tessel::ocl {

// Every entry point the back end calls, in one list.
#define TESSEL_CL_ENTRIES(X)            \
  X(clGetPlatformIDs)                   \
  X(clGetPlatformInfo)                  \
  X(clGetDeviceIDs)                     \
  X(clGetDeviceInfo)                    \
  X(clCreateContext)                    \
  X(clReleaseContext)                   \
  X(clCreateCommandQueue)               \
  X(clCreateCommandQueueWithProperties) \
  X(clReleaseCommandQueue)              \
  X(clCreateBuffer)                     \
  X(clReleaseMemObject)                 \
  X(clEnqueueWriteBuffer)               \
  X(clEnqueueReadBuffer)                \
  X(clEnqueueCopyBuffer)                \
  X(clEnqueueFillBuffer)                \
  X(clFlush)                            \
  X(clFinish)                           \
  X(clWaitForEvents)                    \
  X(clGetEventInfo)                     \
  X(clGetEventProfilingInfo)            \
  X(clReleaseEvent)                     \
  X(clCreateProgramWithSource)          \
  X(clCreateProgramWithBinary)          \
  X(clBuildProgram)                     \
  X(clGetProgramInfo)                   \
  X(clGetProgramBuildInfo)              \
  X(clReleaseProgram)                   \
  X(clCreateKernel)                     \
  X(clReleaseKernel)                    \
  X(clSetKernelArg)                     \
  X(clGetKernelWorkGroupInfo)           \
  X(clEnqueueNDRangeKernel)

// A whole table, as tests fill it with fakes (null: missing entry point).
struct ClEntryTable {
#define TESSEL_CL_SLOT(name) decltype(&::name) name = nullptr;
  TESSEL_CL_ENTRIES(TESSEL_CL_SLOT)
#undef TESSEL_CL_SLOT
};

enum class ClEntryIndex : int {
#define TESSEL_CL_INDEX(name) name,
  TESSEL_CL_ENTRIES(TESSEL_CL_INDEX)
#undef TESSEL_CL_INDEX
  count
};

// The slot of one entry point: filled from the runtime on first use (asked
// again only while null), or from the installed table.
void* clEntryAddress(ClEntryIndex index, const char* name);

// The entry points, each answering its function or null:
//   if (auto f = Cl::clFinish()) f(queue);
struct Cl {
#define TESSEL_CL_ACCESSOR(name)                                                             \
  static decltype(&::name) name() {                                                          \
    return reinterpret_cast<decltype(&::name)>(clEntryAddress(ClEntryIndex::name, #name)); \
  }
  TESSEL_CL_ENTRIES(TESSEL_CL_ACCESSOR)
#undef TESSEL_CL_ACCESSOR
};

// ---- seams (tests; the CUDA back end's pairing uses none of them)
// Installs a table of fakes: from now on every slot answers the table's
// entry and nothing is looked up by name.  Call before the back end is
// used, or between tests that own the whole back end.
void installClEntries(const ClEntryTable& table);
// Back to the runtime library (slots refilled by name on next use).
void restoreClEntries();
// The runtime file names tried in order on the next lookup (default
// "libOpenCL.so.1"); forgets the slots filled so far.
void setClRuntimeFiles(std::vector<std::string> fileNames);
// True when the runtime library was loaded (after a lookup).
bool clRuntimeLoaded();

}  // namespace tessel::ocl
