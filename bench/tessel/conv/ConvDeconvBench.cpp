// The cell network's deconvolution, its one-output last layer, its first
// layer and its concatenation, each against what it is measured by, in one
// process and interleaved: every iteration runs the layer and then its
// yardstick, and the counter "ratio" is the median over the iterations of
// (layer rate) / (yardstick rate) in multiply-adds (or bytes) per second.
//   DeconvAgainst3x3     4x4/2 deconvolution 512x256x24 -> 1024x512x12
//                        against the direct 3x3 24 -> 12 at 1024x512
//   OneOutputAgainst32   3x3 12 -> 1 (sigmoid) against 3x3 32 -> 32, 1024x512
//   FirstLayerAgainst32  3x3 3 -> 12 against 3x3 32 -> 32, 1024x512
//   ConcatAgainstMemcpy  two 1024x512x12 Float32 maps joined along the
//                        channels against memcpy of the same bytes
//   SigmoidRowAgainstLibrary  the one-output member's exact sigmoid pass
//                        over 1024x512 values against the single-value
//                        code (the library's exp in double) on the same
//                        values
//   OneOutputSigmoidAgainstLinear  the 12 -> 1 sigmoid layer against the
//                        same layer without an activation (each with its own
//                        input, so both come from memory): what the exact
//                        sigmoid pass costs in the layer
//   OneOutputAlone/W/A   the 12 -> 1 layer alone, its run timed; W = 1: 64 MB
//                        written before each run (as the yardstick's output
//                        leaves the caches), A: the activation code (2
//                        sigmoid, 0 none), so the rows and the sigmoid pass
//                        can be told apart
// The 256-bit direct form (Conv2DAvx) with one worker; run the process with
// TESSEL_NUM_THREADS=1 so the concatenation has one worker too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "ConvBenchInputs.h"
#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/conv/ConvActivation.h"
#include "tessel/native/conv/ConvOneOutputRows.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/layers/Concat.h"

namespace {

using tessel::Ref;
using tessel::Shape;
using tessel::Tensor;

// One convolution layer of the 256-bit direct form on one worker, with its
// input, and the multiply-adds of one run.
struct BenchLayer {
  Ref<tessel::Conv2DBase> layer;
  Ref<Tensor> input, output;
  double work = 0;

