// Host Tensor calls against their primitives called directly through the
// binding, and 4 M-element transfers against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "support/TestHost.h"
#include "tessel/host/DataType.h"
#include "tessel/host/Tensor.h"

namespace {

using tessel::Tensor;

// The static is set by the first call, so the library is loaded and the class bound once per
// process. Later calls return that first answer, a false one included. Only the three primitives
// tested here are covered; a benchmark that needs another one tests it after this call.
bool bindOnce() {
  static bool ready = [] {
    // Allocated with new and never deleted, so the loader lives until the process ends, whatever
    // the order in which statics are destroyed.
    static auto* loader = new tessel::LibraryLoader(testhost::loaderFor(testhost::xdllDir()));
    Tensor::initClass(*loader);
    return Tensor::tdFromDynamic.bound() && Tensor::tdGetDimAt.bound() && Tensor::tdGetDimCount.bound();
  }();
  return ready;
}

Tensor make(std::vector<int32_t> shape) {
  return Tensor::empty(tessel::DataType::Float32, tessel::intList(shape));
}

// 4 << 20 is 4,194,304 elements, 16 MiB as Float32.
constexpr int kElements = 4 << 20;

void BM_HeightThroughTensor(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("tensor primitives not in the library yet");
  Tensor t = make({480, 640, 3});
  for (auto _ : state) benchmark::DoNotOptimize(t.height());
}
void BM_HeightThroughBinding(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("tensor primitives not in the library yet");
  Tensor t = make({480, 640, 3});
  // The entry point and the raw handle are fetched before the loop, so only the bare call is
  // timed. t stays in scope to the end of the function and keeps the handle behind h.
  auto entry = Tensor::tdGetDimAt.entry();
  hvalue h = t.handle().get();
  // Index 0 of [480, 640, 3] is the 480 that t.height() reports.
  for (auto _ : state) benchmark::DoNotOptimize(entry(h, 0));
}
void BM_DimensionsThroughTensor(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("tensor primitives not in the library yet");
  Tensor t = make({480, 640, 3});
  for (auto _ : state) benchmark::DoNotOptimize(t.dimensions());
}
void BM_DimensionsThroughBinding(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("tensor primitives not in the library yet");
  Tensor t = make({480, 640, 3});
  auto entry = Tensor::tdGetDimCount.entry();
  hvalue h = t.handle().get();
  for (auto _ : state) benchmark::DoNotOptimize(entry(h));
}

void BM_GetFloat32s(benchmark::State& state) {
  // bindOnce has to come first: it runs initClass, and only then does bound() say something about
  // tdGetArray.
  if (!bindOnce() || !Tensor::tdGetArray.bound()) return state.SkipWithError("tdGetArray not in the library yet");
  Tensor t = make({kElements});
  for (auto _ : state) benchmark::DoNotOptimize(t.getFloat32s());
  state.SetBytesProcessed(state.iterations() * int64_t{kElements} * 4);
}
void BM_SetArray(benchmark::State& state) {
  if (!bindOnce() || !Tensor::tdSetArray.bound()) return state.SkipWithError("tdSetArray not in the library yet");
  Tensor t = make({kElements});
  // Built once before the loop, so the cost of making the array is not part of the transfer.
  hostrt::Dyn values = hostrt::makeTyped<hostrt::FloatArray>(std::vector<float>(kElements, 1.5f));
  for (auto _ : state) t.setArray(values);
  state.SetBytesProcessed(state.iterations() * int64_t{kElements} * 4);
}
void BM_GetBytes(benchmark::State& state) {
  if (!bindOnce() || !Tensor::tdFillData.bound()) return state.SkipWithError("tdFillData not in the library yet");
  Tensor t = make({kElements});
  for (auto _ : state) benchmark::DoNotOptimize(t.getBytes());
  state.SetBytesProcessed(state.iterations() * int64_t{kElements} * 4);
}
void BM_MemcpySameBytes(benchmark::State& state) {
  std::vector<float> from(kElements, 1.5f);
  for (auto _ : state) {
    // The target is allocated and zero-filled in every pass, so this figure is a new buffer plus
    // the copy, not the copy alone.
    std::vector<float> to(kElements);
    std::memcpy(to.data(), from.data(), from.size() * sizeof(float));
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kElements} * 4);
}

BENCHMARK(BM_HeightThroughTensor);
BENCHMARK(BM_HeightThroughBinding);
BENCHMARK(BM_DimensionsThroughTensor);
BENCHMARK(BM_DimensionsThroughBinding);
BENCHMARK(BM_GetFloat32s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
