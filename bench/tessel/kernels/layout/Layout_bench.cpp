// The layout conversions of accelerator transfers on a [512, 1024, 32]
// Float32 image (64 MiB), against std::memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tessel/native/core/Tensor.h"

namespace {

using tessel::Ref;
using tessel::Tensor;

// Members are initialised in the order of declaration: image must come first because src takes its
// length from it, and src before dst for the same reason. The benchmarks convert between src and
// dst; image supplies the shape and the byte count.
struct Buffers {
  Ref<Tensor> image = new Tensor(tessel::TensorType::f32, {512, 1024, 32});
  std::vector<float> src, dst;
  Buffers() : src(static_cast<size_t>(image->elementCount())), dst(src.size()) {
    // Repeats 0 to 65,535, all exact as floats; element 65,537 is 1.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i & 0xFFFF);
  }
  // Counts the bytes in one direction only, 64 MiB per pass, the same for the copy and both
  // conversions.
  void count(benchmark::State& state) const {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * image->byteSize());
  }
};

void BM_Memcpy(benchmark::State& state) {
  Buffers b;
  for (auto _ : state) {
    std::memcpy(b.dst.data(), b.src.data(), static_cast<size_t>(b.image->byteSize()));
    benchmark::ClobberMemory();
  }
  b.count(state);
}

void BM_NhwcToNchw(benchmark::State& state) {
  Buffers b;
  for (auto _ : state) {
    b.image->convertToNchw(b.dst.data(), b.src.data());
    benchmark::ClobberMemory();
  }
  b.count(state);
}

void BM_NchwToNhwc(benchmark::State& state) {
  Buffers b;
  for (auto _ : state) {
    // The source is the same ramp as before, merely read as planar data.
    b.image->convertToNhwc(b.dst.data(), b.src.data());
    benchmark::ClobberMemory();
  }
  b.count(state);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NhwcToNchw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NchwToNhwc)->Unit(benchmark::kMillisecond);

}  // namespace
