// The loader's first halving of a 12-megapixel photograph's 32-bit pixels
// (4000 x 3000 into 2000 x 1500), the step every cold thumbnail and every
// network input drawn from a full photograph begins with.
#include <benchmark/benchmark.h>

#include "bench/pnd/loaders/HalvingPhoto.h"
#include "pnd/dataset/ArgbHalving.h"

namespace {

void BM_HalveArgb4000x3000(benchmark::State& state) {
  const int w = halvingbench::photo().width(), h = halvingbench::photo().height();
  const auto row = [](int y) { return halvingbench::photoRow(y); };
  for (auto _ : state) {
    std::vector<uint32_t> half = pnd::halveArgb(row, w, h);
    benchmark::DoNotOptimize(half.data());
  }
}
BENCHMARK(BM_HalveArgb4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
