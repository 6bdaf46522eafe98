// The input transform: NV12 1280 x 720 into RGB 640 x 360 (UInt8 and
// Float32) and RGB 1920 x 1080 into RGB 640 x 360, at 1 and 2 workers.
#include <benchmark/benchmark.h>

#include "FrameSource.h"
#include "tessel/native/layers/InputTransform.h"

using namespace framebench;
using tessel::InputTransform;
using tessel::Ref;

namespace {

// Times one InputTransform::uploadRun call per iteration on a fixed random frame. The input code
// selects the source: 2 takes the NV12 frame with a separate chroma pointer, and the code 3 used
// by the other caller takes the packed RGB frame. The frames are static vectors, so the raw
// pointers stay valid throughout the loop.
void transform(benchmark::State& state, int32_t input, bool bytes) {
  Ref<InputTransform> t(InputTransform::create(input, kOutWidth, kOutHeight, 3, bytes, false, 0));
  t->setWorkerPool(poolOf(static_cast<int32_t>(state.range(0))));
  const bool nv12 = input == 2;
  const uint8_t* frame = nv12 ? nv12Frame().data() : rgbFrame().data();
  const int32_t w = nv12 ? kNv12Width : kRgbWidth, h = nv12 ? kNv12Height : kRgbHeight;
  // The chroma rows follow the Y plane directly, at byte 1280 * 720 = 921600.
  const uint8_t* chroma = nv12 ? frame + static_cast<size_t>(w) * h : nullptr;
  // Bytes per row: 1280 for the Y plane, 1920 * 3 = 5760 for RGB.
  const int32_t stride = nv12 ? w : w * 3;
  for (auto _ : state) benchmark::DoNotOptimize(t->uploadRun(frame, chroma, nullptr, w, h, stride).get());
  state.counters["workers"] = static_cast<double>(state.range(0));
}

void BM_TransformNv12ToRgbUInt8(benchmark::State& state) { transform(state, 2, true); }
void BM_TransformNv12ToRgbFloat32(benchmark::State& state) { transform(state, 2, false); }
void BM_TransformRgbToRgbUInt8(benchmark::State& state) { transform(state, 3, true); }

}  // namespace

// The argument indexes the three-entry table in poolOf, so it must not exceed 2.
BENCHMARK(BM_TransformNv12ToRgbUInt8)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransformNv12ToRgbFloat32)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransformRgbToRgbUInt8)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
