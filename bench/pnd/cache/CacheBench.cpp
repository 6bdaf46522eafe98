#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <vector>

#include "platform/nme/Thread.h"
#include "pnd/ImageCache.h"
#include "pnd/ThumbnailRequests.h"

namespace {

// A source that only has a priority and a thumbnail size.
class BenchSource : public pnd::CacheSource {
 public:
  explicit BenchSource(double p) { priority.store(p); }
  int get_status() const override { return 1; }
  std::string getImagePath() const override { return "/bench.jpg"; }
  nme::BitmapDataRef loadImage(int, int, pnd::ScaleMode) override { return nullptr; }
  pnd::DataRef loadNewData() override { return nullptr; }
  void setHeaderData(const pnd::DataRef&) override {}
  void setThumb(const nme::BitmapDataRef&) override {}
};

// Priorities as the browser writes them for a long list scrolled to the
// middle: a window of 0s, rows below 1, 2, ..., rows above 2, 4, ...; the
// rest far away.  Made in a shuffled order, as sources arrive from a scan.
std::vector<double> browserPriorities(size_t n) {
  std::vector<double> p(n, 1e8);
  size_t mid = n / 2;
  for (size_t i = 0; i < 20; ++i) p[mid + i] = 0;
  for (size_t i = 1; i < 30; ++i) {
    p[mid + 19 + i] = double(i);
    p[mid - i] = 2.0 * double(i);
  }
  std::shuffle(p.begin(), p.end(), std::mt19937(7));
  return p;
}

// The loader's choice of the next thumbnail: one scan of the request list
// under the cache lock.
void BM_ChooseNextRequest(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  std::vector<std::shared_ptr<BenchSource>> sources;
  pnd::ThumbnailRequests requests;
  for (double p : browserPriorities(n)) {
    sources.push_back(std::make_shared<BenchSource>(p));
    requests.add(sources.back());
  }
  nme::Mutex mutex;
  for (auto _ : state) {
    std::lock_guard<nme::Mutex> lock(mutex);
    benchmark::DoNotOptimize(requests.choose(pnd::ImageCache::priorityLimit));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_ChooseNextRequest)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The floor: std::min_element over a plain vector of the same priorities.
void BM_ChooseNextFloor(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  std::vector<double> p = browserPriorities(n);
  for (auto _ : state) benchmark::DoNotOptimize(std::min_element(p.begin(), p.end()));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_ChooseNextFloor)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A dataset of n sources closes: every source withdraws its request through
// the cache (lock included), in tree order or in an arbitrary order.
void BM_CloseDataset(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  bool shuffled = state.range(1) != 0;
  std::vector<std::shared_ptr<BenchSource>> sources;
  for (size_t i = 0; i < n; ++i) sources.push_back(std::make_shared<BenchSource>(1e8));
  std::vector<BenchSource*> order;
  for (auto& s : sources) order.push_back(s.get());
  if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(9));
  for (auto _ : state) {
    state.PauseTiming();
    auto cache = pnd::ImageCache::create();
    cache->pause();  // queue without a loader
    for (auto& s : sources) cache->loadAsync(s);
    state.ResumeTiming();
    for (BenchSource* s : order) cache->removeAsync(s);
    state.PauseTiming();
    cache->stop();
    cache.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_CloseDataset)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

// Memory held by thumbnails: 100,000 made by the factory (no pixels), then
// 2,000 of them filled, as the browser does for the rows it has shown.
void BM_ThumbnailMemory(benchmark::State& state) {
  size_t made = 0, madeBytes = 0, filledBytes = 0;
  auto loaded = nme::BitmapData::create(52, 40, false, 0xFF808080);
  for (auto _ : state) {
    std::vector<pnd::ThumbnailRef> thumbs;
    thumbs.reserve(100000);
    size_t base = pnd::Thumbnail::usage().bytes;
    for (int i = 0; i < 100000; ++i) thumbs.push_back(pnd::Thumbnail::create(52, 40));
    made = thumbs.size();
    madeBytes = pnd::Thumbnail::usage().bytes - base;
    for (int i = 0; i < 2000; ++i) thumbs[size_t(i) * 50]->fill(*loaded);
    filledBytes = pnd::Thumbnail::usage().bytes - base;
  }
  state.counters["thumbnails"] = double(made);
  state.counters["pixelBytesMade"] = double(madeBytes);
  state.counters["pixelBytesFilled2000"] = double(filledBytes);
}
BENCHMARK(BM_ThumbnailMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
