// Filter.run, the image bridge, the labelling's host cost per group and the
// container file, each beside its plain baseline.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/nme/BitmapData.h"
#include "tessel/host/DataType.h"
#include "tessel/host/Filter.h"
#include "tessel/host/Io.h"
#include "tessel/host/NmeTools.h"

namespace {

using hostapibench::bindOnce;
using tessel::DataType;
using tessel::Tensor;

Tensor filled(std::vector<int32_t> shape, double v) {
  return Tensor::create(hostrt::makeFloat(v), DataType::Float32, tessel::intList(shape));
}

// ---- the filter

void BM_FilterRun(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("primitives not in the library yet");
  // The arguments come as height, width, channels, while Filter takes the width first: {512, 1024,
  // 1} makes f(1024, 512, 2.2).
  const int h = static_cast<int>(state.range(0)), w = static_cast<int>(state.range(1)),
            ch = static_cast<int>(state.range(2));
  tessel::Filter f(w, h, 2.2);
  // A single channel is passed as a two-dimensional [h, w] tensor, not as [h, w, 1].
  Tensor src = filled(ch == 1 ? std::vector<int32_t>{h, w} : std::vector<int32_t>{h, w, ch}, 0.5);
  for (auto _ : state) f.run(src);
}
BENCHMARK(BM_FilterRun)->Args({512, 1024, 1})->Args({256, 512, 1})->Args({512, 1024, 3})->Unit(benchmark::kMillisecond);

// ---- the image bridge

nme::BitmapDataRef pattern(int w, int h) {
  auto b = nme::BitmapData::create(w, h, false, 0);
  // Each channel is a ramp that wraps at 256, under an opaque alpha. At x = 40, y = 100 red is 280
  // & 255 = 24, green 300 & 255 = 44 and blue 140, which packs to 0xFF182C8C.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->setPixel32(x, y, 0xFF000000u | uint32_t((x * 7) & 255) << 16 | uint32_t((y * 3) & 255) << 8 | uint32_t((x + y) & 255));
  return b;
}

// The picture is written to the temporary directory only when no file of that name is there, and
// it stays for later runs. After a change to pattern() or to the size, the old file must be
// deleted or it will go on being used.
const std::string& photo() {
  static const std::string path = [] {
    const auto p = std::filesystem::temp_directory_path() / "tessel_hostapi_bench_12mp.jpg";
    if (!std::filesystem::exists(p)) pattern(4000, 3000)->save(p.string(), "jpg");
    return p.string();
  }();
  return path;
}

void BM_LoadImageF32_12MP(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("primitives not in the library yet");
  for (auto _ : state) tessel::NmeTools::loadImageF32(photo()).release();
}
// Decodes the same file without making a tensor, so it needs no bindOnce; the gap to the benchmark
// above is what the tensor side adds.
void BM_KitDecode_12MP(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nme::BitmapData::load(photo()));
}
BENCHMARK(BM_LoadImageF32_12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KitDecode_12MP)->Unit(benchmark::kMillisecond);

void BM_ToTensor_1024x512(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("primitives not in the library yet");
  auto b = pattern(1024, 512);
  for (auto _ : state) tessel::NmeTools::toTensor(*b).release();
}
void BM_ToBitmapData_1024x512(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("primitives not in the library yet");
  // Rows come first in the shape: [512, 1024, 3] matches the bitmap 1024 wide and 512 high of the
  // opposite direction.
  Tensor t = filled({512, 1024, 3}, 0.5);
  for (auto _ : state) benchmark::DoNotOptimize(tessel::NmeTools::toBitmapData(t));
}
void BM_Memcpy_1024x512x3Floats(benchmark::State& state) {
  // Both buffers are allocated and filled before the loop, so only the copy of 1,572,864 floats (6
  // MiB) is timed.
  std::vector<float> a(1024 * 512 * 3, 0.5f), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ToTensor_1024x512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToBitmapData_1024x512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_1024x512x3Floats)->Unit(benchmark::kMillisecond);

