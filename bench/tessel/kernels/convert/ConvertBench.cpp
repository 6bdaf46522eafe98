// Converting copies, whole-tensor reads and the channel mean, each beside a
// plain loop that does the same work without the plain-conversion rules.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/ChannelMeanFill.h"
#include "tessel/native/kernels/ConvertCopy.h"
#include "tessel/native/kernels/WholeTensor.h"

namespace {

using namespace tessel;

// 1,048,576 elements.
constexpr int64_t kCount = 1 << 20;

void BM_ConvertCopyF64ToU8(benchmark::State& state) {
  std::vector<double> src(kCount);
  // The values run from -20.5 to 278.5, so some lie below and some above what a uint8_t holds, and
  // the handling of such values is part of the measured work.
  for (int64_t i = 0; i < kCount; ++i) src[i] = static_cast<double>(i % 300) - 20.5;
  std::vector<uint8_t> dst(kCount);
  for (auto _ : state) {
    ConvertCopy<b8>::run(dst.data(), TensorType::f64, src.data(), kCount);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ConvertCopyF64ToU8);

void BM_BaselineF64ToU8(benchmark::State& state) {
  std::vector<double> src(kCount);
  for (int64_t i = 0; i < kCount; ++i) src[i] = static_cast<double>(i % 300) - 20.5;
  std::vector<uint8_t> dst(kCount);
  for (auto _ : state) {
    // The step through int32_t keeps the cast defined for these values: it drops the fraction,
    // then the low eight bits are kept. -20.5 becomes -20 and then 236; 278.5 becomes 278 and then
    // 22.
    for (int64_t i = 0; i < kCount; ++i) dst[i] = static_cast<uint8_t>(static_cast<int32_t>(src[i]));
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_BaselineF64ToU8);

void BM_ReadAllAsF32FromS16(benchmark::State& state) {
  Ref<Tensor> t = new Tensor(TensorType::s16, {kCount});
  t->zero();
  std::vector<float> out(kCount);
  for (auto _ : state) {
    // A fresh cursor per pass makes each read start at the front of out, whether or not run moves
    // it.
    float* cursor = out.data();
    ReadAllAs<f32>::run(*t, cursor);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ReadAllAsF32FromS16);

void BM_ChannelMeanFillS16(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<int16_t> src(kCount), dst(kCount);
  // The product is cut to 16 bits, which gives both signs: i = 1000 makes 37,000, stored as
  // -28,536.
  for (int64_t i = 0; i < kCount; ++i) src[i] = static_cast<int16_t>(i * 37);
  for (auto _ : state) {
    // The third argument counts whole groups of n channels. For n = 3 that is 349,525 groups,
    // which leaves the last element out; for n = 4 it is 262,144 with nothing left over.
    ChannelMeanFill<s16>::run(src.data(), dst.data(), kCount / n, n);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ChannelMeanFillS16)->Arg(3)->Arg(4);

}  // namespace
