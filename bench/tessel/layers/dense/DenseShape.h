// The benchmark's fully connected shape: 1024 inputs, 1024 units; rows N
// and worker count are the benchmark's two arguments.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace densebench {

constexpr int64_t kInputs = 1024, kUnits = 1024;

inline std::vector<float> values(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  return v;
}

inline void arguments(benchmark::internal::Benchmark* b) {
  for (int64_t rows : {1, 8, 64})
    for (int64_t workers : {1, 2}) b->Args({rows, workers});
}

}  // namespace densebench
