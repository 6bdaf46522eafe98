// Rows per second of a batched column run (FlatBatcher through
// Model.runBatched, as Model.runColumn does) over 10^6 rows of the tabular
// test model (3 input columns, 8 tensor columns, dense 12 -> 3 and 4), at
// batch size 4096 (runColumn's default) and 1.  "live_tensors" is the change
// of the library's live-tensor count over a run (0 expected).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "support/TestHost.h"
#include "tessel/host/Batcher.h"
#include "tessel/host/ModelApi.h"
#include "tessel/host/TqxModel.h"

namespace {

tessel::Primitive<"i"> tdLiveTensorCount{"tdLiveTensorCount"};

bool bindOnce() {
  static bool ready = [] {
    static auto* loader = new tessel::LibraryLoader(testhost::loaderFor(testhost::xdllDir()));
    tessel::Tensor::initClass(*loader);
    tessel::initModelClasses(*loader);
    tdLiveTensorCount.bindWith(*loader, "tessel");
    return tessel::TqxModel::layCreateModel.bound();
  }();
  return ready;
}

hostrt::Dyn netBytes() {
  std::ifstream in(BATCHED_BENCH_NET, std::ios::binary);
  return hostrt::makeBytes(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::vector<float> rows(size_t n) {
  std::vector<float> v(n * 3);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 97) * 0.03f - 1.0f;
  return v;
}

void BM_RunColumn(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("model primitives not in the library");
  const int32_t batchSize = static_cast<int32_t>(state.range(0));
  const std::vector<float> data = rows(1000000);
  tessel::TqxModel model(nullptr, netBytes());
  {
    tessel::FlatBatcher warm(rows(64), 3, 0, batchSize);
    model.runBatched(warm);
  }
  const int live = tdLiveTensorCount();
  int64_t done = 0;
  for (auto _ : state) {
    tessel::FlatBatcher batcher(data, 3, 0, batchSize);
    model.runBatched(batcher);
    benchmark::DoNotOptimize(batcher.result->data());
    done += batcher.totalRows;
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  state.counters["live_tensors"] = tdLiveTensorCount() - live;
}

BENCHMARK(BM_RunColumn)->Arg(4096)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
