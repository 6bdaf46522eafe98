// Ours against a comparison library in one process: each iteration of the
// benchmark is one pair of runs, the two alternating which goes first, so a
// change of the machine's load falls on both.  Reports the medians of the
// two times and of the pairs' ratios (`speed`: the comparison's time over
// ours, above 1 ours faster); the iteration time is ours (use
// UseManualTime).  Both should have run once before (plans, buffers).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace benchsupport {

template <class F>
double secondsOf(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double medianOf(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

template <class Ours, class Theirs>
void interleavedPairs(benchmark::State& state, const std::string& theirName, Ours&& ours, Theirs&& theirs) {
  std::vector<double> oursTimes, theirTimes, ratios;
  for (auto _ : state) {
    double t0 = 0, t1 = 0;
    if (oursTimes.size() % 2 == 0) {
      t0 = secondsOf(ours);
      t1 = secondsOf(theirs);
    } else {
      t1 = secondsOf(theirs);
      t0 = secondsOf(ours);
    }
    oursTimes.push_back(t0);
    theirTimes.push_back(t1);
    ratios.push_back(t1 / t0);
    state.SetIterationTime(t0);
  }
  state.counters["ours_ms"] = medianOf(oursTimes) * 1e3;
  state.counters[theirName + "_ms"] = medianOf(theirTimes) * 1e3;
  state.counters["speed"] = medianOf(ratios);
}

}  // namespace benchsupport
