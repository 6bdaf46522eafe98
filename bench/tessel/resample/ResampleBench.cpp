// GaussianFilter.run (one layer, its output refilled) against runOnce (a
// filter built and released per call) on 1024x512x1 Float32 at sigma 2;
// extractOnce of 4000x3000x3 Float32 to 512x384; BilinearResize.run of
// 4000x3000x3 UInt8 to 1024x768.
#include <benchmark/benchmark.h>

#include "ResampleBenchSupport.h"
#include "tessel/host/BilinearResize.h"
#include "tessel/host/GaussianFilter.h"

namespace {

using tessel::Tensor;

void BM_GaussianFilterRun(benchmark::State& state) {
  resamplebench::bindOnce();
  const Tensor x = resamplebench::f32Image(512, 1024, 1);
  {
    tessel::GaussianFilter filter(2, 2);
    filter.run(x);
    for (auto _ : state) benchmark::DoNotOptimize(filter.run(x));
  }
  x.release();
}
BENCHMARK(BM_GaussianFilterRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GaussianRunOnce(benchmark::State& state) {
  resamplebench::bindOnce();
  const Tensor x = resamplebench::f32Image(512, 1024, 1);
  for (auto _ : state) tessel::GaussianFilter::runOnce(x, 2, 2).release();
  x.release();
}
BENCHMARK(BM_GaussianRunOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractOnce(benchmark::State& state) {
  resamplebench::bindOnce();
  const Tensor x = resamplebench::f32Image(3000, 4000, 3);
  for (auto _ : state) tessel::GaussianFilter::extractOnce(x, 512, 384).release();
  x.release();
}
BENCHMARK(BM_ExtractOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BilinearResizeRun(benchmark::State& state) {
  resamplebench::bindOnce();
  const Tensor x = resamplebench::u8Image(3000, 4000, 3);
  for (auto _ : state) tessel::BilinearResize::run(x, 1024, 768).release();
  x.release();
}
BENCHMARK(BM_BilinearResizeRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
