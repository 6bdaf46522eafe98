// GaussianExtractLayer scaling a 4000 x 3000 x 3 photograph onto
// 1024 x 512 x 3 (automatic transform and sigmas), UInt8 and Float32, on
// the process-wide pool and on one worker; the bilinear resize layer of
// the same sizes for scale.
#include <benchmark/benchmark.h>

#include <vector>

#include "ResizePhoto.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/layers/BilinearResize.h"
#include "tessel/native/layers/GaussianExtract.h"

using namespace tessel;
using namespace resizebench;

namespace {

template <class T>
void gaussianExtract(benchmark::State& state, TensorType type) {
  Ref<Tensor> input = photoTensor<T>(type);
  Ref<GaussianExtractLayer> layer(GaussianExtractLayer::create(kOutWidth, kOutHeight, 1.0f, -1, -1, 0));
  static WorkerPool* one = WorkerPool::create(1);
  WorkerPool& pool = state.range(0) == 1 ? *one : WorkerPool::global();
  layer->setWorkerPool(&pool);
  Ref<Tensor> output;
  for (auto _ : state) {
    output = layer->run(input, output);
    benchmark::DoNotOptimize(output->cpuRead<float>());
  }
  state.counters["workers"] = pool.workerCount();
  state.SetItemsProcessed(state.iterations() * int64_t{kOutWidth} * kOutHeight);
}

void BM_GaussianExtractUInt8(benchmark::State& state) { gaussianExtract<uint8_t>(state, TensorType::u8); }
void BM_GaussianExtractFloat32(benchmark::State& state) { gaussianExtract<float>(state, TensorType::f32); }

void BM_BilinearResizeLayerFloat32(benchmark::State& state) {
  Ref<Tensor> input = photoTensor<float>(TensorType::f32);
  Ref<BilinearResize> layer(BilinearResize::create(kOutWidth, kOutHeight));
  Ref<Tensor> output;
  for (auto _ : state) {
    output = layer->run(input, output);
    benchmark::DoNotOptimize(output->cpuRead<float>());
  }
  state.counters["workers"] = WorkerPool::global().workerCount();
  state.SetItemsProcessed(state.iterations() * int64_t{kOutWidth} * kOutHeight);
}

}  // namespace

// Argument 1: one worker; 0: the process-wide pool.
BENCHMARK(BM_GaussianExtractUInt8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GaussianExtractFloat32)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BilinearResizeLayerFloat32)->Unit(benchmark::kMillisecond)->UseRealTime();
