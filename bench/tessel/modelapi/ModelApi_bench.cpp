// Model.run (input layer, lazy evaluation, output list) against a direct
// layRunAll on the same whole-network layer, at the application's two
// image sizes, unscaled.  "live_tensors" is the change of the library's
// live-tensor count per run after warm-up (0 expected).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "support/TestHost.h"
#include "tessel/host/DataType.h"
#include "tessel/host/ModelApi.h"
#include "tessel/host/TqxModel.h"

namespace {

using tessel::Tensor;

tessel::Primitive<"i"> tdLiveTensorCount{"tdLiveTensorCount"};

// The static initialiser runs once, however many benchmarks call this. The loader is never
// deleted, so it outlives every use of the primitives bound through it. The result tells whether
// the library offers the model primitives; callers skip their benchmark when it is false.
bool bindOnce() {
  static bool ready = [] {
    static auto* loader = new tessel::LibraryLoader(testhost::loaderFor(testhost::xdllDir()));
    Tensor::initClass(*loader);
    tessel::initModelClasses(*loader);
    tdLiveTensorCount.bindWith(*loader, "tessel");
    return tessel::TqxModel::layCreateModel.bound();
  }();
  return ready;
}

hostrt::Dyn netBytes() {
  std::ifstream in(MODELAPI_BENCH_NET, std::ios::binary);
  return hostrt::makeBytes(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

Tensor image(int h, int w) {
  // The size_t cast makes the whole product size_t arithmetic; every sample is 0.25.
  return Tensor::create(hostrt::makeTyped<hostrt::FloatArray>(std::vector<float>(size_t(h) * w * 3, 0.25f)),
                        tessel::DataType::Float32, tessel::intList({h, w, 3}));
}

void BM_ModelRun(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("model primitives not in the library");
  tessel::TqxModel model(nullptr, netBytes());
  const Tensor x = image(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // Warm-up: tensors that the first run creates and keeps must exist before the live count is
  // read, or they would show up as growth.
  model.run(x, false);
  const int live = tdLiveTensorCount();
  for (auto _ : state) benchmark::DoNotOptimize(model.run(x, false));
  // Growth averaged over the iterations: 200 more tensors after 100 runs would read as 2.
  state.counters["live_tensors"] = double(tdLiveTensorCount() - live) / double(state.iterations());
  x.release();
}

void BM_LayRunAll(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("model primitives not in the library");
  tessel::TqxModel model(nullptr, netBytes());
  const hostrt::Dyn layer = model.layers[0]->handle();
  const Tensor x = image(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<Tensor> outs;
  // Collects the output handles as the layer reports them. The lambda holds outs by reference, so
  // outs must outlive the callback; it is declared first for that reason.
  const hostrt::Dyn callback = hostrt::makeFunction(1, [&outs](const hostrt::Dyn& h, const hostrt::Dyn&) {
    outs.push_back(Tensor::borrow(h));
    return hostrt::Dyn();
  });
  const hostrt::Dyn record = hostrt::makeObject();
  const auto once = [&] {
    // Releases the previous run's outputs before making new ones. One run's outputs are thus alive
    // both when the count is first read and after the loop, and they cancel out in the difference.
    for (const Tensor& t : outs) t.release();
    outs.clear();
    tessel::Layer::layRunAll(layer, record, x.handle(), callback);
  };
  once();
  const int live = tdLiveTensorCount();
  for (auto _ : state) once();
  state.counters["live_tensors"] = double(tdLiveTensorCount() - live) / double(state.iterations());
  // The last run's outputs are still held here, since once() releases only those of the run
  // before.
  for (const Tensor& t : outs) t.release();
  x.release();
}

}  // namespace

// Each Args pair is height, then width, matching range(0) and range(1).
BENCHMARK(BM_ModelRun)->Args({512, 1024})->Args({384, 512})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayRunAll)->Args({512, 1024})->Args({384, 512})->Unit(benchmark::kMillisecond)->UseRealTime();