// ---- the labelling: 10 x 10 blocks between zero lines (about 4,300 groups)

Tensor blocks() {
  // Every 11th row and column is zero, which leaves 93 x 46 full blocks and a strip of cut ones
  // along the right and bottom edges. Labels start at 1 because 0 marks the lines, and the modulo
  // keeps them at 200 or less, within UInt8. Blocks on a diagonal can share a label: the second
  // block of the first row and the first block of the second row are both 2, and only the zero
  // lines keep them apart.
  std::vector<int32_t> v(1024 * 512);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) v[size_t(y) * 1024 + x] = (x % 11 == 10 || y % 11 == 10) ? 0 : 1 + (x / 11 + y / 11) % 200;
  return Tensor::create(hostrt::makeTyped<hostrt::IntArray>(v), DataType::UInt8, tessel::intList({512, 1024}));
}

void BM_ConnectedHost(benchmark::State& state) {
  // bindOnce does not look at cpCreateConnectedPixels, so it is tested here, after the binding has
  // run.
  if (!bindOnce() || !tessel::Connected::cpCreateConnectedPixels.bound())
    return state.SkipWithError("primitives not in the library yet");
  Tensor image = blocks();
  size_t groups = 0;
  for (auto _ : state) groups = tessel::Connected(image).groups.size();
  state.counters["groups"] = double(groups);
  // The rate multiplies the groups by the iterations and divides by the time; the invert flag
  // turns that into time per group. With 4,000 groups and 4 ms per pass it shows 1 microsecond.
  state.counters["per_group"] = benchmark::Counter(double(groups), benchmark::Counter::kIsIterationInvariantRate |
                                                                        benchmark::Counter::kInvert);
}
void BM_ConnectedNativeOnly(benchmark::State& state) {
  if (!bindOnce() || !tessel::Connected::cpCreateConnectedPixels.bound())
    return state.SkipWithError("primitives not in the library yet");
  Tensor image = blocks();
  // The map is created once and handed to each pass, so its allocation stays out of the native
  // figure.
  Tensor map = Tensor::empty(DataType::Int32, tessel::intList({512, 1024}));
  // The bare factory: one record with an empty corners list per group.
  hostrt::Dyn factory = hostrt::makeFunction(0, [](const hostrt::Dyn&, const hostrt::Dyn&) {
    // Each call makes a new record with its own list; a shared one would mix the corners of
    // different groups.
    hostrt::Dyn r = hostrt::makeObject();
    hostrt::setField(r, "corners", hostrt::makeTyped<hostrt::IntArray>());
    return r;
  });
  for (auto _ : state) tessel::Connected::cpCreateConnectedPixels(image.handle(), nullptr, map.handle(), factory, true);
}
BENCHMARK(BM_ConnectedHost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectedNativeOnly)->Unit(benchmark::kMillisecond);

// ---- the container: one 64 MB tensor

void BM_IoRoundTrip64MB(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("primitives not in the library yet");
  // 4096 x 4096 elements of 4 bytes are 67,108,864 bytes, the same size as the plain buffer of the
  // baseline.
  Tensor t = filled({4096, 4096}, 0.25);
  for (auto _ : state) {
    const nme::ByteArray bytes = tessel::Io::encode(t.handle());
    Tensor::fromHandle(tessel::Io::decodeBytes(bytes)).release();
  }
}
void BM_PlainBytesRoundTrip64MB(benchmark::State& state) {
  std::vector<uint8_t> a(size_t(64) << 20, 1);
  for (auto _ : state) {
    // Two new buffers and two copies per pass stand for the encoded bytes and the decoded tensor.
    std::vector<uint8_t> out(a.size());
    std::memcpy(out.data(), a.data(), a.size());
    std::vector<uint8_t> back(out.size());
    std::memcpy(back.data(), out.data(), out.size());
    benchmark::DoNotOptimize(back.data());
  }
}
BENCHMARK(BM_IoRoundTrip64MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBytesRoundTrip64MB)->Unit(benchmark::kMillisecond);

}  // namespace
