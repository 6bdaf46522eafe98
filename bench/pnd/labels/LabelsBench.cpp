/*
 * Times three ways of removing 1,000 of 5,000 points with their types and putting them back, then
 * two single calls on the same kind of frame side. Each benchmark builds its own side from one
 * fixed seed, so all start from equal data. In the three delete and insert benchmarks an iteration
 * ends with the points back at their old positions, which lets the next one reuse the same indices
 * and saved values.
 */
#include <benchmark/benchmark.h>

#include <numeric>
#include <random>

#include "pnd/labels/Data.h"

namespace {

// A frame side: 5,000 points and 200 quadrilaterals.
pnd::DataRef frameSide() {
  auto d = pnd::Data::make();
  d->points = std::make_shared<pnd::PointList>();
  d->pointTypes = std::make_shared<pnd::IntList>();
  std::mt19937 rng(1);
  for (int i = 0; i < 5000; ++i) {
    d->points->push_back(nme::Point::make(rng() % 4000, rng() % 3000));
    d->pointTypes->push_back(int(rng() % 4));
  }
  for (int i = 0; i < 200; ++i) {
    // Widths and heights run from 50 to 449, so no quadrilateral is degenerate, and the far corner
    // stays below 3449 by 2449, inside the 4000 x 3000 range of the points.
    double x = rng() % 3000, y = rng() % 2000, w = 50 + rng() % 400, h = 50 + rng() % 400;
    d->addPoly({nme::Point::make(x, y), nme::Point::make(x, y + h), nme::Point::make(x + w, y + h),
                nme::Point::make(x + w, y)},
               1);
  }
  return d;
}

// An eraser sweep: 1,000 ascending indices spread over the points.
pnd::IndexList sweep() {
  pnd::IndexList idx;
  // Runs 2, 7, 12 up to 4997, below the 5,000 points. The loops below rely on the order being
  // ascending and free of duplicates.
  for (int i = 0; i < 1000; ++i) idx.push_back(i * 5 + 2);
  return idx;
}

// deletePoints of the sweep and insertPointsAt putting the points back (the
// checked primitives, as an erase and its undo run them).
void BM_DeletePointsAndInsertBack(benchmark::State& state) {
  auto d = frameSide();
  const auto idx = sweep();
  pnd::PointList removed;
  pnd::IntList types;
  // Saved before the loop, while the points are still in place; entry k of both lists belongs to
  // idx[k].
  for (int i : idx) removed.push_back((*d->points)[size_t(i)]), types.push_back((*d->pointTypes)[size_t(i)]);
  for (auto _ : state) {
    d->deletePoints(idx);
    d->insertPointsAt(idx, removed, types);
    benchmark::DoNotOptimize(d->points->data());
  }
}
BENCHMARK(BM_DeletePointsAndInsertBack)->Unit(benchmark::kMicrosecond);

// The same pair as the plain walk: one vector erase / insert per index.
void BM_DeleteAndInsertIndexByIndex(benchmark::State& state) {
  auto d = frameSide();
  const auto idx = sweep();
  auto points = *d->points;
  auto types = *d->pointTypes;
  pnd::PointList removed;
  pnd::IntList removedTypes;
  for (int i : idx) removed.push_back(points[size_t(i)]), removedTypes.push_back(types[size_t(i)]);
  for (auto _ : state) {
    // Goes from the highest index down, so an erase never shifts one still to come: removing 4997
    // leaves 4992 where it was. The test precedes the decrement, so the body sees 999 down to 0.
    for (size_t k = idx.size(); k-- > 0;) {
      points.erase(points.begin() + idx[k]);
      types.erase(types.begin() + idx[k]);
    }
    // Goes upwards, because each index is a position in the full list: it is right only once all
    // smaller ones are back.
    for (size_t k = 0; k < idx.size(); ++k) {
      points.insert(points.begin() + idx[k], removed[k]);
      types.insert(types.begin() + idx[k], removedTypes[k]);
    }
    benchmark::DoNotOptimize(points.data());
  }
}
BENCHMARK(BM_DeleteAndInsertIndexByIndex)->Unit(benchmark::kMicrosecond);

// The floor: the same indices erased from plain vectors in one compaction
// pass and merged back in one pass, without checks.
void BM_DeleteAndInsertFloor(benchmark::State& state) {
  auto d = frameSide();
  const auto idx = sweep();
  auto points = *d->points;
  auto types = *d->pointTypes;
  pnd::PointList removed, merged;
  pnd::IntList removedTypes, mergedTypes;
  for (int i : idx) removed.push_back(points[size_t(i)]), removedTypes.push_back(types[size_t(i)]);
  std::vector<char> gone(points.size());
  // The mask is built once and stays valid, since every iteration restores the full list.
  for (int i : idx) gone[size_t(i)] = 1;
  for (auto _ : state) {
    size_t out = 0;
    // Survivors slide down to the next free slot: 0 and 1 stay, 3 goes to slot 2, and out ends at
    // 4000.
    for (size_t in = 0; in < points.size(); ++in)
      if (!gone[in]) points[out] = std::move(points[in]), types[out++] = types[in];
    points.resize(out);
    types.resize(out);
    merged.clear();
    mergedTypes.clear();
    size_t k = 0, in = 0;
    while (in < points.size() || k < removed.size()) {
      // The size of merged is the position to be filled next. At size 2 it equals idx[0], so
      // removed[0] goes in; sizes 3 to 6 take survivors, and 7 takes removed[1].
      if (k < removed.size() && size_t(idx[k]) == merged.size()) merged.push_back(removed[k]), mergedTypes.push_back(removedTypes[k++]);
      else merged.push_back(std::move(points[in])), mergedTypes.push_back(types[in++]);
    }
    // The full list becomes the next iteration's input, and the old buffer is reused for merging
    // after clear.
    points.swap(merged);
    types.swap(mergedTypes);
    benchmark::DoNotOptimize(points.data());
  }
}
BENCHMARK(BM_DeleteAndInsertFloor)->Unit(benchmark::kMicrosecond);

void BM_PointsAsArrayWithTypes(benchmark::State& state) {
  auto d = frameSide();
  for (auto _ : state) {
    auto a = d->getPointsAsArray(true);
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_PointsAsArrayWithTypes)->Unit(benchmark::kMicrosecond);

void BM_AutomaticDirection200Quads(benchmark::State& state) {
  auto d = frameSide();
  for (auto _ : state) {
    // The side is built once, so each call starts from whatever the one before left.
    d->automaticDirection(1);
    benchmark::DoNotOptimize(d->polys->data());
  }
}
BENCHMARK(BM_AutomaticDirection200Quads)->Unit(benchmark::kMicrosecond);

}  // namespace
