/*
 * Keeps one block of tensor bytes in step between a CPU copy and an accelerator copy. A request
 * for either side fetches from the other when that one is newer, then updates the current flags
 * and layout tags that steer the next transfer. CPU bytes are allocated on first use or come from
 * a named shared mapping, so mapping has to happen before anything else creates them. Mapped views
 * are kept in a process-wide table under a mutex, where the destructor finds them by address. The
 * block's own flags and pointers change without a lock, so calls on one block must not overlap.
 */
#include "tessel/native/core/TensorData.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/native/Memory.h"
#include "platform/native/SharedMemory.h"
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {

namespace {

// Every mapped view of this process, by address.  Never destroyed, so a
// block that dies during process exit still finds its entry.
struct MappingTable {
  std::mutex lock;
  std::map<void*, platform::SharedView> views;
};
MappingTable& mappingTable() {
  static auto* table = new MappingTable();
  return *table;
}

// The number of the next new mapping name.
std::atomic<uint32_t> gNextMappingNumber{0};

// The destructor knows only the address, so the whole view is kept here for closing; a mapped
// block without an entry would end the process there.
void addMapping(const platform::SharedView& view) {
  auto& t = mappingTable();
  std::lock_guard<std::mutex> hold(t.lock);
  t.views[view.address] = view;
}

}  // namespace

void setNextMappingNumber(uint32_t number) { gNextMappingNumber.store(number, std::memory_order_relaxed); }

// A three-axis image with one channel has the same byte order in both layouts, so {4, 5, 1} is
// copied plainly while {4, 5, 3} is converted.
bool transferIsConverted(uint8_t from, uint8_t to, const Tensor* owner) {
  if (from == to || !owner || owner->dims() < 3) return false;
  return owner->shape()[2] > 1;
}

int64_t largestBlockBytes() {
  // The system is asked once, on the first call; the cap also keeps the cast to a signed value in
  // range.
  static const int64_t largest = [] {
    constexpr uint64_t unknown = uint64_t{1} << 48;
    const uint64_t machine = platform::machineMemoryBytes();
    return static_cast<int64_t>(machine == 0 || machine > unknown ? unknown : machine);
  }();
  return largest;
}

TensorData::TensorData(int64_t byteSize) : RefCountBase(RefTensorData), byteSize_(byteSize) {
  if (byteSize < 0 || byteSize > largestBlockBytes()) throw std::logic_error("Error creating tensor - bad size");
}

TensorData::~TensorData() {
  if (buffer_) {
    accelerator_->free(buffer_);
    buffer_ = 0;
  }
  accelerator_ = nullptr;
  if (!cpu_) return;
  if (mapped_) {
    auto& t = mappingTable();
    platform::SharedView view;
    {
      std::lock_guard<std::mutex> hold(t.lock);
      auto it = t.views.find(cpu_);
      if (it == t.views.end()) throwToHost("Could not unmap memory");  // ends the process
      view = it->second;
      // The entry goes before the view is closed: once unmapped, the address may be given to
      // another thread's mapping, and a late erase would remove that new entry.
      t.views.erase(it);
    }
    platform::closeSharedView(view);
  } else {
    freeCpuAligned(cpu_);  // a damaged guard ends the process
  }
}

size_t TensorData::transferBytes(const Tensor* owner) const {
  // An owner of 100 bytes on a 256-byte block moves 100 bytes; without an owner all 256 move.
  const int64_t n = owner ? std::min(owner->byteSize(), byteSize_) : byteSize_;
  return static_cast<size_t>(n);
}

// Brings the accelerator copy into the CPU bytes in `layout`.
void TensorData::downloadInto(uint8_t layout, const Tensor* owner) {
  const size_t bytes = transferBytes(owner);
  if (transferIsConverted(acceleratorLayout_, layout, owner))
    accelerator_->downloadConverted(cpu_, buffer_, bytes, layout, owner);
  else
    accelerator_->download(cpu_, buffer_, bytes);
}

void* TensorData::getCpu(bool needContents, bool invalidateAccelerator, uint8_t layout, const Tensor* owner) {
  if (!cpu_) cpu_ = static_cast<uint8_t*>(allocCpuAligned(static_cast<size_t>(byteSize_)));
  if (needContents && (!cpuCurrent_ || cpuLayout_ != layout) && acceleratorCurrent_ && buffer_)
    downloadInto(layout, owner);
  // A current CPU copy in another layout with no current accelerator copy
  // is relabelled, not converted.
  cpuLayout_ = layout;
  // Set even when nothing was fetched, so whoever takes a write view must fill it: later readers
  // rely on this flag.
  cpuCurrent_ = true;
  if (invalidateAccelerator) acceleratorCurrent_ = false;
  return cpu_;
}

AcceleratorBuffer TensorData::getAccelerator(const Tensor* owner, Accelerator* accelerator, bool needContents,
                                             bool invalidateCpu, uint8_t layout) {
  if (!accelerator) throw std::logic_error("getAccelerator - no accelerator");
  if (accelerator != accelerator_.get()) {
    if (buffer_) {
      // Only a copy that exists nowhere else is rescued, and only if the caller wants the
      // contents; otherwise it is dropped with the old buffer.
      if (acceleratorCurrent_ && !cpuCurrent_ && needContents) {
        if (!cpu_) cpu_ = static_cast<uint8_t*>(allocCpuAligned(static_cast<size_t>(byteSize_)));
        downloadInto(layout, owner);
        cpuLayout_ = layout;
        cpuCurrent_ = true;
        acceleratorCurrent_ = false;
      }
      accelerator_->free(buffer_);
      buffer_ = 0;
    }
    accelerator_ = accelerator;  // references the new back end, releases the old
    acceleratorCurrent_ = false;
  }
  if (!buffer_) buffer_ = accelerator_->alloc(owner, static_cast<size_t>(byteSize_));
  // A new block counts as CPU current before it has bytes, hence the extra test of cpu_: there is
  // nothing to upload yet.
  if (needContents && !acceleratorCurrent_ && cpu_ && cpuCurrent_) {
    const size_t bytes = transferBytes(owner);
    if (transferIsConverted(cpuLayout_, layout, owner))
      accelerator_->uploadConverted(buffer_, cpu_, bytes, layout, owner);
    else
      accelerator_->upload(buffer_, cpu_, bytes);
    acceleratorLayout_ = layout;
  }
  // A copy uploaded just above is not yet flagged current and passes; this stops a copy that was
  // already current under another tag from being relabelled.
  if (acceleratorCurrent_ && acceleratorLayout_ != layout) throwToHost("accelerator format mismatch");
  acceleratorCurrent_ = true;
  acceleratorLayout_ = layout;
  if (invalidateCpu) cpuCurrent_ = false;
  return buffer_;
}

std::string TensorData::mapMemory(int64_t byteSize) {
  if (cpu_) throwToHost("Tensor mapMemory should be called before other operations");
  const size_t bytes = static_cast<size_t>(std::max(byteSize, byteSize_));
  // Names held by other processes are skipped; the bound only stops a
  // system that refuses every name from looping for ever.
  for (int attempt = 0; attempt < 100000; ++attempt) {
    const uint32_t number = gNextMappingNumber.fetch_add(1, std::memory_order_relaxed) & 0x7FFFFFFFu;
    char name[32];
    // Number 7 gives Local\Tsx0007; larger numbers simply grow longer, and ten digits still fit
    // the buffer.
    std::snprintf(name, sizeof name, "Local\\Tsx%04u", number);
    platform::SharedView view;
    switch (platform::createSharedView(name, bytes, view)) {
      case platform::ShmStatus::Ok:
        cpu_ = static_cast<uint8_t*>(view.address);
        mapped_ = true;
        addMapping(view);
        return name;
      case platform::ShmStatus::Exists: continue;
      case platform::ShmStatus::MapFailed: throwToHost("Could not map memory");
      default: throwToHost("Could not create file mapping");
    }
  }
  throwToHost("Could not create file mapping");
}

void TensorData::mapMemoryTo(int64_t byteSize, const std::string& name) {
  if (cpu_) throwToHost("Tensor mapMemory should be called before other operations");
  // A request smaller than the block is raised to the block's size, so the view covers every byte
  // the tensors may touch.
  const size_t bytes = static_cast<size_t>(std::max(byteSize, byteSize_));
  platform::SharedView view;
  switch (platform::openSharedView(name, bytes, view)) {
    case platform::ShmStatus::Ok:
      cpu_ = static_cast<uint8_t*>(view.address);
      mapped_ = true;
      addMapping(view);
      return;
    case platform::ShmStatus::Missing: throwToHost("Mapping does not exist, and not creating a new one");
    case platform::ShmStatus::MapFailed: throwToHost("Could not map memory");
    default: throwToHost("Could not create file mapping");
  }
}

}  // namespace tessel
