// A 52 x 52 head of 3 boxes per cell and 80 classes: the processor YOLO
// layer's run (soft-max and decoding on one thread) against the CUDA YOLO
// layer's host half (decoding probabilities already soft-maxed on the
// device) on 1, 2 and 4 workers.  About one box in 17 holds an object.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "../../../tests/tessel/native/cuda/FakeCuda.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/gpu/CudaLayers.h"
#include "tessel/native/layers/YoloLayer.h"

using namespace tessel;

namespace {

constexpr int kGrid = 52, kBoxes = 3, kClasses = 80, kChannels = kBoxes * (kClasses + 5);
const std::vector<float> kAnchors{1.25f, 1.6f, 2.0f, 3.75f, 4.1f, 2.9f};

Ref<Tensor> yoloHead(bool probabilities) {
  Ref<Tensor> t(new Tensor(TensorType::f32, {kGrid, kGrid, kChannels}));
  std::mt19937 rng(52);
  std::uniform_real_distribution<float> logit(-4.0f, 4.0f);
  float* p = t->cpuWrite<float>();
  for (int64_t cell = 0; cell < int64_t{kGrid} * kGrid; ++cell)
    for (int b = 0; b < kBoxes; ++b) {
      float* v = p + cell * kChannels + b * (kClasses + 5);
      for (int k = 0; k < kClasses + 5; ++k) v[k] = logit(rng);
      // About one box in 17 holds a confident object.
      if ((cell * kBoxes + b) % 17 == 0) {
        v[4] = 4.0f;
        v[5 + cell % kClasses] = 12.0f;
      }
      if (!probabilities) continue;
      float top = v[5], sum = 0;
      for (int k = 1; k < kClasses; ++k) top = std::max(top, v[5 + k]);
      for (int k = 0; k < kClasses; ++k) sum += v[5 + k] = std::exp(v[5 + k] - top);
      for (int k = 0; k < kClasses; ++k) v[5 + k] /= sum;
    }
  return t;
}

void BM_ProcessorYolo(benchmark::State& state) {
  Ref<Tensor> head = yoloHead(false);
  Ref<Layer> layer(YoloLayer::create(kAnchors, kBoxes, kClasses, 0.25f));
  for (auto _ : state) benchmark::DoNotOptimize(layer->run(head, nullptr).get());
}

void BM_CudaYoloDecode(benchmark::State& state) {
  fakecuda::install();
  Ref<Tensor> probabilities = yoloHead(true);
  Ref<CudaAccelerator> accelerator = CudaAccelerator::create(0);
  Ref<CudaYoloLayer> layer(new CudaYoloLayer(accelerator.get(), kAnchors, kBoxes, kClasses, 0.25f));
  layer->setWorkerPool(WorkerPool::create(static_cast<int32_t>(state.range(0))));
  for (auto _ : state) layer->decode(*probabilities);
  std::vector<Box> boxes;
  layer->getBoxes(boxes);
  state.counters["boxes"] = static_cast<double>(boxes.size());
}

}  // namespace

BENCHMARK(BM_ProcessorYolo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CudaYoloDecode)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
