// Peer: Clipper's union of the same brush pieces, move by move, the
// coordinates scaled by 2^16 to integers.
#include <benchmark/benchmark.h>

#include <clipper.hpp>
#include <cmath>

#include "PaintStrokes.h"

namespace {

using paint_bench::Stroke;

void BM_ClipperUnionStroke(benchmark::State& state) {
  const auto stroke = static_cast<Stroke>(state.range(0));
  const auto pieces = paint_bench::strokePieces(paint_bench::strokePath(stroke, static_cast<int>(state.range(1))));
  std::vector<ClipperLib::Path> paths;
  // Rounds to the nearest integer, so a vertex moves by at most half of 1/65536 on each axis.
  for (const auto& piece : pieces) {
    ClipperLib::Path p;
    for (const auto& v : piece)
      p.emplace_back(static_cast<ClipperLib::cInt>(std::llround(v.x * 65536)),
                     static_cast<ClipperLib::cInt>(std::llround(v.y * 65536)));
    paths.push_back(p);
  }
  double area = 0;
  for (auto _ : state) {
    ClipperLib::Paths region;
    for (const auto& p : paths) {
      // A new Clipper per piece, as one object would keep the paths added before. In the first
      // round region is empty and the union is the piece itself.
      ClipperLib::Clipper c;
      c.AddPaths(region, ClipperLib::ptSubject, true);
      c.AddPath(p, ClipperLib::ptClip, true);
      ClipperLib::Paths next;
      c.Execute(ClipperLib::ctUnion, next, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
      region.swap(next);
    }
    area = 0;
    // Area is signed by orientation, so holes, which run opposite to outer outlines, subtract from
    // the sum.
    for (const auto& r : region) area += ClipperLib::Area(r);
  }
  state.SetLabel(paint_bench::strokeName(stroke));
  // Both coordinates were scaled by 65536, so the area is divided by its square to compare with
  // the other benchmarks.
  state.counters["area"] = std::fabs(area) / (65536.0 * 65536.0);
}

BENCHMARK(BM_ClipperUnionStroke)->Apply([](benchmark::internal::Benchmark* b) {
  for (int s = 0; s < 4; ++s)
    for (int moves : {100, 500, 2000}) b->Args({s, moves});
  b->Unit(benchmark::kMillisecond);
});

}  // namespace
