// The entry-point slots of the CUDA back end and the default resolver over
// the installed libraries.
#include <array>
#include <atomic>

#include "tessel/native/core/DynamicLibrary.h"
#include "tessel/native/gpu/CudaApi.h"

namespace tessel::cuda {

namespace {

struct EntryInfo {
  Library library;
  const char* name;
};

// Built from the same list as Entry, so row i describes the entry with id i; the assertion below
// catches a differing length.
constexpr EntryInfo kEntries[] = {
#define TESSEL_CUDA_ENTRY_INFO(lib, ret, name, params, args) {Library::lib, #name},
    TESSEL_CUDA_ENTRIES(TESSEL_CUDA_ENTRY_INFO)
#undef TESSEL_CUDA_ENTRY_INFO
};
constexpr size_t kEntryCount = static_cast<size_t>(Entry::Count);
static_assert(std::size(kEntries) == kEntryCount);

// Null means not found yet. The elements are atomic because several threads may make the first
// call together; each then looks the name up and stores what it found.
std::array<std::atomic<void*>, kEntryCount> slots{};
std::atomic<EntryResolver> installedResolver{nullptr};

// The closing null ends the walk for readers of libraryFileNames. loadedLibrary takes the names
// from index 1 on, one by one, so a name added here needs a matching fallback there.
constexpr const char* kRuntimeNames[] = {"libcudart.so.11.0", "libcudart.so.12", "libcudart.so.13", nullptr};
constexpr const char* kCudnnNames[] = {"libcudnn.so.8", "libcudnn.so.9", nullptr};
constexpr const char* kCublasNames[] = {"libcublas.so.11", "libcublas.so.12", "libcublas.so.13", nullptr};

// The first file of the library's list that loads (each tried once per
// process); the first name is the process-wide handle of the core.
DynamicLibrary* loadedLibrary(Library library) {
  // Rows follow the order of Library, as does kCore below. The objects are never deleted, because
  // the slots keep addresses from these libraries until the process ends.
  static DynamicLibrary* const fallbacks[][2] = {
      {new DynamicLibrary(kRuntimeNames[1]), new DynamicLibrary(kRuntimeNames[2])},
      {new DynamicLibrary(kCudnnNames[1]), nullptr},
      {new DynamicLibrary(kCublasNames[1]), new DynamicLibrary(kCublasNames[2])},
  };
  static constexpr tessel::Runtime kCore[] = {tessel::Runtime::CudaRuntime, tessel::Runtime::Cudnn,
                                              tessel::Runtime::Cublas};
  const int index = static_cast<int>(library);
  DynamicLibrary& first = runtimeLibrary(kCore[index]);
  first.load();
  if (first.isLoaded()) return &first;
  for (DynamicLibrary* other : fallbacks[index]) {
    // cuDNN has a single fallback, so its second place is null.
    if (!other) continue;
    other->load();
    if (other->isLoaded()) return other;
  }
  return nullptr;
}

void* installedLibraries(Library library, const char* name) {
  DynamicLibrary* loaded = loadedLibrary(library);
  return loaded ? loaded->getProc(name) : nullptr;
}

}  // namespace

const char* const* libraryFileNames(Library library) {
  switch (library) {
    case Library::Runtime: return kRuntimeNames;
    case Library::Cudnn: return kCudnnNames;
    case Library::Cublas: return kCublasNames;
  }
  return kRuntimeNames;
}

void setEntryResolver(EntryResolver resolver) {
  // The resolver is replaced before the slots are emptied; the other way round, a lookup in
  // between could refill a slot from the old source.
  installedResolver.store(resolver, std::memory_order_release);
  for (auto& slot : slots) slot.store(nullptr, std::memory_order_release);
}

void* entryAddress(Entry entry) {
  const size_t index = static_cast<size_t>(entry);
  void* address = slots[index].load(std::memory_order_acquire);
  if (address) return address;
  EntryResolver resolver = installedResolver.load(std::memory_order_acquire);
  const EntryInfo& info = kEntries[index];
  address = resolver ? resolver(info.library, info.name) : installedLibraries(info.library, info.name);
  // A failed lookup is not remembered, so a missing entry goes through the resolver again on its
  // next call.
  if (address) slots[index].store(address, std::memory_order_release);
  return address;
}

const char* entryName(Entry entry) { return kEntries[static_cast<size_t>(entry)].name; }

}  // namespace tessel::cuda
