// The layers both halves of the Winograd benchmark time: 3x3, stride 1,
// PadSame, as many output channels as input channels, a bias, no
// activation; input height x width x channels.  Arguments of every
// benchmark: channels, size (height = width), threads.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace winobench {

inline void layerShapes(benchmark::internal::Benchmark* b) {
  const int64_t shapes[][2] = {{16, 128}, {32, 128}, {64, 64}, {128, 32}};
  for (int64_t threads : {1, 4})
    for (const auto& s : shapes) b->Args({s[0], s[1], threads});
  // With --benchmark_repetitions, the least time is the one least disturbed
  // by other work on the machine.
  b->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
  });
}

// Deterministic values in [-1, 1].
inline std::vector<float> benchValues(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(((i + seed) * 7919) % 2001) / 1000.0f - 1.0f;
  return v;
}

inline void countMacs(benchmark::State& state) {
  const int64_t c = state.range(0), size = state.range(1);
  state.counters["GMAC/s"] = benchmark::Counter(static_cast<double>(size * size * c * c * 9) * 1e-9,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace winobench
