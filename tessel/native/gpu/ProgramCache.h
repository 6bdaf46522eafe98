// Kernels of an OpenCL context: built once per key and kept in the
// context's kernelCache, and with a cache folder (setCacheDir) stored as
// one program binary file per key, loaded by later processes instead of
// compiling the source again.
//
// The key: the context's deviceHash extended (h = h * 223 + byte) over the
// source, the kernel name and the final options.  The file
// "<folder>/tqx_%08x.ocl" is the device binary alone; beside it
// "<file>.check" records what it was built from (magic, key, deviceHash,
// binary length, checksum, a second hash of the request).  A binary
// reaches the driver only when its record matches: a file that is not
// this user's own (another owner, writable by others), whose record is
// missing or differs, that the driver refuses or that does not build is
// said in one line, rebuilt from source and replaced.  Both files are
// written to a private temporary name (mode 0600) and renamed into place.
#pragma once

#include <cstdint>
#include <string>

#include "tessel/native/gpu/ClEntries.h"

namespace tessel::ocl {

class OpenCLContext;

// The kernel `kernelName` of `source` built with `options` + " -D " +
// `defineName`.  The kernel belongs to the context's cache: callers never
// release it, and set all its arguments before each launch.  Fails
// "clCreateProgramWithSource - error", "clBuildProgram - error\n" + the
// build log (cut to 800 bytes + "..."), "clCreateKernel - error".
cl_kernel makeKernel(OpenCLContext& context, const char* defineName, const char* source, const char* kernelName,
                     std::string options);

// The options as built and the key of a request.
std::string finalBuildOptions(const OpenCLContext& context, const char* defineName, const std::string& options);
uint32_t programKey(const OpenCLContext& context, const char* source, const char* kernelName,
                    const std::string& finalOptions);
// "<folder>/tqx_%08x.ocl" ("" without a folder).
std::string programCachePath(uint32_t key);

// What the requests did so far in this process (tests, benchmarks).
struct ProgramCacheCounters {
  int64_t sourceBuilds = 0;    // programs compiled from source
  int64_t binaryLoads = 0;     // programs built from a cache file
  int64_t binaryRejects = 0;   // cache files refused (header, driver or build)
  int64_t filesWritten = 0;    // cache files stored
  int64_t fileReads = 0;       // cache files opened for reading
};
ProgramCacheCounters programCacheCounters();
void resetProgramCacheCounters();

// The check record's magic and checksum.
constexpr char kProgramFileMagic[8] = {'T', 'Q', 'X', 'O', 'C', 'L', 'B', '1'};
uint32_t programChecksum(const unsigned char* bytes, size_t n);

}  // namespace tessel::ocl
