// The 8-bit path (UInt8 input and output with quantisation records) and
// the float path of the same layers, per class: the 128-bit one (what the
// factory makes on a processor without AVX: Conv2D for 8-bit layers,
// Conv2DWinograd for float 3x3) and the 256-bit one (Conv2DAvx,
// Conv2DWinogradAvx).  ReLU layers, 1 and 2 workers, in GOP/s (2 x the
// multiply-adds / time).  Arguments: kernel, channels, height, width,
// workers.  Compare BM_Quant* with BM_Float* of the same arguments for the
// 8-bit / float ratio.  Times are wall-clock (the workers run in the pool).
#include <benchmark/benchmark.h>

#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "QuantBenchSupport.h"

namespace {

using namespace quantbench;
using tessel::ConvClass;

void run(benchmark::State& state, bool wide, bool quantized) {
  const int64_t k = state.range(0), c = state.range(1), h = state.range(2), w = state.range(3);
  if (wide && !tessel::cpuHasAvx()) {
    state.SkipWithError("no AVX and FMA");
    return;
  }
  Ref<Tensor> weights = benchFloats({c, k, k, c}, 1);
  Ref<Tensor> bias = benchFloats({c}, 2);
  const ConvClass form = tessel::chooseConvolutionClass(wide, 1, 1, false, weights.get(), nullptr, true, 1, 1, quantized);
  Ref<tessel::Conv2DBase> layer(static_cast<tessel::Conv2DBase*>(tessel::createCpuConv2DAs(
      form, 1, 1, false, 1, tessel::Padding{0, 0}, weights.get(), nullptr, bias.get(), 1, 1)));
  layer->setWorkerPool(&poolOf(static_cast<int32_t>(state.range(4))));
  Ref<Tensor> input;
  if (quantized) {
    recordFlatStatistics(*layer, c, 4.0f);
    input = codedInput({h, w, c}, 3);
  } else {
    input = benchFloats({h, w, c}, 3);
  }
  Ref<Tensor> output;
  for (auto _ : state) {
    output = layer->run(input, output);
    benchmark::DoNotOptimize(output.get());
  }
  const double ops = 2.0 * static_cast<double>(h * w) * static_cast<double>(c * c * k * k);
  state.counters["GOP/s"] =
      benchmark::Counter(ops * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
  if (form == ConvClass::Conv2D || form == ConvClass::Conv2DAvx)
    state.SetLabel(tessel::convRowKernelName(
        form, static_cast<tessel::DirectConv2D*>(layer.get())->rowChoice(input->type(), output->type())));
  else
    state.SetLabel(form == ConvClass::Conv2DWinograd ? "Conv2DWinograd" : "Conv2DWinogradAvx");
}

void layers(benchmark::internal::Benchmark* b) {
  for (int64_t workers : {1, 2}) {
    for (int64_t c : {16, 32, 64, 128}) {
      b->Args({3, c, 256, 512, workers});
      b->Args({3, c, 128, 256, workers});
    }
    for (int64_t c : {64, 128}) b->Args({1, c, 256, 512, workers});
  }
  b->Unit(benchmark::kMillisecond)->MinTime(0.2)->UseRealTime();
}

void BM_Quant128(benchmark::State& s) { run(s, false, true); }
void BM_Float128(benchmark::State& s) { run(s, false, false); }
void BM_Quant256(benchmark::State& s) { run(s, true, true); }
void BM_Float256(benchmark::State& s) { run(s, true, false); }

BENCHMARK(BM_Quant128)->Apply(layers);
BENCHMARK(BM_Float128)->Apply(layers);
BENCHMARK(BM_Quant256)->Apply(layers);
BENCHMARK(BM_Float256)->Apply(layers);

}  // namespace
