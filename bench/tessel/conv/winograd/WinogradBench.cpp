// Per-layer time of the Winograd forms and of the direct form that the
// factory would make otherwise, on the same layers.
#include <benchmark/benchmark.h>

#include <map>

#include "WinogradShapes.h"
#include "tessel/native/conv/Conv2DWinograd.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/core/WorkerPool.h"

namespace {

using tessel::ConvClass;
using tessel::Ref;
using tessel::Shape;
using tessel::Tensor;

// The shape is moved into the tensor, so the element count has to be read back from the tensor,
// not from the argument.
Ref<Tensor> filled(Shape shape, uint32_t seed) {
  Ref<Tensor> t(new Tensor(tessel::TensorType::f32, std::move(shape)));
  std::vector<float> v = winobench::benchValues(static_cast<size_t>(t->elementCount()), seed);
  t->writeFloat32s(v.data(), t->elementCount());
  return t;
}

// Looking up a new count inserts a null pointer, which triggers the creation; later calls with
// that count get the same pool. The pools are never deleted, so the address given to a layer stays
// valid.
tessel::WorkerPool& poolOf(int32_t count) {
  static std::map<int32_t, tessel::WorkerPool*> pools;
  auto& p = pools[count];
  if (!p) p = tessel::WorkerPool::create(count);
  return *p;
}

// Takes channels, side length and workers from the benchmark arguments. Input and output channels
// are equal, so 16 channels give 16 x 3 x 3 x 16 = 2304 weights.
void runLayer(benchmark::State& state, ConvClass form) {
  const int64_t c = state.range(0), size = state.range(1);
  Ref<Tensor> weights = filled({c, 3, 3, c}, 1);
  Ref<Tensor> bias = filled({c}, 2);
  Ref<tessel::Conv2DBase> layer(static_cast<tessel::Conv2DBase*>(tessel::createCpuConv2DAs(
      form, 1, 1, false, 0, tessel::Padding{0, 0}, weights.get(), nullptr, bias.get(), 1, 1)));
  layer->setWorkerPool(&poolOf(static_cast<int32_t>(state.range(2))));
  Ref<Tensor> input = filled({size, size, c}, 3);
  // Null on the first pass; afterwards each pass hands the previous result back to the layer.
  Ref<Tensor> output;
  for (auto _ : state) {
    output = layer->run(input, output);
    benchmark::DoNotOptimize(output.get());
  }
  winobench::countMacs(state);
  // The label describes the processor, not the form: BM_Winograd128 also reads "256-bit processor"
  // where AVX is present.
  state.SetLabel(tessel::cpuHasAvx() ? "256-bit processor" : "128-bit processor");
}

// Without AVX, bestWinograd is Conv2DWinograd, so BM_Winograd and BM_Winograd128 time the same
// class.
const ConvClass bestDirect = tessel::cpuHasAvx() ? ConvClass::Conv2DAvx : ConvClass::Conv2D;
const ConvClass bestWinograd = tessel::cpuHasAvx() ? ConvClass::Conv2DWinogradAvx : ConvClass::Conv2DWinograd;

void BM_Direct(benchmark::State& state) { runLayer(state, bestDirect); }
void BM_Winograd(benchmark::State& state) { runLayer(state, bestWinograd); }
void BM_Winograd128(benchmark::State& state) { runLayer(state, ConvClass::Conv2DWinograd); }

BENCHMARK(BM_Direct)->Apply(winobench::layerShapes);
BENCHMARK(BM_Winograd)->Apply(winobench::layerShapes);
BENCHMARK(BM_Winograd128)->Apply(winobench::layerShapes);

}  // namespace
