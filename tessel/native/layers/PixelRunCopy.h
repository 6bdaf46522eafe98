// Copies of many short runs of bytes (a concatenation's channels of each
// pixel) without a library call per run: whole 16-byte moves, the last one
// overlapping the one before within the same run, so nothing outside a run
// is read or written.  SSE2 only (the x86-64 baseline).
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace tessel {

// One run of `bytes` bytes (source and destination do not overlap).
inline void copyRun(uint8_t* dst, const uint8_t* src, int64_t bytes) {
  if (bytes >= 16) {
    int64_t i = 0;
    for (; i + 16 <= bytes; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    if (i < bytes)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + bytes - 16),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + bytes - 16)));
    return;
  }
  // Two overlapping moves of the largest power of two that fits.
  auto pair = [&](auto word) {
    constexpr int64_t n = sizeof word;
    decltype(word) a, b;
    std::memcpy(&a, src, n);
    std::memcpy(&b, src + bytes - n, n);
    std::memcpy(dst, &a, n);
    std::memcpy(dst + bytes - n, &b, n);
  };
  if (bytes >= 8)
    pair(uint64_t{});
  else if (bytes >= 4)
    pair(uint32_t{});
  else if (bytes >= 2)
    pair(uint16_t{});
  else if (bytes == 1)
    *dst = *src;
}

// `count` runs of `bytes` bytes, the k-th from src + k x srcStep to dst +
// k x dstStep; runs that follow each other in both as one block.
inline void copyRuns(uint8_t* dst, int64_t dstStep, const uint8_t* src, int64_t srcStep, int64_t bytes, int64_t count) {
  if (dstStep == bytes && srcStep == bytes) {
    std::memcpy(dst, src, static_cast<size_t>(bytes * count));
    return;
  }
  for (int64_t k = 0; k < count; ++k, dst += dstStep, src += srcStep) copyRun(dst, src, bytes);
}

}  // namespace tessel
