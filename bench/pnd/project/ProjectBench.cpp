// The bulk label steps of the edit session on an image with 5,000 points and
// 200 polygons: "Import Results" of 5,000 points with its undo and redo, an
// "Erase Points" step joining 100 sets of 10 points, a drag of 1,000 moves.
// Each reports heap bytes and allocations per step from a counting operator
// new: they must not grow with the list lengths (steps swap references).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "AllocationCounter.h"
#include "pnd/Project.h"

namespace projectbench {
std::atomic<int64_t> allocatedBytes{0};
std::atomic<int64_t> allocations{0};
}  // namespace projectbench

void* operator new(std::size_t n) {
  projectbench::allocatedBytes.fetch_add(int64_t(n), std::memory_order_relaxed);
  projectbench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace pnd;
using projectbench::allocatedBytes;
using projectbench::allocations;

PointListRef points(int n) {
  auto list = std::make_shared<PointList>();
  list->reserve(size_t(n));
  for (int i = 0; i < n; ++i) list->push_back(nme::Point::make(i % 4000, i / 4000));
  return list;
}

std::shared_ptr<Project> frame(int pointCount) {
  auto project = std::make_shared<Project>(nullptr, nullptr);
  auto& d = *project->data;
  d.points = points(pointCount);
  d.pointTypes = std::make_shared<IntList>(size_t(pointCount), 0);
  d.polys = std::make_shared<PolyList>();
  d.polyTypes = std::make_shared<IntList>();
  for (int i = 0; i < 200; ++i) {
    auto p = std::make_shared<Polygon>();
    for (int k = 0; k < 8; ++k) p->push_back(nme::Point::make(i * 10 + k, k));
    d.polys->push_back(p);
    d.polyTypes->push_back(i % 3);
  }
  return project;
}

struct Counted {
  int64_t bytes = allocatedBytes.load();
  int64_t calls = allocations.load();
  void report(benchmark::State& state, int64_t steps) const {
    state.counters["bytes/step"] = double(allocatedBytes.load() - bytes) / double(steps);
    state.counters["allocs/step"] = double(allocations.load() - calls) / double(steps);
  }
};

// One "Import Results", its undo and its redo, per iteration.
void BM_ImportResults(benchmark::State& state) {
  auto project = frame(int(state.range(0)));
  auto imported = points(5000);
  Counted counted;
  for (auto _ : state) {
    project->setPoints(imported);
    project->ado->undo();
    project->ado->redo();
    state.PauseTiming();
    project->ado->edits.clear();  // keep the history from growing
    state.ResumeTiming();
  }
  counted.report(state, state.iterations());
}
BENCHMARK(BM_ImportResults)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// One "Erase Points" step of 100 joined sets of 10 points, then its undo.
void BM_EraseStep(benchmark::State& state) {
  auto project = frame(int(state.range(0)));
  IndexList set(10);
  for (int i = 0; i < 10; ++i) set[size_t(i)] = i * 3;
  Counted counted;
  for (auto _ : state) {
    project->beginEdit("Erase Points");
    for (int s = 0; s < 100; ++s) project->deletePointsText(set, {}, true);
    project->finishEdit();
    project->ado->undo();
    state.PauseTiming();
    project->ado->undone.clear();
    state.ResumeTiming();
  }
  counted.report(state, state.iterations());
}
BENCHMARK(BM_EraseStep)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// A drag of 1,000 moves of one vertex, closed: one step.
void BM_Drag(benchmark::State& state) {
  auto project = frame(int(state.range(0)));
  std::vector<nme::PointRef> moves;
  for (int i = 0; i < 1000; ++i) moves.push_back(nme::Point::make(i, i));
  Counted counted;
  for (auto _ : state) {
    for (const auto& m : moves) project->dragPolyPoint(100, 3, m);
    project->finishEdit();
    state.PauseTiming();
    project->ado->edits.clear();
    state.ResumeTiming();
  }
  counted.report(state, state.iterations());
}
BENCHMARK(BM_Drag)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
