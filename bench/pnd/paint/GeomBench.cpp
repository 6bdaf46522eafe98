// The polygon engine: building a graph from a self-crossing path (the
// quadratic intersection pass) and the quartic solver per call.
#include <benchmark/benchmark.h>

#include <array>
#include <random>

#include "PaintShapes.h"
#include "pnd/paint/Algebra.h"
#include "pnd/paint/Geom.h"

namespace {

void BM_GeomFromSelfCrossingPath(benchmark::State& state) {
  paint_bench::muteTraces();
  const int n = static_cast<int>(state.range(0));
  const auto pts = paint_bench::wobblyRing(n);
  // The commands are pairs of a verb and an index into pts. For n = 100 that is one move and 99
  // lines, with no line given back to point 0.
  std::vector<int> cmds = {pnd::paint::Path::MOVE, 0};
  for (int k = 1; k < n; ++k) cmds.insert(cmds.end(), {pnd::paint::Path::LINE, k});
  size_t segments = 0;
  for (auto _ : state) {
    // Built and destroyed inside the loop, so both are timed.
    pnd::paint::Geom g(pts, cmds);
    segments = g.segments.size();
    benchmark::DoNotOptimize(segments);
  }
  state.counters["segments_after"] = static_cast<double>(segments);
}
BENCHMARK(BM_GeomFromSelfCrossingPath)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_SolveQuartic(benchmark::State& state) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> c(-10, 10);
  // The size is a power of two, so i & 1023 cycles through the polynomials without a division:
  // call 1024 uses polynomial 0 again. Drawing them beforehand keeps the random generator out of
  // the timing.
  std::vector<std::array<double, 5>> polys(1024);
  for (auto& p : polys)
    for (double& v : p) v = c(rng);
  std::vector<double> roots;
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = polys[i++ & 1023];
    benchmark::DoNotOptimize(pnd::paint::Algebra::solveQuartic(p[0], p[1], p[2], p[3], p[4], roots));
  }
}
BENCHMARK(BM_SolveQuartic);

}  // namespace
