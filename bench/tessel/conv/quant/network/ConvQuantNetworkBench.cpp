// A small network in 8-bit against its float twin, per class: a 3 -> 16
// 3x3 stride-2 ReLU first layer on a 512 x 1024 x 3 image, 16 -> 32 3x3
// ReLU, a 3x3 depthwise layer, a 1x1 32 -> 32, and a linear 1x1 and a 3x3
// ReLU layer (32 -> 16 each) writing one Float32 concatenation buffer.
// The 8-bit network runs on the direct form of the class (Conv2D or
// Conv2DAvx) with records from a calibration run; the float twin on the
// classes the factory makes (Winograd where it may).  1 and 2 workers;
// GOP/s (2 x the multiply-adds / time).  Compare BM_QuantNetwork* with
// BM_FloatNetwork* of the same arguments for the 8-bit / float ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "../QuantBenchSupport.h"
#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/core/ProcessorFeatures.h"

namespace {

using namespace quantbench;
using tessel::ConvClass;
using tessel::Conv2DBase;

constexpr int64_t kHeight = 512, kWidth = 1024;

struct LayerShape {
  int stride, activation;
  Shape weights;
  int fanIn;
};

const LayerShape kLayers[] = {
    {2, 1, {16, 3, 3, 3}, 27}, {1, 1, {32, 3, 3, 16}, 144}, {1, 0, {32, 3, 3}, 9},
    {1, 1, {32, 1, 1, 32}, 32}, {1, 0, {16, 1, 1, 32}, 32}, {1, 1, {16, 3, 3, 32}, 288},
};

struct Network {
  std::vector<Ref<Conv2DBase>> layers;  // the last two write the buffer
  Ref<tessel::Layer> concat;
  double operations = 0;
};

Network makeNetwork(bool wide, bool quantized, int32_t workers) {
  Network n;
  n.concat = new tessel::Layer;
  uint32_t seed = 1;
  for (const LayerShape& s : kLayers) {
    Ref<Tensor> w = benchFloats(s.weights, seed++, 1000.0f, 1.5f / std::sqrt(static_cast<float>(s.fanIn)));
    Ref<Tensor> b = benchFloats({s.weights[0]}, seed++, 1000.0f, 0.1f);
    ConvClass form = wide ? ConvClass::Conv2DAvx : ConvClass::Conv2D;
    if (!quantized)
      form = tessel::chooseConvolutionClass(wide, s.stride, s.stride, false, w.get(), nullptr, true, 1, 1, false);
    n.layers.emplace_back(static_cast<Conv2DBase*>(tessel::createCpuConv2DAs(
        form, s.stride, s.stride, false, s.activation, tessel::Padding{0, 0}, w.get(), nullptr, b.get(), 1, 1)));
    n.layers.back()->setWorkerPool(&poolOf(workers));
  }
  n.layers[4]->linkConcatOutput(n.concat.get(), 0);
  n.layers[5]->linkConcatOutput(n.concat.get(), 1);
  return n;
}

// Runs the network; the outputs of every layer (the buffer last).
std::vector<Ref<Tensor>> runNetwork(Network& n, Ref<Tensor> x, Ref<Tensor> buffer) {
  std::vector<Ref<Tensor>> outs;
  for (size_t i = 0; i < 4; ++i) {
    x = n.layers[i]->run(x, nullptr);
    outs.push_back(x);
  }
  n.layers[4]->pushSize(*x);
  n.layers[5]->pushSize(*x);
  n.layers[4]->run(x, buffer);
  n.layers[5]->run(x, buffer);
  outs.push_back(buffer);
  return outs;
}

void calibrate(Network& n, Ref<Tensor> values, Ref<Tensor> buffer) {
  std::vector<Ref<Tensor>> outs = runNetwork(n, values, buffer);
  for (size_t i = 0; i < n.layers.size(); ++i) {
    const Tensor& t = *outs[std::min<size_t>(i, 4)];
    const int32_t c = n.layers[i]->outputChannels, stride = static_cast<int32_t>(t.shape()[2]);
    const int32_t offset = i == 5 ? 16 : 0;
    tessel::QuantRecord stats;
    stats.minimums.assign(static_cast<size_t>(c), 0.0f);
    stats.maximums.assign(static_cast<size_t>(c), 0.0f);
    std::vector<float> v(static_cast<size_t>(t.elementCount()));
    t.readFloat32s(v.data(), t.elementCount());
    for (size_t k = 0; k < v.size(); ++k) {
      const int32_t ch = static_cast<int32_t>(k % static_cast<size_t>(stride)) - offset;
      if (ch < 0 || ch >= c) continue;
      stats.minimums[static_cast<size_t>(ch)] = std::min(stats.minimums[static_cast<size_t>(ch)], v[k]);
      stats.maximums[static_cast<size_t>(ch)] = std::max(stats.maximums[static_cast<size_t>(ch)], v[k]);
    }
    n.layers[i]->setQuantization(stats);
  }
}

double operationsOf(const Network& n) {
  double ops = 0;
  for (const Ref<Conv2DBase>& l : n.layers) {
    const double taps = static_cast<double>(l->kernelHeight) * l->kernelWidth * (l->isDepthwise ? 1 : l->inputChannels);
    ops += 2.0 * static_cast<double>(l->outputHeight) * l->outputWidth * l->outputChannels * taps;
  }
  return ops;
}

void run(benchmark::State& state, bool wide, bool quantized) {
  if (wide && !tessel::cpuHasAvx()) {
    state.SkipWithError("no AVX and FMA");
    return;
  }
  const int32_t workers = static_cast<int32_t>(state.range(0));
  Network n = makeNetwork(wide, quantized, workers);
  // The image: codes of range -1 .. 1 and their values.
  Ref<Tensor> codes = codedInput({kHeight, kWidth, 3}, 7);
  Ref<Tensor> values(new Tensor(tessel::TensorType::f32, Shape{kHeight, kWidth, 3}));
  {
    const uint8_t* c = codes->cpuRead<uint8_t>();
    std::vector<float> v(static_cast<size_t>(codes->elementCount()));
    for (size_t i = 0; i < v.size(); ++i) v[i] = -1.0f + 2.0f / 255.0f * static_cast<float>(c[i]);
    values->writeFloat32s(v.data(), values->elementCount());
  }
  Ref<Tensor> buffer(new Tensor(tessel::TensorType::f32, Shape{kHeight / 2, kWidth / 2, 32}));
  Ref<Tensor> input = values;
  if (quantized) {
    calibrate(n, values, buffer);
    input = codes;
  }
  // The linear 1x1 layer announces itself on every run: not into the
  // report.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  runNetwork(n, input, buffer);  // tables and per-worker blocks are made here
  for (auto _ : state) benchmark::DoNotOptimize(runNetwork(n, input, buffer).back().get());
  std::fflush(stdout);
  if (saved >= 0) dup2(saved, 1);
  if (null >= 0) close(null);
  if (saved >= 0) close(saved);
  state.counters["GOP/s"] = benchmark::Counter(operationsOf(n) * static_cast<double>(state.iterations()) / 1e9,
                                               benchmark::Counter::kIsRate);
}

void workerCounts(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
}

void BM_QuantNetwork128(benchmark::State& s) { run(s, false, true); }
void BM_FloatNetwork128(benchmark::State& s) { run(s, false, false); }
void BM_QuantNetwork256(benchmark::State& s) { run(s, true, true); }
void BM_FloatNetwork256(benchmark::State& s) { run(s, true, false); }

BENCHMARK(BM_QuantNetwork128)->Apply(workerCounts);
BENCHMARK(BM_FloatNetwork128)->Apply(workerCounts);
BENCHMARK(BM_QuantNetwork256)->Apply(workerCounts);
BENCHMARK(BM_FloatNetwork256)->Apply(workerCounts);

}  // namespace
