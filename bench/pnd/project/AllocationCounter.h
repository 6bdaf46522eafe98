// Heap bytes and calls counted by the benchmark's own operator new.
#pragma once

#include <atomic>
#include <cstdint>

namespace projectbench {
extern std::atomic<int64_t> allocatedBytes;
extern std::atomic<int64_t> allocations;
}  // namespace projectbench
