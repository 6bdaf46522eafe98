// The shared storage of a model's intermediate outputs: slots handed out by
// best fit and locked until the last reader of their content is planned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/core/Ref.h"
#include "tessel/native/core/TensorData.h"

namespace tessel {

struct BufferSlot {
  Ref<TensorData> data;
  int64_t size = 0;   // bytes
  int32_t locks = 0;  // readers still to come; 0: free
};

class BufferPool {
 public:
  // Sum of every size requested since the last clear.
  double totalBytes = 0;
  std::vector<BufferSlot> slots;

  // The smallest free slot of at least `size` bytes, else the largest free
  // one (grown to `size`), the earliest among equals; else a new slot.  The
  // slot gets `locks` readers.
  int32_t allocate(int64_t size, int32_t locks);
  // One reader of `slot` is done.  A reader too many is an internal error:
  // prints the LOCK ERROR line with `name` and throws std::logic_error.
  void release(int32_t slot, const std::string& name);
  // Drops every slot.
  void clear();
  // Gives every slot new storage of its size.
  void createStorage();
};

}  // namespace tessel
