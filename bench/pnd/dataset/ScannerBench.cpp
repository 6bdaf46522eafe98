// The background label loader draining its queue: 10,000 and 100,000 queued
// sources with small label files, where choosing the next source (a walk of
// the queue) must stay small against the file reads; and the same while the
// main thread rewrites priorities as a scrolling browser does; and closing a
// tree whose sources still wait in the queue.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/nme/MainThread.h"
#include "pnd/dataset/DataScanner.h"
#include "pnd/dataset/Dataset.h"

namespace {

namespace fs = std::filesystem;

// The folders made by this process, removed when it ends: the larger
// holds 100,000 files, which runs must not leave behind in the temporary
// folder.
struct ScannerBenchFolders {
  std::vector<fs::path> made;
  ~ScannerBenchFolders() {
    for (const fs::path& f : made) {
      std::error_code ignored;
      fs::remove_all(f, ignored);
    }
  }
};

// A folder of `n` small label files (made once per size).
std::string labelFolder(int n) {
  static ScannerBenchFolders folders;
  fs::path folder = fs::temp_directory_path() / ("corvane-scanner-bench-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(n));
  if (fs::exists(folder)) return folder.string();
  fs::create_directories(folder);
  folders.made.push_back(folder);
  for (int i = 0; i < n; ++i) {
    auto d = pnd::Data::make();
    d->status = 1 + i % 4;
    d->points = std::make_shared<pnd::PointList>();
    for (int p = 0; p < 5; ++p) d->points->push_back(nme::Point::make(p, i));
    d->save((folder / ("i" + std::to_string(i) + ".pndi")).string());
  }
  return folder.string();
}

void drain(benchmark::State& state, bool scrolling) {
  const int n = static_cast<int>(state.range(0));
  const std::string folder = labelFolder(n);
  pnd::SourceInfo::queues() = pnd::SourceQueues::standard();
  pnd::SourceInfo::queues().queueThumbnail = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    pnd::DataScanner::resetForTests();
    auto ds = pnd::Dataset::create(folder + "/catalog.pndd", std::nullopt, false);
    std::vector<pnd::SourceRef> sources;
    sources.reserve(size_t(n));
    state.ResumeTiming();
    for (int i = 0; i < n; ++i)
      sources.push_back(pnd::SourceInfo::create({.dataset = ds, .imageName = "i" + std::to_string(i) + ".jpg"}));
    int turn = 0;
    while (!pnd::DataScanner::waitUntilIdle(scrolling ? 0.001 : 0.05)) {
      if (!scrolling) continue;
      // A screenful of tiles moves up front; the rest fall back.
      for (int k = 0; k < 60; ++k) sources[size_t((turn * 60 + k) % n)]->setPriority(double(k));
      ++turn;
    }
    nme::pollMainThreadJobs();
    state.PauseTiming();
    sources.clear();
    ds.reset();
    state.ResumeTiming();
  }
  state.counters["sources_per_s"] = benchmark::Counter(double(n) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

// Closing a tree of sources that still wait for the loader (a catalog left
// before its label files were read: each source's close takes it off the
// queue) against closing the same tree of sources that never joined it.
void closeTree(benchmark::State& state, bool queued) {
  const int n = static_cast<int>(state.range(0));
  pnd::SourceInfo::queues() = pnd::SourceQueues::standard();
  pnd::SourceInfo::queues().queueThumbnail = nullptr;
  pnd::DataScanner::resetForTests();
  // The worker is held at its first read, so the queue stays as made.
  std::mutex mutex;
  std::condition_variable released;
  bool hold = true;
  pnd::DataScanner::beforeRead = [&](const pnd::SourceRef&) {
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [&] { return !hold; });
  };
  auto ds = pnd::Dataset::create(std::string("/nonexistent/catalog.pndd"), std::nullopt, false);
  pnd::SourceInfo::create({.dataset = ds, .imageName = "gate.jpg"});
  for (auto _ : state) {
    state.PauseTiming();
    auto root = pnd::GroupInfo::create(ds, nullptr, std::nullopt);
    for (int i = 0; i < n; ++i) {
      root->children.push_back(pnd::SourceInfo::create(
          {.dataset = ds, .parent = root, .imageName = "i" + std::to_string(i) + ".jpg",
           .dataPath = queued ? pnd::OptString() : pnd::OptString("")}));
    }
    state.ResumeTiming();
    root->close();
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    hold = false;
  }
  released.notify_all();
  pnd::DataScanner::resetForTests();
  nme::pollMainThreadJobs();
  state.counters["time_per_source"] = benchmark::Counter(double(n) * double(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ScannerCloseQueued(benchmark::State& state) { closeTree(state, true); }
void BM_ScannerCloseUnqueued(benchmark::State& state) { closeTree(state, false); }
BENCHMARK(BM_ScannerCloseQueued)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScannerCloseUnqueued)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ScannerDrain(benchmark::State& state) { drain(state, false); }
void BM_ScannerDrainScrolling(benchmark::State& state) { drain(state, true); }
BENCHMARK(BM_ScannerDrain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ScannerDrainScrolling)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
