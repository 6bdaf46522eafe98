// The 256-bit 8-bit direct rows (Conv2DAvx::runQuantDirectRows) against
// the float rows of the same layer: a 3x3 layer 24 -> 24 at 256 x 512,
// sigmoid (and linear, for the cost of the per-value double exponential
// of the 8-bit sigmoid), 1 and 2 workers, in GOP/s (2 x the multiply-adds
// / time).  The 8-bit benchmark also times the float path of the same
// layer in the same run and reports the 8-bit / float ratio.  Arguments:
// workers, activation code.
#include <benchmark/benchmark.h>

#include <chrono>

#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "QuantBenchSupport.h"

namespace {

using namespace quantbench;

constexpr int64_t kChannels = 24, kHeight = 256, kWidth = 512;

struct Layer24 {
  Ref<tessel::DirectConv2D> layer;
  Ref<Tensor> codes, values, codesOut, valuesOut;

  Layer24(int32_t workers, int32_t activation) {
    Ref<Tensor> weights = benchFloats({kChannels, 3, 3, kChannels}, 1);
    Ref<Tensor> bias = benchFloats({kChannels}, 2);
    layer = Ref<tessel::DirectConv2D>(static_cast<tessel::DirectConv2D*>(
        tessel::createCpuConv2DAs(tessel::ConvClass::Conv2DAvx, 1, 1, false, activation, tessel::Padding{0, 0},
                                  weights.get(), nullptr, bias.get(), 1, 1)));
    layer->setWorkerPool(&poolOf(workers));
    recordFlatStatistics(*layer, kChannels, 1.0f);
    codes = codedInput({kHeight, kWidth, kChannels}, 3);
    values = benchFloats({kHeight, kWidth, kChannels}, 3);
  }
  void runCodes() { codesOut = layer->run(codes, codesOut); }
  void runValues() { valuesOut = layer->run(values, valuesOut); }
};

constexpr double kOps = 2.0 * kHeight * kWidth * kChannels * kChannels * 9;

void rate(benchmark::State& state) {
  state.counters["GOP/s"] =
      benchmark::Counter(kOps * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

bool haveAvx2(benchmark::State& state) {
  if (tessel::cpuHasAvx2()) return true;
  state.SkipWithError("no AVX2: the 256-bit 8-bit rows do not run");
  return false;
}

void BM_QuantDirect256(benchmark::State& state) {
  if (!haveAvx2(state)) return;
  Layer24 l(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  // The float path of the same layer, timed first.
  l.runValues();
  int runs = 0;
  const auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  while (runs < 3 || seconds < 0.3) {
    l.runValues();
    ++runs;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double floatRate = kOps * runs / seconds / 1e9;
  l.runCodes();
  for (auto _ : state) {
    l.runCodes();
    benchmark::DoNotOptimize(l.codesOut.get());
  }
  rate(state);
  state.counters["float GOP/s"] = floatRate;
  // The 8-bit rate over the float rate, from the mean time per run.
  state.counters["8-bit/float"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kOps / 1e9 / floatRate, benchmark::Counter::kIsRate);
  state.SetLabel(tessel::convRowKernelName(tessel::ConvClass::Conv2DAvx,
                                           l.layer->rowChoice(tessel::TensorType::u8, tessel::TensorType::u8)));
}

void BM_FloatDirect256(benchmark::State& state) {
  if (!tessel::cpuHasAvx()) {
    state.SkipWithError("no AVX and FMA");
    return;
  }
  Layer24 l(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  l.runValues();
  for (auto _ : state) {
    l.runValues();
    benchmark::DoNotOptimize(l.valuesOut.get());
  }
  rate(state);
  state.SetLabel(tessel::convRowKernelName(tessel::ConvClass::Conv2DAvx,
                                           l.layer->rowChoice(tessel::TensorType::f32, tessel::TensorType::f32)));
}

void shapes(benchmark::internal::Benchmark* b) {
  for (int64_t activation : {2, 0})
    for (int64_t workers : {1, 2}) b->Args({workers, activation});
  b->ArgNames({"workers", "act"})->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();
}

BENCHMARK(BM_QuantDirect256)->Apply(shapes);
BENCHMARK(BM_FloatDirect256)->Apply(shapes);

}  // namespace
