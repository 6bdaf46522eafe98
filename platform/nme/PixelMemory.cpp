/*
 * Allocates and frees pixel blocks by one of two routes chosen by size, so a block must be freed
 * with the byte count it was allocated with.
 */
#include "platform/nme/PixelMemory.h"

#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace nme {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

size_t hugeRounded(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* allocatePixels(size_t bytes) {
#ifdef __linux__
  if (bytes >= kHugePixelBlock) {
    const size_t rounded = hugeRounded(bytes);
    // aligned_alloc wants a size that is a multiple of the alignment: 9 MiB is rounded up to 10.
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
    // Advice only: without huge pages the block is ordinary memory.
    (void)madvise(p, rounded, MADV_HUGEPAGE);
    return p;
  }
#endif
  return ::operator new(bytes == 0 ? 1 : bytes);
}

void freePixels(void* p, size_t bytes) noexcept {
#ifdef __linux__
  if (bytes >= kHugePixelBlock) {
    std::free(p);
    return;
  }
#endif
  (void)bytes;
  ::operator delete(p);
}

}  // namespace nme
