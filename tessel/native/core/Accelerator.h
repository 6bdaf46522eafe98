// The base of every compute back end.  This holds the part that tensor data
// blocks use: buffers and transfers.  Back ends derive from it and override
// the four plain operations; the converted transfers are provided here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessel/native/core/Ref.h"

namespace tessel {

class Tensor;

// A back end's buffer: opaque, interpreted only by the back end that made
// it; 0 means none.
using AcceleratorBuffer = uint64_t;

class Accelerator : public RefCountBase {
 public:
  Accelerator() : RefCountBase(RefAccelerator) {}
  ~Accelerator() override = default;

  virtual const char* getName() const { return "Accelerator"; }

  // A buffer of `bytes` bytes for `owner`'s data.
  virtual AcceleratorBuffer alloc(const Tensor* owner, size_t bytes) = 0;
  virtual void free(AcceleratorBuffer buffer) = 0;
  // Copies, finished when they return.
  virtual void download(void* dst, AcceleratorBuffer src, size_t bytes) = 0;
  virtual void upload(AcceleratorBuffer dst, const void* src, size_t bytes) = 0;
  // Transfers that change the layout on the way: the bytes pass through one
  // process-wide scratch buffer (not locked: one converted transfer at a
  // time) and `owner`'s Tensor::convertToNchw (layout not 0) or
  // Tensor::convertToNhwc (layout 0).
  virtual void downloadConverted(void* dst, AcceleratorBuffer src, size_t bytes, uint8_t layout,
                                 const Tensor* owner);
  virtual void uploadConverted(AcceleratorBuffer dst, const void* src, size_t bytes, uint8_t layout,
                               const Tensor* owner);
};

}  // namespace tessel
