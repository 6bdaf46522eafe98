// Peer: Clipper's SimplifyPolygon on the same self-crossing path, the
// coordinates scaled by 2^16 to integers.
#include <benchmark/benchmark.h>

#include <clipper.hpp>

#include "PaintShapes.h"

namespace {

void BM_ClipperSimplifyPolygon(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto pts = paint_bench::wobblyRing(n);
  ClipperLib::Path path;
  // The cast drops the fraction towards zero, an error below 1/65536 of a unit. The scaling is
  // done once, outside the timing.
  for (const auto& p : pts)
    path.emplace_back(static_cast<ClipperLib::cInt>(p->x * 65536), static_cast<ClipperLib::cInt>(p->y * 65536));
  size_t outlines = 0;
  for (auto _ : state) {
    // A fresh result for every iteration, so its allocation is timed, as the graph's is in the
    // peer benchmark.
    ClipperLib::Paths out;
    ClipperLib::SimplifyPolygon(path, out, ClipperLib::pftNonZero);
    outlines = out.size();
    benchmark::DoNotOptimize(outlines);
  }
  state.counters["outlines"] = static_cast<double>(outlines);
}
BENCHMARK(BM_ClipperSimplifyPolygon)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
