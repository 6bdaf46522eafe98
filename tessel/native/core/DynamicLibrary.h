// Optional runtime libraries, loaded on first use: nothing is loaded until a
// back end first asks for an entry point, a library is tried at most once,
// and a missing library or entry answers null (the back end that needed it
// reports its own failure).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace tessel {

class DynamicLibrary {
 public:
  using Opener = void* (*)(const char* fileName);

  // Stores the name; loads nothing.  A bare file name is found through the
  // system loader's search, an absolute path taken as it is; a relative
  // path with a folder part never loads.
  explicit DynamicLibrary(std::string fileName, Opener open = nullptr);

  // Tries to load the library, once per object however often (and from
  // however many threads) it is called.
  void load();

  // The address of entry `name`, loading on first use; null when the
  // library or the entry is missing.
  void* getProc(const char* name);

  bool loadAttempted() const { return attempted_.load(std::memory_order_acquire); }
  bool isLoaded() const { return module_.load(std::memory_order_acquire) != nullptr; }
  const std::string& fileName() const { return fileName_; }

 private:
  std::string fileName_;
  Opener open_;
  std::once_flag once_;
  std::atomic<bool> attempted_{false};
  std::atomic<void*> module_{nullptr};
};

// The optional runtimes of the back ends.
enum class Runtime { OpenCL, Cldnn, CudaRuntime, Cublas, Cudnn };

// The process-wide handle of a runtime (made with loading deferred; never
// destroyed, the library is never unloaded).
DynamicLibrary& runtimeLibrary(Runtime r);

// The file name the system loader is asked for.
const char* runtimeFileName(Runtime r);

}  // namespace tessel
