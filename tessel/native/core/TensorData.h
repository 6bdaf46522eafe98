// The storage behind one or more tensors: a CPU copy (a guarded, 64-byte
// aligned heap block or a view of a named shared-memory mapping) and a copy
// on an accelerator, each with a "current" flag and a layout tag.
//
// Operations reach the bytes through three CPU views:
//   read view    contents fetched from a newer accelerator copy; the
//                accelerator copy stays valid.  For operations that only read.
//   write view   contents not fetched; the accelerator copy becomes stale.
//                For fresh outputs that are written completely.
//   update view  contents fetched and the accelerator copy becomes stale.
//                For in-place changes and for writes that cover only part of
//                the tensor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tessel/native/core/Accelerator.h"
#include "tessel/native/core/GuardedBlock.h"
#include "tessel/native/core/Ref.h"

namespace tessel {

class Tensor;

// Layout tags of the two copies.
enum Layout : uint8_t {
  LayoutNhwc = 0,  // the tensor's own order, channels last
  LayoutNchw = 1,  // channels first (Tensor::convertToNchw)
};

// The largest block a tensor may have: the machine's memory (main memory
// and swap), or 2^48 bytes where the system does not say.  A size beyond it
// can only come from damaged sizes (a model file's, say), and asking for it
// would end the process instead of failing.
int64_t largestBlockBytes();

class TensorData : public RefCountBase {
 public:
  // An empty block: CPU current in layout 0, no CPU bytes yet, no
  // accelerator.  A negative size, or one above largestBlockBytes(), fails
  // with std::logic_error.
  explicit TensorData(int64_t byteSize);
  // Frees the accelerator buffer, then the CPU bytes (checking the guards;
  // a damaged guard ends the process).
  ~TensorData() override;

  // The CPU bytes, allocated on first use.  With `needContents`, a newer
  // accelerator copy (or one whose layout the CPU copy lacks) is downloaded
  // first, converted when the layouts differ and `owner` has three or more
  // axes with a third axis longer than 1.  The CPU copy then counts as
  // current in `layout`; `invalidateAccelerator` marks the accelerator copy
  // stale.  `owner` is the tensor whose block this is: it gives the byte
  // count of transfers and the shape for the layout rule.
  void* getCpu(bool needContents, bool invalidateAccelerator, uint8_t layout, const Tensor* owner);
  void* readView(const Tensor* owner, uint8_t layout = LayoutNhwc) { return getCpu(true, false, layout, owner); }
  void* writeView(const Tensor* owner, uint8_t layout = LayoutNhwc) { return getCpu(false, true, layout, owner); }
  void* updateView(const Tensor* owner, uint8_t layout = LayoutNhwc) { return getCpu(true, true, layout, owner); }

  // The buffer on `accelerator`, moving the block there first when it lives
  // on another back end (a newer copy there is brought to the CPU before the
  // old buffer is freed).  With `needContents`, a current CPU copy is
  // uploaded when the accelerator copy is stale.  Raises "accelerator format
  // mismatch" when a current accelerator copy has another layout.  Marks the
  // accelerator copy current; `invalidateCpu` marks the CPU copy stale.
  AcceleratorBuffer getAccelerator(const Tensor* owner, Accelerator* accelerator, bool needContents,
                                   bool invalidateCpu, uint8_t layout);

  // Puts the block's bytes into a new named shared mapping ("Local\Tsx%04d",
  // the first number no process holds) and answers its name.  Only before
  // the CPU bytes exist: "Tensor mapMemory should be called before other
  // operations"; "Could not create file mapping", "Could not map memory".
  std::string mapMemory(int64_t byteSize);
  // Puts the block's bytes into the existing named mapping `name`: "Mapping
  // does not exist, and not creating a new one" when no process holds it,
  // "Could not map memory" when it is smaller than the block.
  void mapMemoryTo(int64_t byteSize, const std::string& name);

  int64_t byteSize() const { return byteSize_; }
  bool hasCpuBytes() const { return cpu_ != nullptr; }
  bool cpuCurrent() const { return cpuCurrent_; }
  uint8_t cpuLayout() const { return cpuLayout_; }
  Accelerator* accelerator() const { return accelerator_.get(); }
  AcceleratorBuffer acceleratorBuffer() const { return buffer_; }
  bool acceleratorCurrent() const { return acceleratorCurrent_; }
  uint8_t acceleratorLayout() const { return acceleratorLayout_; }
  bool isMapped() const { return mapped_; }

 private:
  size_t transferBytes(const Tensor* owner) const;
  void downloadInto(uint8_t layout, const Tensor* owner);

  int64_t byteSize_;
  bool cpuCurrent_ = true;
  uint8_t cpuLayout_ = LayoutNhwc;
  uint8_t* cpu_ = nullptr;
  Ref<Accelerator> accelerator_;
  AcceleratorBuffer buffer_ = 0;
  bool acceleratorCurrent_ = false;
  uint8_t acceleratorLayout_ = LayoutNhwc;
  bool mapped_ = false;
};

// Sets the number the next new mapping name starts searching from (tests
// use it to keep clear of names other processes are using).
void setNextMappingNumber(uint32_t number);

// True when moving a copy in layout `from` to layout `to` needs the layout
// conversion: the layouts differ and `owner` has three or more axes with a
// third axis longer than 1.
bool transferIsConverted(uint8_t from, uint8_t to, const Tensor* owner);

}  // namespace tessel
