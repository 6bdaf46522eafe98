// The OpenCL back end on PoCL (a processor device: its "device" memory is
// host memory and its kernels run on pthreads over every core).
//
// Downloads: latency per read (real time) and the calling thread's CPU time
// per read (the waiting cost) in wait modes 0 (blocking read), 1
// (clWaitForEvents) and 5 (adaptive sleep), 4 KiB to 64 MiB; the counter
// "mode5_settle_reads" is how many reads mode 5 took until its sleep slot
// stopped moving for eight reads (or it turned into blocking reads).
// makeKernel: compiled from source, built from the binary cache file, and
// repeated (a map lookup).  Layers: the five at the application's shapes,
// each run finished on the queue, against the processor twins (the worker
// pool's threads).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "OpenCLBenchSupport.h"
#include "tessel/native/gpu/ProgramCache.h"
#include "tessel/native/graph/ModelWrapper.h"
#include "tessel/native/layers/Concat.h"
#include "tessel/native/layers/Eltwise.h"
#include "tessel/native/layers/Pooling.h"
#include "tessel/native/layers/UpSampling2D.h"

using namespace tessel;
using oclbench::pocl;

namespace {

Ref<Tensor> benchFilled(const Shape& shape, float seed) {
  Ref<Tensor> t(new Tensor(TensorType::f32, shape));
  float* p = t->cpuWrite<float>();
  for (int64_t i = 0; i < t->elementCount(); ++i) p[i] = static_cast<float>((i * 7919) % 1000) * 0.01f - seed;
  return t;
}

// ---- downloads

// Args: wait mode, bytes.
void BM_OpenCLDownload(benchmark::State& state) {
  ocl::OpenCLContext& c = pocl();
  const size_t bytes = static_cast<size_t>(state.range(1));
  std::vector<unsigned char> host(bytes, 1);
  const AcceleratorBuffer buffer = c.alloc(nullptr, bytes);
  c.upload(buffer, host.data(), bytes);
  c.finishQueue();
  c.setWaitMode(static_cast<int32_t>(state.range(0)));
  c.earlyCompletions = 0;
  c.sawPending = false;
  c.sleepSlots[0] = 0;
  int64_t settle = -1, stable = 0, previousSlot = -1;
  int64_t reads = 0;
  for (auto _ : state) {
    c.download(host.data(), buffer, bytes);
    ++reads;
    if (settle < 0) {
      stable = c.sleepSlots[0] == previousSlot ? stable + 1 : 0;
      previousSlot = c.sleepSlots[0];
      if (stable >= 8 || c.waitMode == 0) settle = reads;
    }
  }
  state.counters["mode5_settle_reads"] = static_cast<double>(settle);
  state.counters["final_wait_mode"] = c.waitMode;
  state.counters["sleep_ms"] = c.sleepSlots[0];
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  c.setWaitMode(-1);
  c.free(buffer);
}
BENCHMARK(BM_OpenCLDownload)
    ->ArgsProduct({{0, 1, 5}, {4 << 10, 64 << 10, 1 << 20, 16 << 20, 64 << 20}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// ---- makeKernel

const char* const kBenchSource =
    "kernel void K(global float* p, int n) { int i = get_global_id(0); if (i < n) p[i] = p[i] * 2.0f + 1.0f; }";

std::string benchCacheFolder() { return "/tmp/corvane-opencl-bench-" + std::to_string(::getpid()); }

void BM_MakeKernelFromSource(benchmark::State& state) {
  setCacheDir(L"");
  for (auto _ : state) {
    Ref<ocl::OpenCLContext> c = ocl::OpenCLContext::create(pocl().platformId, pocl().deviceId);
    benchmark::DoNotOptimize(ocl::makeKernel(*c, "SOURCE", kBenchSource, "K", ""));
  }
}
BENCHMARK(BM_MakeKernelFromSource)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MakeKernelFromBinaryFile(benchmark::State& state) {
  const std::string folder = benchCacheFolder();
  std::filesystem::create_directories(folder);
  setCacheDir(std::filesystem::path(folder).wstring());
  {
    Ref<ocl::OpenCLContext> c = ocl::OpenCLContext::create(pocl().platformId, pocl().deviceId);
    ocl::makeKernel(*c, "BINARY", kBenchSource, "K", "");  // writes the file
  }
  for (auto _ : state) {
    Ref<ocl::OpenCLContext> c = ocl::OpenCLContext::create(pocl().platformId, pocl().deviceId);
    benchmark::DoNotOptimize(ocl::makeKernel(*c, "BINARY", kBenchSource, "K", ""));
  }
  setCacheDir(L"");
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MakeKernelFromBinaryFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// A context without a kernel costs as much as a context: the difference
// from the two above is the build.
void BM_ContextAlone(benchmark::State& state) {
  for (auto _ : state) {
    Ref<ocl::OpenCLContext> c = ocl::OpenCLContext::create(pocl().platformId, pocl().deviceId);
    benchmark::DoNotOptimize(c.get());
  }
}
BENCHMARK(BM_ContextAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MakeKernelRepeated(benchmark::State& state) {
  ocl::makeKernel(pocl(), "REPEATED", kBenchSource, "K", "");
  for (auto _ : state) benchmark::DoNotOptimize(ocl::makeKernel(pocl(), "REPEATED", kBenchSource, "K", ""));
}
BENCHMARK(BM_MakeKernelRepeated);

// ---- layers at the application's shapes: arg 0 processor twin, 1 OpenCL

struct LayerPair {
  Ref<Layer> twin, opencl;
};

void runLayerBench(benchmark::State& state, const LayerPair& pair, std::vector<Ref<Tensor>> inputs) {
  const bool device = state.range(0) == 1;
  Layer& layer = device ? *pair.opencl : *pair.twin;
  auto once = [&](Ref<Tensor> out) {
    return inputs.size() == 1 ? layer.run(inputs[0], out) : layer.run2(inputs[0], inputs[1], out);
  };
  Ref<Tensor> out = once(nullptr);  // builds the kernel, puts the inputs on the device
  if (device) pocl().finishQueue();
  int64_t bytes = out->byteSize();
  for (const auto& t : inputs) bytes += t->byteSize();
  for (auto _ : state) {
    out = once(out);
    if (device) pocl().finishQueue();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

// The cell network (512 x 1024 input): its first 3x3 stride-2 pool (12
// channels), its widest concatenation, its summed block with ReLU; the
// frame locator's 32-fold single-channel up-sampling; a bilinear doubling
// and a global pool of the same order of size.
void BM_LayerMaxPool3x3(benchmark::State& state) {
  const Padding same{};
  runLayerBench(state, {MaxPool::create(3, 3, 2, 2, same), pocl().createMaxPool(3, 3, 2, 2, same)},
                {benchFilled({512, 1024, 12}, 1)});
}
void BM_LayerConcat(benchmark::State& state) {
  runLayerBench(state, {Concat::create(-1), pocl().createConcat(-1)},
                {benchFilled({256, 512, 24}, 1), benchFilled({256, 512, 24}, 2)});
}
void BM_LayerEltwiseAddRelu(benchmark::State& state) {
  LayerPair pair{Eltwise::create(1), pocl().createEltwise(1)};
  pair.twin->setActivation(1);
  pair.opencl->setActivation(1);
  runLayerBench(state, pair, {benchFilled({128, 256, 32}, 1), benchFilled({128, 256, 32}, 2)});
}
void BM_LayerGlobalPool(benchmark::State& state) {
  runLayerBench(state, {GlobalPool::create(true), pocl().createGlobalPool(true)}, {benchFilled({64, 128, 48}, 1)});
}
void BM_LayerUpSamplingNearest(benchmark::State& state) {
  runLayerBench(state, {UpSampling2D::create(32, 1, 0, false), pocl().createUpSampling2D(32, 1, 0)},
                {benchFilled({384, 16, 1}, 1)});
}
void BM_LayerUpSamplingBilinear(benchmark::State& state) {
  runLayerBench(state, {UpSampling2D::create(2, 2, 1, false), pocl().createUpSampling2D(2, 2, 1)},
                {benchFilled({128, 256, 32}, 1)});
}
BENCHMARK(BM_LayerMaxPool3x3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerConcat)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerEltwiseAddRelu)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerGlobalPool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerUpSamplingNearest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerUpSamplingBilinear)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
