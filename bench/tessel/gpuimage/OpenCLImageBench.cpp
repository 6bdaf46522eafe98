// Frames a second of the device input transform and the alpha refinement
// on PoCL against the processor layers (the process-wide worker pool).
// Each device iteration ends with a finish of the queue, so it measures
// the whole upload, conversion and kernel.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/gpu/OpenCLListing.h"
#include "tessel/native/layers/InputTransform.h"
#include "tessel/native/layers/OutputUpdate.h"

using namespace tessel;

namespace {

// Builds seeded input and a layer outside the timing, then times that layer frame by frame, on the
// device and on the processor. runFrames and refinement hold the timed loops for both twins, so a
// pair differs only in its layers and in the finish. The device cases share one context from
// benchContext(), which they check for null before creating a layer from it.
constexpr int32_t kFrameWidth = 1280, kFrameHeight = 720, kOutWidth = 640, kOutHeight = 360;

// The first device of the test mode's listing (PoCL), or null.
ocl::OpenCLContext* benchContext() {
  // The Ref lives on the heap and is never deleted, so no destructor releases the context at
  // process exit. The lambda runs on the first call only, and a null result is kept as well.
  static Ref<ocl::OpenCLContext>& context = *new Ref<ocl::OpenCLContext>([] {
    ocl::OpenCLTestMode mode;
    mode.on = true;
    // Must come before the listing, which otherwise leaves out a processor device.
    ocl::setOpenCLTestMode(mode);
    for (const auto& p : ocl::gatherOpenclPlatforms())
      for (const auto& d : p.devices) return ocl::OpenCLContext::create(p.id, d.id);
    return Ref<ocl::OpenCLContext>();
  }());
  return context.get();
}

std::vector<uint8_t> benchBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

struct BenchFrame {
  std::vector<uint8_t> planes[3];
  int32_t stride;
};
// Plane sizes at 1280 x 720: code 3 has one plane of 3840 x 720 bytes; code 2 has 1280 x 720 and
// then 1280 x 360; code 5 has 1280 x 720 and then two of 640 x 360. Planes a code does not use
// stay empty.
BenchFrame frameOf(int32_t code, int32_t width, int32_t height) {
  BenchFrame f;
  const int32_t pitch = code == 3 ? 3 * width : width;
  f.stride = pitch;
  f.planes[0] = benchBytes(size_t(pitch) * height, 1);
  if (code == 2) f.planes[1] = benchBytes(size_t(pitch) * height / 2, 2);
  if (code == 5) f.planes[1] = f.planes[2] = benchBytes(size_t(pitch / 2) * height / 2, 3);
  return f;
}
// Tests for empty because data() of an empty vector need not be null.
const uint8_t* planeOf(const std::vector<uint8_t>& p) { return p.empty() ? nullptr : p.data(); }

void runFrames(benchmark::State& state, Layer& layer, const BenchFrame& f, int32_t w, int32_t h, bool device) {
  for (auto _ : state) {
    Ref<Tensor> out = layer.uploadRun(planeOf(f.planes[0]), planeOf(f.planes[1]), planeOf(f.planes[2]), w, h, f.stride);
    // Inside the timing: without it an iteration could end with device work still queued.
    if (device) benchContext()->finish();
    benchmark::DoNotOptimize(out.get());
  }
  // Divided by wall time, as the registrations ask for UseRealTime: 200 iterations in 0.5 s give
  // 400.
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Codes 2 and 5 convert to RGB, code 3 is resized.
void BM_UploadRunOpenCL(benchmark::State& state) {
  const int32_t code = static_cast<int32_t>(state.range(0));
  if (!benchContext()) return state.SkipWithError("no OpenCL device");
  Ref<Layer> layer(benchContext()->createInputTransform(code, kOutWidth, kOutHeight, 3, true, false, 0));
  // The temporary frame lives until runFrames returns, so the plane pointers stay valid throughout
  // the loop.
  runFrames(state, *layer, frameOf(code, kFrameWidth, kFrameHeight), kFrameWidth, kFrameHeight, true);
}
void BM_UploadRunProcessor(benchmark::State& state) {
  const int32_t code = static_cast<int32_t>(state.range(0));
  Ref<Layer> layer(InputTransform::create(code, kOutWidth, kOutHeight, 3, true, false, 0));
  runFrames(state, *layer, frameOf(code, kFrameWidth, kFrameHeight), kFrameWidth, kFrameHeight, false);
}
// A code-3 frame of the output's size: uploaded, no kernel.
void BM_PassThroughOpenCL(benchmark::State& state) {
  if (!benchContext()) return state.SkipWithError("no OpenCL device");
  Ref<Layer> layer(benchContext()->createInputTransform(3, kOutWidth, kOutHeight, 3, true, false, 0));
  runFrames(state, *layer, frameOf(3, kOutWidth, kOutHeight), kOutWidth, kOutHeight, true);
}
void BM_PassThroughProcessor(benchmark::State& state) {
  Ref<Layer> layer(InputTransform::create(3, kOutWidth, kOutHeight, 3, true, false, 0));
  runFrames(state, *layer, frameOf(3, kOutWidth, kOutHeight), kOutWidth, kOutHeight, false);
}

Ref<Tensor> benchImage(const Shape& shape, uint32_t seed) {
  Ref<Tensor> t(new Tensor(TensorType::u8, shape));
  const std::vector<uint8_t> b = benchBytes(size_t(t->byteSize()), seed);
  std::copy(b.begin(), b.end(), t->cpuWrite<uint8_t>());
  return t;
}

void refinement(benchmark::State& state, Layer& across, Layer& down, bool device) {
  Ref<Tensor> a = benchImage({kOutHeight, kOutWidth, 3}, 1), b = benchImage({kOutHeight, kOutWidth, 3}, 2);
  Ref<Tensor> mask = benchImage({kOutHeight, kOutWidth, 1}, 3);
  for (auto _ : state) {
    // The inner call runs first and its result is the mask of the second pass. Every iteration
    // starts again from the same mask, so the work does not drift with the iteration count.
    Ref<Tensor> out = down.runUpdate(a, b, across.runUpdate(a, b, mask));
    if (device) benchContext()->finish();
    benchmark::DoNotOptimize(out.get());
  }
  // Both passes together count as one frame.
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_OutputUpdateOpenCL(benchmark::State& state) {
  if (!benchContext()) return state.SkipWithError("no OpenCL device");
  Ref<Layer> across(benchContext()->createOutputUpdate(kOutWidth, kOutHeight, true));
  Ref<Layer> down(benchContext()->createOutputUpdate(kOutWidth, kOutHeight, false));
  refinement(state, *across, *down, true);
}
void BM_OutputUpdateProcessor(benchmark::State& state) {
  Ref<Layer> across(OutputUpdate::create(kOutWidth, kOutHeight, true));
  Ref<Layer> down(OutputUpdate::create(kOutWidth, kOutHeight, false));
  refinement(state, *across, *down, false);
}

}  // namespace

// Interleaved: each device case beside its processor twin.
BENCHMARK(BM_UploadRunOpenCL)->Arg(2)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
// Same codes as the device case, so rows compare one to one. Wall time is needed here too: the
// calling thread's CPU time would leave out the pool's workers.
BENCHMARK(BM_UploadRunProcessor)->Arg(2)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassThroughOpenCL)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassThroughProcessor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OutputUpdateOpenCL)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OutputUpdateProcessor)->Unit(benchmark::kMillisecond)->UseRealTime();
