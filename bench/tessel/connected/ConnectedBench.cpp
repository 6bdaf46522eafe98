// Labelling with the two-image form (the image as its own constraint, so
// the regions are the 4-connected sets of set pixels).
#include <benchmark/benchmark.h>

#include <cstring>

#include "LabelMaps.h"
#include "tessel/native/connected/ConnectedPixels.h"
#include "tessel/native/core/Tensor.h"

using namespace connectedbench;

namespace {

void BM_ConnectedPixels(benchmark::State& state) {
  const int pattern = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
  const std::vector<uint8_t> bytes = labelMap(pattern, width, height);
  tessel::Ref<tessel::Tensor> image(new tessel::Tensor(tessel::TensorType::u8, {height, width}, bytes.data()));
  tessel::Ref<tessel::Tensor> map(new tessel::Tensor(tessel::TensorType::s32, {height, width}));
  tessel::ConnectedPixelsLists lists;  // kept across runs, as the comparison keeps its matrices
  for (auto _ : state) {
    tessel::createConnectedPixels(image, image, map, true, lists);
    benchmark::DoNotOptimize(lists.regions.data());
  }
  state.counters["regions"] = static_cast<double>(lists.regions.size());
  state.SetItemsProcessed(state.iterations() * int64_t{width} * height);
}

}  // namespace

BENCHMARK(BM_ConnectedPixels)
    ->Args({Blobs, 1024, 512})
    ->Args({Checkerboard, 1024, 512})
    ->Args({OneRegion, 4096, 4096})
    ->Unit(benchmark::kMillisecond);
