// The OpenCL convolution on PoCL against the processor convolution: each
// variant at the application's shapes (the run and its completion), the
// host part of a run alone (arguments and one enqueue, the queue drained
// outside the timing), and the two shipped networks per run.  PoCL runs the
// kernels on this processor: the figures compare two processor paths.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/gpu/OpenCLConv2D.h"
#include "tessel/native/gpu/OpenCLListing.h"
#include "tessel/native/graph/ConvolutionFactory.h"
#include "tessel/native/graph/ModelWrapper.h"

namespace {

using tessel::Ref;
using tessel::Shape;
using tessel::Tensor;
using tessel::TensorType;
using tessel::ocl::OpenCLContext;

// PoCL in the test mode (its processor device listed), subgroup mode
// `mode` with `size` threads.
OpenCLContext* benchContext(int32_t mode, int32_t size) {
  static OpenCLContext* made[2] = {nullptr, nullptr};
  OpenCLContext*& c = made[mode == 0 ? 0 : 1];
  if (c) return c;
  tessel::ocl::OpenCLTestMode m;
  m.on = true;
  if (mode != 0) {
    m.subgroupMode = mode;
    m.subgroupSize = size;
    m.hasFp16 = 0;
    m.useHalf = 0;
  }
  tessel::ocl::setOpenCLTestMode(m);
  for (const auto& p : tessel::ocl::gatherOpenclPlatforms())
    for (const auto& d : p.devices) {
      Ref<OpenCLContext> context = OpenCLContext::create(p.id, d.id);
      c = context.get();
      if (c) c->addRef();  // kept to the end of the process
      return c;
    }
  return nullptr;
}

Ref<Tensor> benchTensor(const Shape& shape, uint32_t seed) {
  Ref<Tensor> t(new Tensor(TensorType::f32, shape));
  float* p = t->cpuWrite<float>();
  uint32_t s = seed;
  for (int64_t i = 0; i < t->elementCount(); ++i) {
    s = s * 1664525u + 1013904223u;
    p[i] = static_cast<float>(static_cast<int32_t>(s >> 9) % 2001 - 1000) / 1000.0f;
  }
  return t;
}

// Layers of the application's networks, one per variant reachable here.
struct BenchLayer {
  const char* variant;
  int32_t mode;
  int64_t height, width;
  Shape weights;
  int32_t stride;
  bool deconvolution;
};

const BenchLayer kBenchLayers[] = {
    {"SUBGROUP_TILED_3X3X3", 0, 512, 1024, {16, 3, 3, 3}, 2, false},
    {"CONV2D_SIMPLE", 0, 512, 1024, {16, 3, 3, 3}, 1, false},
    {"CONV2D_3x3", 0, 256, 512, {32, 3, 3, 32}, 1, false},
    {"SUBGROUP_TILED_3X3", 3, 256, 512, {32, 3, 3, 32}, 1, false},
    {"CONV2D_3x3", 0, 64, 128, {128, 3, 3, 128}, 1, false},
    {"CONV2D_O8I8", 0, 256, 512, {32, 1, 1, 32}, 1, false},
    {"SUBGROUP_TILED_1X1", 3, 256, 512, {32, 1, 1, 32}, 1, false},
    {"CONV2D_SIMPLE depthwise", 0, 256, 512, {32, 3, 3}, 1, false},
    {"DECONV2D", 0, 128, 256, {16, 4, 4, 16}, 2, true},
};

double benchFlops(const BenchLayer& l, const tessel::Conv2DBase& layer) {
  return 2.0 * static_cast<double>(layer.getOperationCount()) * (l.weights.size() == 3 ? 1.0 / layer.inputChannels : 1.0);
}

// The case's OpenCL layer, built and run once (the build and the uploads
// stay out of the timing); null (the benchmark skipped) without PoCL.
struct BenchRun {
  OpenCLContext* context = nullptr;
  Ref<tessel::ocl::OpenCLConv2D> layer;
  Ref<Tensor> input, out;
};

BenchRun benchOpenCLLayer(benchmark::State& state, const BenchLayer& l) {
  BenchRun r;
  r.context = benchContext(l.mode, 16);
  if (!r.context) {
    state.SkipWithError("no OpenCL device (PoCL)");
    return r;
  }
  Ref<Tensor> w = benchTensor(l.weights, 1), b = benchTensor(Shape{l.weights[0]}, 2);
  Ref<tessel::Layer> made(r.context->createConv2D(l.stride, l.stride, l.deconvolution, 1, tessel::Padding{0, 0},
                                                  w.get(), b.get(), 1, 1));
  r.layer = dynamic_cast<tessel::ocl::OpenCLConv2D*>(made.get());
  const int64_t channels = l.weights.size() == 4 ? l.weights[3] : l.weights[0];
  r.input = benchTensor(Shape{l.height, l.width, channels}, 3);
  r.out = r.layer->run(r.input, nullptr);
  r.context->finish();
  return r;
}

void BM_OpenCLConv(benchmark::State& state) {
  const BenchLayer& l = kBenchLayers[state.range(0)];
  BenchRun r = benchOpenCLLayer(state, l);
  if (!r.layer) return;
  OpenCLContext* c = r.context;
  tessel::ocl::OpenCLConv2D* layer = r.layer.get();
  Ref<Tensor> input = r.input, out = r.out;
  for (auto _ : state) {
    out = layer->run(input, out);
    c->finish();
  }
  state.counters["FLOP/s"] = benchmark::Counter(benchFlops(l, *layer), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::string(layer->plan().define) + " " + layer->getName());
}

void BM_ProcessorConv(benchmark::State& state) {
  const BenchLayer& l = kBenchLayers[state.range(0)];
  Ref<Tensor> w = benchTensor(l.weights, 1), b = benchTensor(Shape{l.weights[0]}, 2);
  Ref<tessel::Layer> layer(tessel::createCpuConv2D(l.stride, l.stride, l.deconvolution, 1, tessel::Padding{0, 0},
                                                   w.get(), nullptr, b.get(), true, 1, 1, false));
  const int64_t channels = l.weights.size() == 4 ? l.weights[3] : l.weights[0];
  Ref<Tensor> input = benchTensor(Shape{l.height, l.width, channels}, 3);
  Ref<Tensor> out = layer->run(input, nullptr);
  for (auto _ : state) out = layer->run(input, out);
  auto* conv = dynamic_cast<tessel::Conv2DBase*>(layer.get());
  state.counters["FLOP/s"] = benchmark::Counter(benchFlops(l, *conv), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::string(l.variant) + " " + layer->getName());
}

// The host part of a run: argument setting and one enqueue (the queue is
// drained outside the timing).
void BM_OpenCLConvHostPart(benchmark::State& state) {
  const BenchLayer& l = kBenchLayers[state.range(0)];
  BenchRun r = benchOpenCLLayer(state, l);
  if (!r.layer) return;
  OpenCLContext* c = r.context;
  Ref<Tensor> out = r.out;
  for (auto _ : state) {
    out = r.layer->run(r.input, out);
    state.PauseTiming();
    c->finish();
    state.ResumeTiming();
  }
  state.SetLabel(l.variant);
}

void benchLayerArgs(benchmark::internal::Benchmark* b) {
  for (int64_t i = 0; i < static_cast<int64_t>(sizeof kBenchLayers / sizeof kBenchLayers[0]); ++i) b->Arg(i);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_OpenCLConv)->Apply(benchLayerArgs);
BENCHMARK(BM_ProcessorConv)->Apply(benchLayerArgs);
BENCHMARK(BM_OpenCLConvHostPart)->Apply(benchLayerArgs)->Unit(benchmark::kMicrosecond);

// The shipped networks per run, at the application's sizes.
std::vector<uint8_t> benchNetwork(const char* name) {
  std::ifstream in(std::string(GPUCONV_BENCH_NETWORKS) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// args: network (0 crvs at 512x1024, 1 tray at 384x512), device (1 OpenCL).
void BM_ShippedNetwork(benchmark::State& state) {
  const bool cells = state.range(0) == 0;
  OpenCLContext* c = state.range(1) ? benchContext(0, 0) : nullptr;
  if (state.range(1) && !c) {
    state.SkipWithError("no OpenCL device (PoCL)");
    return;
  }
  const std::vector<uint8_t> bytes = benchNetwork(cells ? "crvs.tsx" : "tray.tsx");
  Ref<tessel::ModelWrapper> model(tessel::ModelWrapper::create(c, bytes.data(), bytes.size()));
  Ref<Tensor> input = benchTensor(cells ? Shape{512, 1024, 3} : Shape{384, 512, 3}, 4);
  Ref<Tensor> out = model->run(input, nullptr);
  out->cpuRead();
  for (auto _ : state) {
    out = model->run(input, nullptr);
    benchmark::DoNotOptimize(out->cpuRead());  // the result back on the processor
  }
  state.SetLabel(std::string(cells ? "crvs 512x1024" : "tray 384x512") + (c ? " OpenCL (PoCL)" : " processor"));
}

BENCHMARK(BM_ShippedNetwork)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
