/*
 * Resolves OpenCL entry points by name on first use and caches each address in a process-wide slot
 * table. A lookup reads its slot first; on a miss it takes the lock, settles on the first listed
 * library that loads, and asks that library for the symbol. Installing a table fills the slots
 * directly and raises a flag that keeps lookups away from the libraries until the entries are
 * restored.
 */
#include "tessel/native/gpu/ClEntries.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "tessel/native/core/DynamicLibrary.h"

namespace tessel::ocl {

namespace {

constexpr size_t kEntryCount = static_cast<size_t>(ClEntryIndex::count);

struct ClRuntime {
  std::array<std::atomic<void*>, kEntryCount> slots{};
  std::atomic<bool> faked{false};
  std::mutex lock;  // guards the library choice, not the slots
  std::vector<std::string> fileNames{runtimeFileName(Runtime::OpenCL)};
  // Entries are not removed when the file list changes, so a DynamicLibrary pointer handed out
  // earlier stays valid.
  std::vector<std::unique_ptr<DynamicLibrary>> libraries;  // one per file name, made on first lookup
  DynamicLibrary* chosen = nullptr;
  bool chose = false;

  void forgetSlots() {
    for (auto& s : slots) s.store(nullptr, std::memory_order_release);
  }

  DynamicLibrary* library() {
    std::lock_guard<std::mutex> hold(lock);
    if (!chose) {
      // Set before the attempts, so a search that finds nothing is not repeated: later calls
      // return null until setClRuntimeFiles resets the choice.
      chose = true;
      for (const std::string& name : fileNames) {
        // The default file name shares the core's process-wide handle.
        DynamicLibrary* lib = nullptr;
        if (name == runtimeFileName(Runtime::OpenCL)) {
          lib = &runtimeLibrary(Runtime::OpenCL);
        } else {
          libraries.push_back(std::make_unique<DynamicLibrary>(name));
          lib = libraries.back().get();
        }
        lib->load();
        if (lib->isLoaded()) {
          chosen = lib;
          break;
        }
      }
    }
    return chosen;
  }
};

ClRuntime& runtime() {
  static ClRuntime* const r = new ClRuntime();  // never destroyed: used until exit
  return *r;
}

}  // namespace

void* clEntryAddress(ClEntryIndex index, const char* name) {
  ClRuntime& r = runtime();
  auto& slot = r.slots[static_cast<size_t>(index)];
  void* address = slot.load(std::memory_order_acquire);
  if (address || r.faked.load(std::memory_order_acquire)) return address;
  DynamicLibrary* lib = r.library();
  address = lib ? lib->getProc(name) : nullptr;
  if (address) slot.store(address, std::memory_order_release);  // a second thread writes the same value
  return address;
}

void installClEntries(const ClEntryTable& table) {
  ClRuntime& r = runtime();
  // With the flag up, a null entry in the table is returned as null instead of being looked up in
  // a library.
  r.faked.store(true, std::memory_order_release);
#define TESSEL_CL_INSTALL(name) \
  r.slots[static_cast<size_t>(ClEntryIndex::name)].store(reinterpret_cast<void*>(table.name));
  TESSEL_CL_ENTRIES(TESSEL_CL_INSTALL)
#undef TESSEL_CL_INSTALL
}

void restoreClEntries() {
  ClRuntime& r = runtime();
  r.forgetSlots();
  r.faked.store(false, std::memory_order_release);
}

void setClRuntimeFiles(std::vector<std::string> fileNames) {
  ClRuntime& r = runtime();
  {
    std::lock_guard<std::mutex> hold(r.lock);
    r.fileNames = std::move(fileNames);
    r.chose = false;
    r.chosen = nullptr;
  }
  r.forgetSlots();
}

// Reports an earlier choice without starting one, so it is false until a lookup has reached the
// libraries.
bool clRuntimeLoaded() {
  ClRuntime& r = runtime();
  std::lock_guard<std::mutex> hold(r.lock);
  return r.chosen != nullptr;
}

}  // namespace tessel::ocl
