// Two filter half passes over Float32 maps [H, W, C]: along the width into
// a transposed [W, H, C] buffer, then along the height back to [H, W, C].
// The plain kernel and the vector kernel (when the processor has AVX), with
// its AVX-512 interior where the processor has one and with its AVX one.
#include <benchmark/benchmark.h>

#include <vector>

#include "FilterImage.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/filter/FilterHalf.h"
#include "tessel/native/filter/FilterHalfVector.h"

using namespace filterbench;

namespace {

void twoPasses(benchmark::State& state, tessel::FilterHalfFn kernel) {
  if (!kernel) {
    state.SkipWithError("no vector form on this processor");
    return;
  }
  const int32_t height = static_cast<int32_t>(state.range(0)), width = static_cast<int32_t>(state.range(1)),
                channels = static_cast<int32_t>(state.range(2));
  const int64_t count = int64_t{height} * width * channels;
  const std::vector<float> src = randomMap(count);
  std::vector<float> temp(static_cast<size_t>(count)), dst(static_cast<size_t>(count));
  const std::vector<double> taps = gaussianTaps();
  const std::vector<double> normX = borderNorms(taps, width), normY = borderNorms(taps, height);
  const int32_t h = static_cast<int32_t>(taps.size() / 2);
  for (auto _ : state) {
    kernel({src.data(), temp.data(), taps.data(), normX.data(), h, height, width, channels});
    kernel({temp.data(), dst.data(), taps.data(), normY.data(), h, width, height, channels});
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_FilterTwoPassesPlain(benchmark::State& state) {
  twoPasses(state, tessel::findFilterHalfKernel(tessel::TensorType::f32, tessel::TensorType::f32));
}
void BM_FilterTwoPassesVector(benchmark::State& state) {
  twoPasses(state, tessel::cpuHasAvx() ? tessel::findFilterHalfVectorKernel(tessel::TensorType::f32,
                                                                            tessel::TensorType::f32)
                                       : nullptr);
}

// The vector kernel with the AVX interior even where AVX-512 is present.
void BM_FilterTwoPassesVectorAvx(benchmark::State& state) {
  tessel::ScopedProcessorFeatureMask mask({true, true, false});
  BM_FilterTwoPassesVector(state);
}

}  // namespace

#define FILTER_SIZES ->Args({512, 1024, 1})->Args({256, 512, 1})->Args({512, 1024, 3})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_FilterTwoPassesPlain) FILTER_SIZES;
BENCHMARK(BM_FilterTwoPassesVector) FILTER_SIZES;
BENCHMARK(BM_FilterTwoPassesVectorAvx) FILTER_SIZES;
