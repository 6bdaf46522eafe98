// Dispatch cost of the worker pool against starting std::threads for every
// dispatch: an empty task, and a row-split workload in which the workers
// claim rows from an atomic counter as the layers do.  And two workers with
// the caller waiting against the caller running index 0, in interleaved
// pairs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "bench/support/InterleavedRatio.h"
#include "tessel/native/core/WorkerPool.h"

namespace {

using tessel::WorkerPool;

WorkerPool* poolOf(int workers) {
  static WorkerPool* pools[5] = {};
  if (!pools[workers]) pools[workers] = WorkerPool::create(workers);
  return pools[workers];
}

void emptyTask(int32_t, void*) {}

// A 512 x 1024 float image; each of its first `rows` rows is scaled,
// offset and square-rooted.
struct RowWork {
  static constexpr int kRows = 512, kCols = 1024;
  std::vector<float> src = std::vector<float>(kRows * kCols, 2.0f);
  std::vector<float> dst = std::vector<float>(kRows * kCols);
  std::atomic<int> nextRow{0};
  int rows = kRows;

  static void task(int32_t, void* context) {
    auto* w = static_cast<RowWork*>(context);
    for (int row; (row = w->nextRow.fetch_add(1, std::memory_order_relaxed)) < w->rows;) {
      const float* s = &w->src[static_cast<size_t>(row) * kCols];
      float* d = &w->dst[static_cast<size_t>(row) * kCols];
      for (int c = 0; c < kCols; ++c) d[c] = std::sqrt(s[c] * 1.5f + 0.25f);
    }
  }
};

void runWithThreads(int workers, tessel::WorkerTask task, void* context) {
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(workers));
  for (int i = 0; i < workers; ++i) threads.emplace_back(task, i, context);
  for (auto& t : threads) t.join();
}

void BM_PoolEmptyDispatch(benchmark::State& state) {
  WorkerPool* pool = poolOf(static_cast<int>(state.range(0)));
  for (auto _ : state) pool->run(&emptyTask, nullptr);
}
BENCHMARK(BM_PoolEmptyDispatch)->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

void BM_ThreadsEmptyDispatch(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  for (auto _ : state) runWithThreads(workers, &emptyTask, nullptr);
}
BENCHMARK(BM_ThreadsEmptyDispatch)->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

void BM_PoolRowSplit(benchmark::State& state) {
  WorkerPool* pool = poolOf(static_cast<int>(state.range(0)));
  RowWork work;
  for (auto _ : state) {
    work.nextRow.store(0);
    pool->run(&RowWork::task, &work);
    benchmark::DoNotOptimize(work.dst.data());
  }
  state.SetItemsProcessed(state.iterations() * RowWork::kRows);
}
BENCHMARK(BM_PoolRowSplit)->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

void BM_ThreadsRowSplit(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  RowWork work;
  for (auto _ : state) {
    work.nextRow.store(0);
    runWithThreads(workers, &RowWork::task, &work);
    benchmark::DoNotOptimize(work.dst.data());
  }
  state.SetItemsProcessed(state.iterations() * RowWork::kRows);
}
BENCHMARK(BM_ThreadsRowSplit)->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

// Two workers: the caller waiting (three threads) against the caller
// running index 0 (two), one dispatch of each per pair, on the first
// `rows` rows (16: a short layer, 512: a long one).  `speed`: the waiting
// caller's time over the other's, above 1 when running index 0 is faster.
void BM_PairCallerRoles(benchmark::State& state) {
  static WorkerPool* waits = WorkerPool::create(2);
  static WorkerPool* runsIndexZero = WorkerPool::create(2, {}, WorkerPool::CallerRole::runsIndexZero);
  RowWork work;
  work.rows = static_cast<int>(state.range(0));
  const auto dispatchOn = [&work](WorkerPool* pool) {
    return [&work, pool] {
      work.nextRow.store(0);
      pool->run(&RowWork::task, &work);
      benchmark::DoNotOptimize(work.dst.data());
    };
  };
  dispatchOn(waits)();
  dispatchOn(runsIndexZero)();
  benchsupport::interleavedPairs(state, "caller_waits", dispatchOn(runsIndexZero), dispatchOn(waits));
}
BENCHMARK(BM_PairCallerRoles)->ArgName("rows")->Arg(16)->Arg(512)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
