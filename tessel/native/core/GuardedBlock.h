// Guarded, 64-byte aligned heap blocks: tensor CPU copies and the scratch
// memory of layers.
//
// For n data bytes at p: the 64-bit size n (little-endian) at p - 10, the
// offset of p from the raw allocation at p - 2, the guard 'C' at p - 1 and
// the guard 'D' at p + n.  The raw allocation is (n + 137) rounded down to a
// multiple of 64 bytes; p is the first multiple of 64 at least 10 bytes into
// it.  Raw allocations from kHugeGuardedBlock on are taken 2 MB-aligned in
// whole 2 MB pages, advised as huge pages (Linux): a layer streaming a
// large map then crosses no 4 KB page boundaries and misses no address
// translations on the way (p is then 64 bytes into the first page).
#pragma once

#include <cstddef>

namespace tessel {

// Raw allocations from this size on are taken in huge pages.
inline constexpr size_t kHugeGuardedBlock = size_t{8} << 20;

// A block of n uninitialised bytes.  A size whose raw allocation does not
// fit in 64 bits fails with std::logic_error("Error creating tensor - bad
// size"); an allocation the system refuses with std::bad_alloc.
void* allocCpuAligned(size_t n);

// Checks the guards and frees: std::logic_error "freeCpuAligned - null
// pointer", "TensorData underwrite" or "TensorData overwrite" (the block is
// then not freed).
void freeCpuAligned(void* p);

// The raw allocation size for n data bytes (0 when it would overflow).
size_t guardedRawSize(size_t n);

}  // namespace tessel
