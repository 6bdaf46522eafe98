// Tensor::buildBatch (the image form) from a 4032 x 3024 x 3 UInt8
// photograph: the network input (bilinear, clamped border, bytes scaled to
// x / 255 - 0.5) at both input sizes through the vector form and through the
// plain kernels, and Mpixel/s of every value kernel kind.
// An allocation counter shows that a call allocates nothing once its
// scaling table exists.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "BuildPhoto.h"
#include "tessel/native/build/BuildOptions.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/core/Tensor.h"

namespace {
std::atomic<int64_t> allocations{0};
}

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace tessel;
using namespace buildbench;

namespace {

void run(benchmark::State& state, const BuildBatchOptions& o, TensorType destType, int32_t width, int32_t height) {
  Ref<Tensor> src = photoTensor();
  Ref<Tensor> dst(new Tensor(destType, {height, width, kChannels}));
  dst->buildBatch(0, 0, src, 0, o);  // first call: table and views
  const int64_t before = allocations.load();
  for (auto _ : state) {
    dst->buildBatch(0, 0, src, 0, o);
    benchmark::DoNotOptimize(dst->data());
  }
  state.counters["allocs/call"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * width * height / 1e6,
                                                  benchmark::Counter::kIsRate);
}

// The network input: Float32 [H, W, 3] at the two input sizes.
void BM_BuildNetworkInput(benchmark::State& state) {
  const InputSize s = kInputs[state.range(0)];
  run(state, fitOptions(s.width, s.height), TensorType::f32, s.width, s.height);
}
BENCHMARK(BM_BuildNetworkInput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same through the plain kernels (the vector form switched off).
void BM_BuildNetworkInputPlain(benchmark::State& state) {
  ScopedProcessorFeatureMask plain({true, false, false});
  BM_BuildNetworkInput(state);
}
BENCHMARK(BM_BuildNetworkInputPlain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every value kind at 1024 x 512: sampling x border x write mode x table,
// into Float32 (the table applies) and UInt8 (no table), through the form
// the processor allows and through the plain kernels (last argument 1).
void BM_BuildKernelKind(benchmark::State& state) {
  const bool plain = state.range(4) != 0;
  ScopedProcessorFeatureMask form({true, !plain, !plain});
  BuildBatchOptions o = fitOptions(1024, 512);
  o.interp = static_cast<int32_t>(state.range(0));
  o.border = static_cast<int32_t>(state.range(1));
  o.alpha = state.range(2) ? 0.5 : 1.0;
  const bool floatDest = state.range(3) != 0;
  o.scaling = floatDest ? SCALING_1275 : SCALING_NONE;
  state.SetLabel(std::string(o.interp ? "bilinear" : "nearest") + (o.border ? " clamp" : " zero") +
                 (state.range(2) ? " blend" : " overwrite") + (floatDest ? " f32<-u8 table" : " u8<-u8") + (plain ? " plain" : ""));
  run(state, o, floatDest ? TensorType::f32 : TensorType::u8, 1024, 512);
}
BENCHMARK(BM_BuildKernelKind)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
