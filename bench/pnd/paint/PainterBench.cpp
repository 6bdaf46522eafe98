// The brush painter: whole strokes merged move by move (with the redraw),
// the slowest move, and the region's size at the end; Boost.Geometry's
// union of the same pieces as a peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <chrono>
#include <cmath>

#include "PaintShapes.h"
#include "PaintStrokes.h"
#include "pnd/paint/PolyPainter.h"

namespace bg = boost::geometry;

namespace {

using paint_bench::Stroke;

void BM_PainterStroke(benchmark::State& state) {
  paint_bench::muteTraces();
  const auto stroke = static_cast<Stroke>(state.range(0));
  const auto path = paint_bench::strokePath(stroke, static_cast<int>(state.range(1)));
  double slowest = 0, area = 0;
  size_t segments = 0, owned = 0;
  for (auto _ : state) {
    // A new painter per iteration, so each stroke starts from an empty region; reusing one would
    // time merges into a finished shape.
    auto painter = pnd::paint::PolyPainter::create();
    painter->onMouseDown(path[0], 10, std::sqrt(50.0));
    for (size_t k = 1; k < path.size(); ++k) {
      // Each move is also timed on its own, because an average would hide a single slow merge. The
      // maximum is kept over all iterations.
      const auto t0 = std::chrono::steady_clock::now();
      painter->onMouseMove(path[k]);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      slowest = std::max(slowest, ms);
    }
    const auto polys = painter->onMouseUp();
    area = 0;
    // Shoelace sum over neighbouring points. It has no term from the last point to the first, so
    // an outline counts in full only if it ends on its first point. The sum is signed, and the
    // sign is dropped when reported.
    if (polys)
      for (const auto& p : *polys)
        for (size_t i = 0; i + 1 < p.size(); ++i) area += (p[i]->x * p[i + 1]->y - p[i]->y * p[i + 1]->x) / 2;
    // Read here because the painter goes away at the end of the iteration.
    segments = painter->geom()->segments.size();
    owned = painter->geom()->store().segmentCount();
  }
  state.SetLabel(paint_bench::strokeName(stroke));
  // Moves per iteration times iterations over time, inverted: 100 moves, 3 iterations and 0.6 s
  // give 500 moves a second, so 0.002 s per move.
  state.counters["per_move_ms"] =
      benchmark::Counter(static_cast<double>(path.size() - 1), benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
  state.counters["slowest_move_ms"] = slowest;
  state.counters["area"] = std::fabs(area);
  state.counters["live_segments"] = static_cast<double>(segments);
  state.counters["owned_segments"] = static_cast<double>(owned);
}

using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint, false>;  // counter-clockwise in y-up terms
using BMulti = bg::model::multi_polygon<BPolygon>;

void BM_BoostUnionStroke(benchmark::State& state) {
  const auto stroke = static_cast<Stroke>(state.range(0));
  // The pieces are cut before the loop, so only the unions and the area are timed.
  const auto pieces = paint_bench::strokePieces(paint_bench::strokePath(stroke, static_cast<int>(state.range(1))));
  std::vector<BPolygon> polys;
  for (const auto& piece : pieces) {
    BPolygon p;
    for (const auto& v : piece) bg::append(p.outer(), BPoint(v.x, v.y));
    // Closes the ring and turns it to the orientation BPolygon declares, which union_ expects of
    // its input.
    bg::correct(p);
    polys.push_back(p);
  }
  double area = 0;
  for (auto _ : state) {
    BMulti region;
    for (const auto& p : polys) {
      // The union goes to a separate output, since region is still being read, and is then swapped
      // in. In the first round region is empty and the result is the first piece.
      BMulti next;
      bg::union_(region, p, next);
      region.swap(next);
    }
    area = bg::area(region);
  }
  state.SetLabel(paint_bench::strokeName(stroke));
  state.counters["area"] = area;
}

// Four strokes by three lengths give 12 runs. The number s is cast back to Stroke, so the range
// must follow that enum. Both benchmarks use this list, so their rows pair up.
void strokeArgs(benchmark::internal::Benchmark* b) {
  for (int s = 0; s < 4; ++s)
    for (int moves : {100, 500, 2000}) b->Args({s, moves});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PainterStroke)->Apply(strokeArgs);
BENCHMARK(BM_BoostUnionStroke)->Apply(strokeArgs);

}  // namespace
