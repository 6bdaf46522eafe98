/*
 * Allocates aligned blocks framed by a small header and a trailing guard byte. The allocator
 * records the size and the distance back to the raw allocation just before the data; the free
 * routine needs both, one to find the rear guard and the other to recover the pointer for
 * std::free.
 */
#include "tessel/native/core/GuardedBlock.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace tessel {

namespace {
constexpr size_t kHeader = 10;  // size (8), offset (1), guard (1)
constexpr unsigned char kGuardBefore = 'C';
constexpr unsigned char kGuardAfter = 'D';
constexpr size_t kHugePage = size_t{2} << 20;

// The raw allocation: from kHugeGuardedBlock on, whole huge pages where the
// system offers them (advice only: without huge pages the block is ordinary
// memory, freed the same way); null where whole pages would not fit in
// 64 bits.
unsigned char* rawBlock(size_t raw) {
#ifdef __linux__
  if (raw >= kHugeGuardedBlock) {
    if (raw > SIZE_MAX - kHugePage) return nullptr;
    // Rounds up to whole pages, so 8 MB + 64 bytes takes 10 MB. The check above keeps this sum
    // from wrapping.
    const size_t whole = (raw + kHugePage - 1) / kHugePage * kHugePage;
    void* base = std::aligned_alloc(kHugePage, whole);
    if (base) (void)madvise(base, whole, MADV_HUGEPAGE);
    return static_cast<unsigned char*>(base);
  }
#endif
  return static_cast<unsigned char*>(std::malloc(raw));
}

void storeSize(unsigned char* at, uint64_t n) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(n >> (8 * i));
}
uint64_t loadSize(const unsigned char* at) {
  uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n |= static_cast<uint64_t>(at[i]) << (8 * i);
  return n;
}
}  // namespace

size_t guardedRawSize(size_t n) {
  if (n > SIZE_MAX - 137) return 0;
  // Rounding down loses at most 63, leaving at least n + 74 bytes: up to 73 before the data, plus
  // the rear guard. For n = 100, 237 becomes 192.
  return (n + 137) & ~static_cast<size_t>(63);
}

void* allocCpuAligned(size_t n) {
  const size_t raw = guardedRawSize(n);
  if (raw == 0) throw std::logic_error("Error creating tensor - bad size");
  unsigned char* base = rawBlock(raw);
  if (!base) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(base);
  const uintptr_t data = (start + kHeader + 63) & ~static_cast<uintptr_t>(63);
  unsigned char* p = base + (data - start);
  storeSize(p - kHeader, n);
  // The distance lies between 10 and 73, so one byte holds it.
  p[-2] = static_cast<unsigned char>(data - start);
  p[-1] = kGuardBefore;
  p[n] = kGuardAfter;
  return p;
}

void freeCpuAligned(void* block) {
  if (!block) throw std::logic_error("freeCpuAligned - null pointer");
  auto* p = static_cast<unsigned char*>(block);
  // Checked before the stored size is used, since that size decides where the rear guard is read.
  if (p[-1] != kGuardBefore) throw std::logic_error("TensorData underwrite");
  const uint64_t n = loadSize(p - kHeader);
  if (p[n] != kGuardAfter) throw std::logic_error("TensorData overwrite");
  std::free(p - p[-2]);
}

}  // namespace tessel
