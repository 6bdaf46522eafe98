// The stride-2 first layer (512 x 1024 x 3 -> 16, 3x3, strides 2, ReLU) and
// a depthwise 3x3 layer (64 channels at 128 x 256, ReLU) on the 8-bit path
// and on the float path of the same layer, per class (Conv2D 128-bit,
// Conv2DAvx 256-bit), 1 and 2 workers, in GOP/s (2 x the multiply-adds /
// time).  Arguments: layer (0 stride-2, 1 depthwise), workers.  Compare
// BM_Quant*Layers with BM_Float*Layers of the same arguments for the
// 8-bit / float ratio.
#include <benchmark/benchmark.h>

#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "QuantBenchSupport.h"

namespace {

using namespace quantbench;
using tessel::ConvClass;

struct Shape2 {
  int64_t height, width, cin, cout, stride;
  bool depthwise;
};

Shape2 layerOf(int64_t kind) {
  return kind == 0 ? Shape2{512, 1024, 3, 16, 2, false} : Shape2{128, 256, 64, 64, 1, true};
}

void run(benchmark::State& state, bool wide, bool quantized) {
  const Shape2 s = layerOf(state.range(0));
  if (wide && !tessel::cpuHasAvx()) {
    state.SkipWithError("no AVX and FMA");
    return;
  }
  Ref<Tensor> weights =
      s.depthwise ? benchFloats({s.cout, 3, 3}, 1, 2000.0f) : benchFloats({s.cout, 3, 3, s.cin}, 1, 2000.0f);
  Ref<Tensor> bias = benchFloats({s.cout}, 2, 2000.0f);
  const ConvClass form = wide ? ConvClass::Conv2DAvx : ConvClass::Conv2D;
  Ref<tessel::DirectConv2D> layer(static_cast<tessel::DirectConv2D*>(tessel::createCpuConv2DAs(
      form, static_cast<int32_t>(s.stride), static_cast<int32_t>(s.stride), false, 1, tessel::Padding{0, 0},
      weights.get(), nullptr, bias.get(), 1, 1)));
  layer->setWorkerPool(&poolOf(static_cast<int32_t>(state.range(1))));
  Ref<Tensor> input;
  if (quantized) {
    recordFlatStatistics(*layer, s.cout, 4.0f);
    input = codedInput({s.height, s.width, s.cin}, 3);
  } else {
    input = benchFloats({s.height, s.width, s.cin}, 3, 2000.0f);
  }
  Ref<Tensor> output;
  for (auto _ : state) {
    output = layer->run(input, output);
    benchmark::DoNotOptimize(output.get());
  }
  const double taps = 9.0 * static_cast<double>(s.depthwise ? 1 : s.cin);
  const double ops = 2.0 * static_cast<double>(layer->outputWidth) * static_cast<double>(layer->outputHeight) *
                     static_cast<double>(s.cout) * taps;
  state.counters["GOP/s"] =
      benchmark::Counter(ops * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
  state.SetLabel(tessel::convRowKernelName(form, layer->rowChoice(input->type(), output->type())));
}

void stride2AndDepthwise(benchmark::internal::Benchmark* b) {
  for (int64_t workers : {1, 2})
    for (int64_t kind : {0, 1}) b->Args({kind, workers});
  b->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();
}

void BM_QuantNarrowLayers(benchmark::State& s) { run(s, false, true); }
void BM_FloatNarrowLayers(benchmark::State& s) { run(s, false, false); }
void BM_QuantWideLayers(benchmark::State& s) { run(s, true, true); }
void BM_FloatWideLayers(benchmark::State& s) { run(s, true, false); }

BENCHMARK(BM_QuantNarrowLayers)->Apply(stride2AndDepthwise);
BENCHMARK(BM_FloatNarrowLayers)->Apply(stride2AndDepthwise);
BENCHMARK(BM_QuantWideLayers)->Apply(stride2AndDepthwise);
BENCHMARK(BM_FloatWideLayers)->Apply(stride2AndDepthwise);

}  // namespace
