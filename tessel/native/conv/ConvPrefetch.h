// Asking the processor for a cache line ahead of its use.  Written as an
// instruction the compiler must keep: GCC takes a function that does
// nothing but _mm_prefetch or __builtin_prefetch for one without effects
// (a "pure" function) and drops its calls before it would inline them, so
// a helper made of prefetches alone left no prefetch in the object code.
#pragma once

namespace tessel {

// Into every cache level.
inline void prefetchToFirstLevel(const void* at) { asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(at))); }

// Into the second level and beyond.
inline void prefetchToSecondLevel(const void* at) {
  asm volatile("prefetcht1 %0" : : "m"(*static_cast<const char*>(at)));
}

}  // namespace tessel
