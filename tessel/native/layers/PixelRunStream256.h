// Joining two inputs' pixel runs around the caches: a joined output larger
// than the last-level cache would not stay there, and stores that go
// around the caches need not read each destination line first (what makes
// a large memcpy faster than copying run by run).  The output is written
// in whole aligned 32-byte pieces, so every cache line is written whole
// and in order.
#pragma once

#include <cstdint>

namespace tessel {

// True when streamJoinRow256 can write a joined row from `out` on (rows
// `rowStride` bytes apart): a 32-byte aligned output, each run a whole
// number of 16-byte pieces, each pixel a whole number of 32-byte pieces.
inline bool streamJoinFits(const uint8_t* out, int64_t rowStride, int64_t bytes0, int64_t bytes1) {
  return reinterpret_cast<uintptr_t>(out) % 32 == 0 && rowStride % 32 == 0 && bytes0 % 16 == 0 &&
         bytes1 % 16 == 0 && (bytes0 + bytes1) % 32 == 0 && bytes0 > 0 && bytes1 > 0;
}

// One joined row of `pixels` pixels: pixel p's bytes0 bytes from a + p x
// bytes0, then its bytes1 bytes from b + p x bytes1, written with
// non-temporal stores, then a store fence.  Reads nothing outside the
// runs.  Needs AVX.
void streamJoinRow256(uint8_t* out, const uint8_t* a, int64_t bytes0, const uint8_t* b, int64_t bytes1,
                      int64_t pixels);

}  // namespace tessel
