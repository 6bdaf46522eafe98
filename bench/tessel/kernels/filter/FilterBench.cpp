// Two filter half passes over Float32 maps [H, W, C]: along the width into
// a transposed [W, H, C] buffer, then along the height back to [H, W, C].
// The plain kernel and the vector kernel (when the processor has AVX), with
// eight lanes to a register where the processor has AVX-512 and with four.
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
  TwoPasses passes(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                   static_cast<int32_t>(state.range(2)), kernel);
  for (auto _ : state) {
    passes.run();
    benchmark::DoNotOptimize(passes.dst.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(passes.src.size()));
}

void BM_FilterTwoPassesPlain(benchmark::State& state) {
  twoPasses(state, tessel::findFilterHalfKernel(tessel::TensorType::f32, tessel::TensorType::f32));
}
void BM_FilterTwoPassesVector(benchmark::State& state) {
  twoPasses(state, tessel::cpuHasAvx() ? tessel::findFilterHalfVectorKernel(tessel::TensorType::f32,
                                                                            tessel::TensorType::f32)
                                       : nullptr);
}

// The vector kernel with four lanes to a register even where AVX-512 is
// present.
void BM_FilterTwoPassesVectorAvx(benchmark::State& state) {
  tessel::ScopedProcessorFeatureMask mask({true, true, false});
  BM_FilterTwoPassesVector(state);
}

}  // namespace

#define FILTER_SIZES ->Args({512, 1024, 1})->Args({256, 512, 1})->Args({512, 1024, 3})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_FilterTwoPassesPlain) FILTER_SIZES;
BENCHMARK(BM_FilterTwoPassesVector) FILTER_SIZES;
BENCHMARK(BM_FilterTwoPassesVectorAvx) FILTER_SIZES;
