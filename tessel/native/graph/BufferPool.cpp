/*
 * Hands out numbered slots while a plan is still only sizes and lock counts. Memory comes only
 * with createStorage, so until then a slot can grow to suit a later request. Callers clear first,
 * allocate and release in evaluation order, and create storage last.
 */
#include "tessel/native/graph/BufferPool.h"

#include <cstdio>
#include <stdexcept>

namespace tessel {

int32_t BufferPool::allocate(int64_t size, int32_t locks) {
  totalBytes += static_cast<double>(size);
  int32_t chosen = -1;
  for (size_t i = 0; i < slots.size(); ++i) {
    const BufferSlot& s = slots[i];
    if (s.locks != 0) continue;
    if (chosen < 0) {
      chosen = static_cast<int32_t>(i);
      continue;
    }
    int64_t best = slots[static_cast<size_t>(chosen)].size;
    bool fits = s.size >= size, bestFits = best >= size;
    // Of free slots of 100, 60 and 40 bytes, a request for 50 takes the 60; one for 200 takes the
    // 100, which grows. Strict comparisons keep the earliest of equals.
    if ((fits && !bestFits) || (fits && bestFits && s.size < best) || (!fits && !bestFits && s.size > best))
      chosen = static_cast<int32_t>(i);
  }
  if (chosen < 0) {
    slots.push_back(BufferSlot{nullptr, size, 0});
    chosen = static_cast<int32_t>(slots.size() - 1);
  }
  BufferSlot& slot = slots[static_cast<size_t>(chosen)];
  if (slot.size < size) slot.size = size;
  slot.locks = locks;
  return chosen;
}

void BufferPool::release(int32_t slot, const std::string& name) {
  if (slot < 0 || static_cast<size_t>(slot) >= slots.size())
    throw std::logic_error("Buffer planning - bad slot of " + name);
  if (--slots[static_cast<size_t>(slot)].locks < 0) {
    std::printf("************************************ LOCK ERROR: %s\n", name.c_str());
    std::fflush(stdout);
    throw std::logic_error("Buffer planning - LOCK ERROR: " + name);
  }
}

void BufferPool::clear() {
  slots.clear();
  totalBytes = 0;
}

void BufferPool::createStorage() {
  for (BufferSlot& s : slots) s.data = new TensorData(s.size);
}

}  // namespace tessel
