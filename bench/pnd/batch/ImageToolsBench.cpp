// ImageTools::rightSize on a 4000 x 3000 photograph to the export size
// 640 x 480 (two halvings, then one scale).
#include <benchmark/benchmark.h>

#include "bench/pnd/batch/Photo.h"
#include "pnd/ImageTools.h"

namespace {

void BM_RightSize4000x3000To640x480(benchmark::State& state) {
  const auto photo = bench::detailedPhoto();
  for (auto _ : state) {
    const auto small = pnd::ImageTools::rightSize(photo, 640, 480);
    benchmark::DoNotOptimize(small.get());
    small->dispose();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RightSize4000x3000To640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
