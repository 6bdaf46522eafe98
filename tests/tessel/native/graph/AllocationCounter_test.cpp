// Replaces the global allocation operators (all forms without alignment,
// so that allocation and release always pair) to count the allocations of
// one thread.
#include <cstdlib>
#include <new>

#include "AllocationCounter.h"

namespace {
// Kept per thread, so allocations of other threads stay out of the count and no lock is needed.
thread_local bool tCounting = false;
thread_local int64_t tCount = 0;

void* allocate(std::size_t n) {
  if (tCounting) ++tCount;
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // 1 byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace graphtest {
void startCountingAllocations() {
  tCount = 0;
  tCounting = true;
}
int64_t stopCountingAllocations() {
  tCounting = false;
  return tCount;
}
}  // namespace graphtest

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    // An exception leaving a noexcept function would end the program; the attempt has already been
    // counted by then.
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
// Memory from allocate comes from malloc, so each form of delete hands it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
