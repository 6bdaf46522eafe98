// The affine transform and the UInt8 and Float16 conversions on 1.5 million
// elements, each beside a plain scalar loop that does the same arithmetic
// without the exact saturation and conversion rules.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tessel/native/core/Half.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/TransformKernels.h"

namespace {

using namespace tessel;

// Times the library's conversion kernels and hand-written loops over the same kind of input, so
// their items-per-second figures can be compared. Float inputs come from floatSource and byte
// inputs from a wrapping ramp, both built before timing starts. Output buffers are also allocated
// up front and overwritten by each iteration, which keeps allocation out of the measurement.
// Passing the output pointer to DoNotOptimize keeps the compiler from dropping the writes.
constexpr int64_t kCount = 1500000;

Ref<Tensor> floatSource() {
  Ref<Tensor> t = new Tensor(TensorType::f32, {kCount});
  float* p = t->cpuWrite<float>();
  // The ramp repeats after 1000 elements and runs from -40 to about 329.6. With offset 12.5 and
  // scale 0.75 the ends map to about -20.6 and 256.6, so the UInt8 runs meet values beyond both
  // limits as well as values inside.
  for (int64_t i = 0; i < kCount; ++i) p[i] = static_cast<float>(i % 1000) * 0.37f - 40.0f;
  return t;
}

void BM_TransformF32ToU8(benchmark::State& state) {
  Ref<Tensor> src = floatSource();
  std::vector<uint8_t> out(kCount);
  const float* elems = src->cpuRead<float>();
  for (auto _ : state) {
    // Offset and scale must match the constants in BM_BaselineF32ToU8, or the two figures no
    // longer describe the same arithmetic.
    TransformArgs args{12.5, 0.75, out.data()};
    TransformKernel<u8, f32>::run(elems, kCount, args);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_TransformF32ToU8);

void BM_BaselineF32ToU8(benchmark::State& state) {
  Ref<Tensor> src = floatSource();
  std::vector<uint8_t> out(kCount);
  const float* elems = src->cpuRead<float>();
  for (auto _ : state) {
    const double offset = 12.5, scale = 0.75;
    for (int64_t i = 0; i < kCount; ++i) {
      const double v = (elems[i] + offset) * scale;
      // The clamp has to come before the cast, because converting a double outside the range of
      // uint8_t is undefined. The cast then truncates: element 100 is about -3, gives (-3 + 12.5)
      // * 0.75 = 7.125 and is stored as 7.
      out[i] = static_cast<uint8_t>(v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_BaselineF32ToU8);

void BM_TransformU8ToF32(benchmark::State& state) {
  std::vector<uint8_t> src(kCount);
  // Since 7 is odd, 256 consecutive elements take all 256 byte values once before the pattern
  // repeats.
  for (int64_t i = 0; i < kCount; ++i) src[i] = static_cast<uint8_t>(i * 7);
  Ref<Tensor> t = new Tensor(TensorType::u8, {kCount}, src.data());
  std::vector<float> out(kCount);
  for (auto _ : state) {
    // This offset and scale map 0 to -1 and 255 to 1.
    TransformArgs args{-127.5, 1.0 / 127.5, out.data()};
    TransformDispatch<f32>::run(*t, args);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_TransformU8ToF32);

void BM_BaselineU8ToF32(benchmark::State& state) {
  std::vector<uint8_t> src(kCount);
  for (int64_t i = 0; i < kCount; ++i) src[i] = static_cast<uint8_t>(i * 7);
  std::vector<float> out(kCount);
  for (auto _ : state) {
    const double offset = -127.5, scale = 1.0 / 127.5;
    for (int64_t i = 0; i < kCount; ++i) out[i] = static_cast<float>((src[i] + offset) * scale);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_BaselineU8ToF32);

void BM_ToFloat16FromF32(benchmark::State& state) {
  Ref<Tensor> src = floatSource();
  std::vector<Half> out(kCount);
  for (auto _ : state) {
    // The pointer is set again in each iteration, so a pass starts at the beginning of out even if
    // run moves it.
    Half* cursor = out.data();
    ToFloat16Dispatch::run(*src, cursor);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ToFloat16FromF32);

// The compiler's own conversion (ties to even, so not our rule).
void BM_BaselineF32ToF16(benchmark::State& state) {
  Ref<Tensor> src = floatSource();
  const float* elems = src->cpuRead<float>();
  std::vector<_Float16> out(kCount);
  for (auto _ : state) {
    // The source stays below 330, far under the Float16 maximum of 65504, so no element overflows
    // to infinity.
    for (int64_t i = 0; i < kCount; ++i) out[i] = static_cast<_Float16>(elems[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_BaselineF32ToF16);

void BM_ToUInt8ScaledF32(benchmark::State& state) {
  Ref<Tensor> src = floatSource();
  const float* elems = src->cpuRead<float>();
  std::vector<uint8_t> out(kCount);
  for (auto _ : state) {
    ToUInt8Args args{out.data(), 0.5f};
    ToUInt8ScaledKernel<f32>::run(elems, kCount, args);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ToUInt8ScaledF32);

}  // namespace
