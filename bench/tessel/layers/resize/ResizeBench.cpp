// BilinearResize on a 4000 x 3000 x 3 photograph to 1024 x 512, UInt8 and
// Float32, against a plain single-threaded loop of the same arithmetic.
// The layer uses the worker pool (TESSEL_NUM_THREADS=1 for one thread).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ResizePhoto.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/layers/BilinearResize.h"

using namespace tessel;
using namespace resizebench;

namespace {

// Shared body of the two layer benchmarks. The output starts as an empty reference, and each run
// is given the result of the run before it along with the input.
template <class T>
void layerResize(benchmark::State& state, TensorType type) {
  Ref<Tensor> input = photoTensor<T>(type);
  Ref<BilinearResize> layer(BilinearResize::create(kOutWidth, kOutHeight));
  Ref<Tensor> output;
  for (auto _ : state) {
    output = layer->run(input, output);
    benchmark::DoNotOptimize(output->cpuRead<T>());
  }
  state.counters["workers"] = WorkerPool::global().workerCount();
  // Items are output pixels, not samples: 1024 * 512 = 524,288 per iteration, whatever the channel
  // count.
  state.SetItemsProcessed(state.iterations() * int64_t{kOutWidth} * kOutHeight);
}

// The plain loop: positions from scratch per pixel, the same interpolation.
template <class T>
void plainLoop(const T* in, T* out) {
  // Source pixels per output pixel: 4000 / 1024 = 3.90625 across and 3000 / 512 = 5.859375 down.
  // The division is done in double because an integer one would give 3 and 5.
  const float m00 = static_cast<float>(static_cast<double>(kWidth) / kOutWidth);
  const float m11 = static_cast<float>(static_cast<double>(kHeight) / kOutHeight);
  for (int32_t r = 0; r < kOutHeight; ++r)
    for (int32_t i = 0; i < kOutWidth; ++i) {
      // Pixel centres lie at half positions, hence the + 0.5 and - 0.5. Column 0 maps to 3.90625 *
      // 0.5 - 0.5 = 1.453125, so x0 = 1 and fx = 0.453125.
      const float sx = m00 * (i + 0.5f) - 0.5f, sy = m11 * (r + 0.5f) - 0.5f;
      int32_t x0 = sx < 0 ? 0 : static_cast<int32_t>(sx), y0 = sy < 0 ? 0 : static_cast<int32_t>(sy);
      int32_t x1 = x0 + 1, y1 = y0 + 1;
      float fx = sx < 0 ? 0 : sx - x0, fy = sy < 0 ? 0 : sy - y0;
      // At the far edge both neighbours become the last pixel, which keeps the reads inside the
      // image. With the present sizes the last column maps to 3997.55, so x1 is 3998 and the clamp
      // does not act.
      if (x1 > kWidth - 1) x0 = x1 = kWidth - 1, fx = 0;
      if (y1 > kHeight - 1) y0 = y1 = kHeight - 1, fy = 0;
      for (int32_t c = 0; c < kChannels; ++c) {
        auto p = [&](int32_t y, int32_t x) { return static_cast<float>(in[(y * kWidth + x) * kChannels + c]); };
        const float top = (p(y0, x1) - p(y0, x0)) * fx + p(y0, x0);
        const float bottom = (p(y1, x1) - p(y1, x0)) * fx + p(y1, x0);
        // For uint8_t the cast drops the fraction, so 99.9 is stored as 99.
        out[(r * kOutWidth + i) * kChannels + c] = static_cast<T>((bottom - top) * fy + top);
      }
    }
}

template <class T>
void plainResize(benchmark::State& state, TensorType type) {
  Ref<Tensor> input = photoTensor<T>(type);
  // Allocated once before the timed loop, so the timings cover the arithmetic and not the
  // allocation.
  std::vector<T> out(static_cast<size_t>(kOutWidth) * kOutHeight * kChannels);
  const T* in = input->cpuRead<T>();
  for (auto _ : state) {
    plainLoop(in, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kOutWidth} * kOutHeight);
}

void BM_ResizeLayerUInt8(benchmark::State& state) { layerResize<uint8_t>(state, TensorType::u8); }
void BM_ResizeLayerFloat32(benchmark::State& state) { layerResize<float>(state, TensorType::f32); }
void BM_ResizePlainLoopUInt8(benchmark::State& state) { plainResize<uint8_t>(state, TensorType::u8); }
void BM_ResizePlainLoopFloat32(benchmark::State& state) { plainResize<float>(state, TensorType::f32); }

}  // namespace

BENCHMARK(BM_ResizeLayerUInt8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizePlainLoopUInt8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeLayerFloat32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizePlainLoopFloat32)->Unit(benchmark::kMillisecond);
