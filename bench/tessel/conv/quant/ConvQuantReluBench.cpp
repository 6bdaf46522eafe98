// The 8-bit ReLU rows of Conv2DAvx for channel multiples against the float
// forms of the same layer: 3x3 ReLU, c -> c channels, stride 1, one pixel
// of padding; UInt8 through Conv2DAvx (its runQuantReluRows members),
// Float32 through Conv2DAvx's direct rows and through Conv2DWinogradAvx.
// Arguments: channels, height, width, workers.  GOP/s counts 2 x the
// multiply-adds.  The 8-bit benchmark also times the two float forms of
// the same layer in the same run (best of a few runs each) and reports
// `xDirect` and `xWinograd`: the float time over the 8-bit time, so
// above 1 means the 8-bit rows are faster.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "QuantBenchSupport.h"

namespace {

using namespace quantbench;
using tessel::ConvClass;

struct Layer3x3 {
  Ref<tessel::Conv2DBase> layer;
  Ref<Tensor> input, output;
};

Layer3x3 make(ConvClass form, bool quantized, int64_t c, int64_t h, int64_t w, int32_t workers) {
  Ref<Tensor> weights = benchFloats({c, 3, 3, c}, 1);
  Ref<Tensor> bias = benchFloats({c}, 2);
  Layer3x3 l;
  l.layer = Ref<tessel::Conv2DBase>(static_cast<tessel::Conv2DBase*>(tessel::createCpuConv2DAs(
      form, 1, 1, false, 1, tessel::Padding{0, 0}, weights.get(), nullptr, bias.get(), 1, 1)));
  l.layer->setWorkerPool(&poolOf(workers));
  if (quantized) {
    recordFlatStatistics(*l.layer, c, 4.0f);
    l.input = codedInput({h, w, c}, 3);
  } else {
    l.input = benchFloats({h, w, c}, 3);
  }
  l.output = l.layer->run(l.input, nullptr);
  return l;
}

double bestSeconds(Layer3x3& l, int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    l.output = l.layer->run(l.input, l.output);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void setRate(benchmark::State& state, int64_t c, int64_t h, int64_t w) {
  const double ops = 2.0 * static_cast<double>(h * w) * static_cast<double>(c * c * 9);
  state.counters["GOP/s"] =
      benchmark::Counter(ops * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

void BM_ReluMultiples(benchmark::State& state) {
  const int64_t c = state.range(0), h = state.range(1), w = state.range(2);
  const int32_t workers = static_cast<int32_t>(state.range(3));
  if (!tessel::cpuHasAvx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  Layer3x3 q = make(ConvClass::Conv2DAvx, true, c, h, w, workers);
  state.SetLabel(tessel::convRowKernelName(
      ConvClass::Conv2DAvx,
      static_cast<tessel::DirectConv2D*>(q.layer.get())->rowChoice(q.input->type(), q.output->type())));
  for (auto _ : state) {
    q.output = q.layer->run(q.input, q.output);
    benchmark::DoNotOptimize(q.output.get());
  }
  setRate(state, c, h, w);
  const double quant = bestSeconds(q, 5);
  Layer3x3 direct = make(ConvClass::Conv2DAvx, false, c, h, w, workers);
  Layer3x3 winograd = make(ConvClass::Conv2DWinogradAvx, false, c, h, w, workers);
  state.counters["xDirect"] = bestSeconds(direct, 5) / quant;
  state.counters["xWinograd"] = bestSeconds(winograd, 5) / quant;
}

void runFloat(benchmark::State& state, ConvClass form) {
  const int64_t c = state.range(0), h = state.range(1), w = state.range(2);
  if (!tessel::cpuHasAvx()) {
    state.SkipWithError("no AVX and FMA");
    return;
  }
  Layer3x3 f = make(form, false, c, h, w, static_cast<int32_t>(state.range(3)));
  for (auto _ : state) {
    f.output = f.layer->run(f.input, f.output);
    benchmark::DoNotOptimize(f.output.get());
  }
  setRate(state, c, h, w);
}

void BM_FloatDirect(benchmark::State& s) { runFloat(s, ConvClass::Conv2DAvx); }
void BM_FloatWinograd(benchmark::State& s) { runFloat(s, ConvClass::Conv2DWinogradAvx); }

void shapes(benchmark::internal::Benchmark* b) {
  for (int64_t workers : {1, 2})
    for (int64_t c : {16, 32, 64}) b->Args({c, 256, 512, workers});
  b->ArgNames({"c", "h", "w", "workers"})->Unit(benchmark::kMillisecond)->MinTime(0.2)->UseRealTime();
}

BENCHMARK(BM_ReluMultiples)->Apply(shapes);
BENCHMARK(BM_FloatDirect)->Apply(shapes);
BENCHMARK(BM_FloatWinograd)->Apply(shapes);

}  // namespace
