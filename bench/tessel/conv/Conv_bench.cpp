/*
 * Times Conv2D on square maps with as many outputs as inputs and reports multiply-adds per second;
 * the weight shape selects the kind of convolution, and filled supplies repeatable data.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/core/Tensor.h"

namespace {

using tessel::Ref;
using tessel::Shape;
using tessel::Tensor;

Ref<Tensor> filled(Shape shape) {
  Ref<Tensor> t(new Tensor(tessel::TensorType::f32, std::move(shape)));
  float* p = t->cpuWrite<float>();
  // The remainder lies in 0..2000, so values span -1 to 1: i = 1 gives 7919 % 2001 = 1916, hence
  // 0.916.
  for (int64_t i = 0; i < t->elementCount(); ++i) p[i] = static_cast<float>((i * 7919) % 2001 - 1000) / 1000.0f;
  return t;
}

// args: kind (0 plain 3x3, 1 depthwise 3x3, 2 pointwise), channels, size.
void BM_Conv2D(benchmark::State& state) {
  const int64_t kind = state.range(0), channels = state.range(1), size = state.range(2);
  Shape w = kind == 0 ? Shape{channels, 3, 3, channels} : kind == 1 ? Shape{channels, 3, 3} : Shape{channels, 1, 1, channels};
  Ref<Tensor> weights = filled(w);
  Ref<tessel::Conv2D> layer(new tessel::Conv2D(1, 1, false, 1, tessel::Padding{0, 0}, weights.get(), nullptr, nullptr, 1, 1));
  Ref<Tensor> input = filled({size, size, channels});
  // Null at first, so the first timed run starts without an output; later runs hand back the
  // previous one.
  Ref<Tensor> output;
  for (auto _ : state) {
    output = layer->run(input, output);
    benchmark::DoNotOptimize(output.get());
  }
  // Depthwise has no factor for input channels: 64 channels at size 64 give 64 * 64 * 64 * 9 =
  // 2359296.
  const int64_t macs = size * size * channels * (kind == 0 ? 9 * channels : kind == 1 ? 9 : channels);
  state.counters["MAC/s"] = benchmark::Counter(static_cast<double>(macs), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Conv2D)->Args({0, 32, 64})->Args({1, 64, 64})->Args({2, 64, 64})->Unit(benchmark::kMillisecond);

}  // namespace
