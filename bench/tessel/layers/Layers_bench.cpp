// Bytes per second count every byte a layer reads and writes once; memcpy
// of the same tensor size is the bandwidth a copy reaches.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tessel/native/layers/Concat.h"
#include "tessel/native/layers/Eltwise.h"
#include "tessel/native/layers/Pooling.h"
#include "tessel/native/layers/VectorLevel.h"

using namespace tessel;

namespace {
// Measures the throughput of pooling, elementwise and concatenation layers next to a plain memcpy.
// The inputs come from filled, whose multiplier 7919 shares no factor with 1000, so 1000
// consecutive elements take 1000 different values from -seed to 9.99 - seed. The layer benchmarks
// run once with a null output before timing and then hand the returned tensor back in, so the loop
// works with an existing output. Pooling and elementwise runs also hold a Cap, which limits the
// vector level for the length of the benchmark.
Ref<Tensor> filled(const Shape& shape, float seed) {
  Ref<Tensor> t(new Tensor(TensorType::f32, shape));
  float* p = t->cpuWrite<float>();
  for (int64_t i = 0; i < t->elementCount(); ++i) p[i] = static_cast<float>((i * 7919) % 1000) * 0.01f - seed;
  return t;
}

// Scoped setting: the constructor keeps the value setVectorLevelCap returns and the destructor
// passes it back, so one benchmark's cap does not leak into the next.
struct Cap {
  explicit Cap(int64_t level) : previous(setVectorLevelCap(static_cast<VectorLevel>(level))) {}
  ~Cap() { setVectorLevelCap(previous); }
  VectorLevel previous;
};

// Args: height, width, channels, vector level (0 scalar, 1 128-bit, 2 256-bit).
void BM_MaxPool3x3Stride2(benchmark::State& state) {
  // Declared first, so the cap is in force when the layer is created and run, and is undone after
  // the other locals are destroyed.
  Cap cap(state.range(3));
  Ref<Tensor> in = filled({state.range(0), state.range(1), state.range(2)}, 3);
  Ref<MaxPool> pool(MaxPool::create(3, 3, 2, 2, Padding{0, 0}));
  Ref<Tensor> out = pool->run(in, nullptr);
  for (auto _ : state) {
    out = pool->run(in, out);
    benchmark::DoNotOptimize(out->data().get());
  }
  state.SetBytesProcessed(state.iterations() * (in->byteSize() + out->byteSize()));
}
// The two products give six runs: a 128 MiB input and a 64 MiB input, at three vector levels each.
BENCHMARK(BM_MaxPool3x3Stride2)
    ->ArgsProduct({{1024}, {1024}, {32}, {0, 1, 2}})
    ->ArgsProduct({{512}, {512}, {64}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EltwiseAddRelu(benchmark::State& state) {
  Cap cap(state.range(0));
  const Shape shape{512, 1024, 64};
  // At any index the two inputs add up to between -9 and 10.98, so the sums have both signs.
  Ref<Tensor> a = filled(shape, 5), b = filled(shape, 4);
  Ref<Eltwise> add(Eltwise::create(1));
  add->setActivation(1);
  Ref<Tensor> out = add->run2(a, b, nullptr);
  for (auto _ : state) {
    out = add->run2(a, b, out);
    benchmark::DoNotOptimize(out->data().get());
  }
  // Two inputs read and one output written, all of the same size: 3 * 128 MiB per iteration.
  state.SetBytesProcessed(state.iterations() * 3 * a->byteSize());
}
BENCHMARK(BM_EltwiseAddRelu)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConcatChannels(benchmark::State& state) {
  const Shape shape{512, 1024, 64};
  Ref<Tensor> a = filled(shape, 1), b = filled(shape, 2);
  Ref<Concat> concat(Concat::create(-1));
  Ref<Tensor> out = concat->run2(a, b, nullptr);
  for (auto _ : state) {
    out = concat->run2(a, b, out);
    benchmark::DoNotOptimize(out->data().get());
  }
  // The output is as large as both inputs together, so reading them and writing it comes to twice
  // its size.
  state.SetBytesProcessed(state.iterations() * 2 * out->byteSize());
}
BENCHMARK(BM_ConcatChannels)->Unit(benchmark::kMillisecond)->UseRealTime();

// One thread copying one [512, 1024, 64] Float32 tensor (read + write).
void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = size_t{512} * 1024 * 64 * 4;
  // Both vectors are filled on construction, so their pages have been written before the timed
  // copies start.
  std::vector<char> src(bytes, 1), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
