/*
 * Times whole runs of a network read from disk, with its convolutions on a pool of a chosen size.
 * One benchmark sweeps image sizes and worker counts on a single model kept between calls; the
 * other loads its own model and has it print its per-layer times. Both choose the pool first, then
 * do one run outside the timed loop.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "tessel/native/conv/Conv2DBase.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/graph/TsxModel.h"

namespace {

using tessel::Ref;
using tessel::Shape;
using tessel::Tensor;
using tessel::TsxModel;

Ref<TsxModel> loadWide() {
  std::ifstream in(std::string(MODEL_BENCH_DATA) + "/app43_wide.tsx", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Ref<TsxModel> model(TsxModel::create(nullptr, nullptr));
  model->load(bytes.data(), bytes.size(), nullptr, 0, 0.0, 0);
  return model;
}

// Every convolution of the model computes on a pool of `workers` threads
// (the other layers use the process-wide pool).
void useWorkers(TsxModel& model, int32_t workers) {
  // One pool per worker count, created on first use and kept for the rest of the process, so a
  // model may go on holding the pointer between benchmarks.
  static std::map<int32_t, tessel::WorkerPool*> pools;
  tessel::WorkerPool*& pool = pools[workers];
  if (!pool) pool = tessel::WorkerPool::create(workers);
  for (const Ref<tessel::LayerInfo>& node : model.layers)
    if (auto* conv = dynamic_cast<tessel::Conv2DBase*>(node->layer.get())) conv->setWorkerPool(pool);
}

Ref<Tensor> image(int64_t h, int64_t w) {
  Ref<Tensor> t(new Tensor(tessel::TensorType::f32, Shape{h, w, 3}));
  float* p = t->cpuWrite<float>();
  // A repeatable pattern in -1 .. 1: the remainder is 0 .. 2000, so i = 0 gives -1 and i = 1 gives
  // (1916 - 1000) / 1000 = 0.916.
  for (int64_t i = 0; i < t->elementCount(); ++i) p[i] = static_cast<float>((i * 7919) % 2001 - 1000) / 1000.0f;
  return t;
}

// args: height, width, convolution workers.
void BM_App43Network(benchmark::State& state) {
  // Static, so the file is loaded once for all argument sets; the pool is therefore set again on
  // each call.
  static Ref<TsxModel> model = loadWide();
  useWorkers(*model, static_cast<int32_t>(state.range(2)));
  Ref<Tensor> input = image(state.range(0), state.range(1));
  model->run(input, false);  // plans the buffers for this size
  for (auto _ : state) benchmark::DoNotOptimize(model->run(input, false).get());
  state.SetLabel(model->getImplementationName());
}

BENCHMARK(BM_App43Network)
    ->ArgNames({"h", "w", "workers"})
    ->ArgsProduct({{512}, {1024}, {1, 2, 4}})
    ->ArgsProduct({{384}, {512}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The per-layer report of the model's own timing (mode 3), 512 x 1024 with
// 4 workers, printed once.
void BM_App43PerLayerReport(benchmark::State& state) {
  Ref<TsxModel> model = loadWide();
  useWorkers(*model, 4);
  Ref<Tensor> input = image(512, 1024);
  // Done before timing is switched on, so that the first run's extra work stays out of the report.
  model->run(input, false);
  model->setTimingMode(3);
  for (auto _ : state) benchmark::DoNotOptimize(model->run(input, false).get());
  std::printf("\nPer-layer times, 512 x 1024, 4 workers:\n");
  model->setTimingMode(0);  // prints the report
  std::fflush(stdout);
}

// A fixed count stops the library from calling the function again with growing counts, which would
// print a report each time.
BENCHMARK(BM_App43PerLayerReport)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
