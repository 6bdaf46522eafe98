/*
 * Times two ways of thinning close points, by grid and pairwise, on the same synthetic frame. The
 * frame is built before timing from a fixed seed, and each pass thins a fresh copy with a distance
 * of 6. The number of points left is reported, so the two results can be compared.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "pnd/Counter.h"

namespace {

// Cell centres as the detector finds them on a frame: a jittered lattice of
// about 20 pixels, every tenth cell found twice a few pixels apart.
std::vector<nme::PointRef> framePoints(int n) {
  std::mt19937 rng(16);
  std::normal_distribution<double> jitter(0, 2);
  const int side = int(std::ceil(std::sqrt(double(n))));
  std::vector<nme::PointRef> points;
  for (int i = 0; points.size() < size_t(n); ++i) {
    double x = (i % side) * 20.0 + jitter(rng), y = (i / side) * 20.0 + jitter(rng);
    points.push_back(nme::Point::make(x, y));
    // The double lies sqrt(13), about 3.6, from its cell, so inside the distance of 6; the size
    // check keeps the list from ending at n + 1.
    if (i % 10 == 0 && points.size() < size_t(n)) points.push_back(nme::Point::make(x + 3, y + 2));
  }
  return points;
}

template <void (*Thin)(std::vector<nme::PointRef>&, double)>
void BM_RemoveClose(benchmark::State& state) {
  const auto points = framePoints(int(state.range(0)));
  size_t kept = 0;
  for (auto _ : state) {
    std::vector<nme::PointRef> work = points;
    Thin(work, 6);
    kept = work.size();
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["kept"] = double(kept);
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void grid(std::vector<nme::PointRef>& p, double d) { pnd::Counter::removeClose(p, d); }
void pairwise(std::vector<nme::PointRef>& p, double d) { pnd::Counter::removeClosePlain(p, d); }

BENCHMARK(BM_RemoveClose<grid>)->Name("RemoveClose/grid")->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveClose<pairwise>)
    ->Name("RemoveClose/pairwise")
    ->Arg(500)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
