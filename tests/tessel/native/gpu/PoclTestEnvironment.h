// Include once per test executable that runs OpenCL programs on PoCL: its
// kernel cache in the build tree, set before PoCL loads, and LeakSanitizer
// told about the allocations PoCL and LLVM keep to the end of the process.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Visible to the sanitizer runtime: the library's objects are compiled with
// hidden visibility, and this executable with them.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libpocl\nleak:libLLVM-15\n"; }

namespace pocltestenv {

// "<folder of the executable>/opencl-tests": this executable's own files.
inline std::string folder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::current_path() : exe.parent_path()).string() + "/opencl-tests";
}

inline const bool cacheSet = [] {
  const std::string cache = folder() + "/pocl-cache";
  std::filesystem::create_directories(cache);
  ::setenv("POCL_CACHE_DIR", cache.c_str(), 1);
  return true;
}();

}  // namespace pocltestenv