  BenchLayer(int32_t kernel, int32_t stride, bool deconv, int32_t activation, int64_t height, int64_t width,
             int64_t cin, int64_t cout) {
    Ref<Tensor> weights = convbench::filledTensor({cout, kernel, kernel, cin}, 1);
    Ref<Tensor> bias = convbench::filledTensor({cout}, 2);
    layer = Ref<tessel::Conv2DBase>(static_cast<tessel::Conv2DBase*>(
        tessel::createCpuConv2DAs(tessel::ConvClass::Conv2DAvx, stride, stride, deconv, activation,
                                  tessel::Padding{0, 0}, weights.get(), nullptr, bias.get(), 1, 1)));
    layer->setWorkerPool(&convbench::oneWorkerPool());
    input = convbench::filledTensor({height, width, cin}, 3);
    output = layer->run(input, nullptr);
    const double taps = deconv ? double(kernel / stride) * double(kernel / stride) : double(kernel) * kernel;
    work = double(output->shape()[0]) * double(output->shape()[1]) * double(cout) * taps * double(cin);
  }
  ~BenchLayer() { layer->setWorkerPool(nullptr); }
  void run() {
    output = layer->run(input, output);
    benchmark::DoNotOptimize(output->data());
  }
};

double secondsOf(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration: the layer, then the yardstick; counters: both rates and
// the median ratio of the rates.
void interleaved(benchmark::State& state, double work, const std::function<void()>& layer, double yardstickWork,
                 const std::function<void()>& yardstick, const char* unit) {
  std::vector<double> ratios;
  double layerTime = 0, yardstickTime = 0;
  for (auto _ : state) {
    const double a = secondsOf(layer), b = secondsOf(yardstick);
    layerTime += a;
    yardstickTime += b;
    ratios.push_back((work / a) / (yardstickWork / b));
  }
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  const double n = static_cast<double>(ratios.size());
  state.counters[std::string("layer ") + unit] = work * n / layerTime;
  state.counters[std::string("yardstick ") + unit] = yardstickWork * n / yardstickTime;
  state.counters["ratio"] = ratios[ratios.size() / 2];
}

bool needsAvx(benchmark::State& state) {
  if (tessel::cpuHasAvx()) return true;
  state.SkipWithError("no AVX and FMA");
  return false;
}

void BM_DeconvAgainst3x3(benchmark::State& state) {
  if (!needsAvx(state)) return;
  BenchLayer deconv(4, 2, true, 1, 256, 512, 24, 12);
  BenchLayer direct(3, 1, false, 1, 512, 1024, 24, 12);
  interleaved(state, deconv.work, [&] { deconv.run(); }, direct.work, [&] { direct.run(); }, "MAC/s");
}

void BM_OneOutputAgainst32(benchmark::State& state) {
  if (!needsAvx(state)) return;
  BenchLayer last(3, 1, false, 2, 512, 1024, 12, 1);
  BenchLayer wide(3, 1, false, 1, 512, 1024, 32, 32);
  interleaved(state, last.work, [&] { last.run(); }, wide.work, [&] { wide.run(); }, "MAC/s");
}

void BM_OneOutputSigmoidAgainstLinear(benchmark::State& state) {
  if (!needsAvx(state)) return;
  BenchLayer sigmoid(3, 1, false, 2, 512, 1024, 12, 1);
  BenchLayer linear(3, 1, false, 0, 512, 1024, 12, 1);
  interleaved(state, sigmoid.work, [&] { sigmoid.run(); }, linear.work, [&] { linear.run(); }, "MAC/s");
}

void BM_FirstLayerAgainst32(benchmark::State& state) {
  if (!needsAvx(state)) return;
  BenchLayer first(3, 1, false, 1, 512, 1024, 3, 12);
  BenchLayer wide(3, 1, false, 1, 512, 1024, 32, 32);
  interleaved(state, first.work, [&] { first.run(); }, wide.work, [&] { wide.run(); }, "MAC/s");
}

void BM_ConcatAgainstMemcpy(benchmark::State& state) {
  Ref<Tensor> a = convbench::filledTensor({512, 1024, 12}, 4), b = convbench::filledTensor({512, 1024, 12}, 5);
  Ref<tessel::Concat> concat(tessel::Concat::create(-1));
  Ref<Tensor> joined = concat->run2(a, b, nullptr);
  std::vector<uint8_t> copy(static_cast<size_t>(joined->byteSize()));
  const double bytes = static_cast<double>(joined->byteSize());
  interleaved(
      state, bytes,
      [&] {
        joined = concat->run2(a, b, joined);
        benchmark::DoNotOptimize(joined->data());
      },
      bytes,
      [&] {
        const size_t half = static_cast<size_t>(a->byteSize());
        std::memcpy(copy.data(), a->cpuRead<uint8_t>(), half);
        std::memcpy(copy.data() + half, b->cpuRead<uint8_t>(), static_cast<size_t>(b->byteSize()));
        benchmark::DoNotOptimize(copy.data());
      },
      "B/s");
}

void BM_SigmoidRowAgainstLibrary(benchmark::State& state) {
  if (!needsAvx(state)) return;
  // Values in [-10, 10], about the spread of the 12 -> 1 layer's sums.
  Ref<Tensor> sums = convbench::filledTensor({512, 1024}, 6);
  const int64_t n = sums->elementCount();
  std::vector<float> values(static_cast<size_t>(n)), out(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) values[static_cast<size_t>(i)] = 10.0f * sums->cpuRead<float>()[i];
  const float* in = values.data();
  const double count = static_cast<double>(n);
  interleaved(
      state, count,
      [&] {
        tessel::sigmoidRun256(in, out.data(), n);
        benchmark::DoNotOptimize(out.data());
      },
      count,
      [&] {
        for (int64_t i = 0; i < n; ++i) out[static_cast<size_t>(i)] = tessel::activateValue(in[i], tessel::ActivationSigmoid);
        benchmark::DoNotOptimize(out.data());
      },
      "values/s");
}

// The one-output layer alone (not interleaved): range 0 = 1 writes 64 MB
// before each run, range 1 is the activation code.
void BM_OneOutputAlone(benchmark::State& state) {
  if (!needsAvx(state)) return;
  BenchLayer last(3, 1, false, static_cast<int32_t>(state.range(1)), 512, 1024, 12, 1);
  std::vector<float> junk(size_t{16} << 20, 1.0f);
  for (auto _ : state) {
    if (state.range(0)) {
      std::memset(junk.data(), static_cast<int>(state.iterations() & 1), junk.size() * sizeof(float));
      benchmark::DoNotOptimize(junk.data());
    }
    state.SetIterationTime(secondsOf([&] { last.run(); }));
  }
  state.counters["MAC/s"] = benchmark::Counter(last.work * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeconvAgainst3x3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneOutputAgainst32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneOutputSigmoidAgainstLinear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstLayerAgainst32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConcatAgainstMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SigmoidRowAgainstLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneOutputAlone)
    ->Args({0, 2})
    ->Args({1, 2})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

}  // namespace
