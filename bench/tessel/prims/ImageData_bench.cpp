// tdSetImageData / tdGetImageData at 1024 x 512 x 3 through the built
// library: UInt8 pixels into a Float32 tensor and back (plain and centred),
// the packed UInt8 block copies, and memcpy of the same byte counts.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "hostrt/Value.h"
#include "tessel/host/Loader.h"
#include "tessel/host/Primitive.h"

namespace {

using hostrt::Dyn;

constexpr int kH = 512, kW = 1024, kC = 3;
constexpr int64_t kSamples = int64_t{kH} * kW * kC;

struct Library {
  tessel::LibraryLoader loader{tessel::LibraryLoader::systemPlatform(), tessel::programFolder() + ".."};
  tessel::Primitive<"oioo"> fromDynamic{"tdFromDynamic"};
  tessel::Primitive<"ooiv"> setImageData{"tdSetImageData"};
  tessel::Primitive<"ooibv"> getImageData{"tdGetImageData"};
  Library() {
    loader.pushSearchFolder("xdll/Linux64");
    fromDynamic.bindWith(loader, "tessel");
    setImageData.bindWith(loader, "tessel");
    getImageData.bindWith(loader, "tessel");
  }
  Dyn image(int type) {
    return fromDynamic(nullptr, type, hostrt::makeTyped<hostrt::IntArray>({kH, kW, kC}));
  }
};

Library& lib() {
  static auto* l = new Library;
  return *l;
}

constexpr int kUInt8 = 0x2000008, kFloat32 = 0x4000020;

Dyn pixels() {
  std::vector<uint8_t> p(static_cast<size_t>(kSamples));
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7);
  return hostrt::makeTyped<hostrt::ByteArrayValue>(std::move(p));
}

void BM_SetImageData_UInt8ToFloat32(benchmark::State& state) {
  Dyn t = lib().image(kFloat32), p = pixels();
  for (auto _ : state) lib().setImageData(t, p, 0);
  state.SetBytesProcessed(state.iterations() * kSamples * 5);  // 1 byte read, 4 written
}
BENCHMARK(BM_SetImageData_UInt8ToFloat32);

void BM_GetImageData_Float32ToUInt8(benchmark::State& state) {
  const bool centred = state.range(0) != 0;
  Dyn t = lib().image(kFloat32), p = pixels();
  lib().setImageData(t, p, 0);
  for (auto _ : state) lib().getImageData(t, p, 0, centred);
  state.SetBytesProcessed(state.iterations() * kSamples * 5);
  state.SetLabel(centred ? "centred" : "plain");
}
BENCHMARK(BM_GetImageData_Float32ToUInt8)->Arg(0)->Arg(1);

void BM_SetImageData_UInt8Packed(benchmark::State& state) {
  Dyn t = lib().image(kUInt8), p = pixels();
  for (auto _ : state) lib().setImageData(t, p, 0);
  state.SetBytesProcessed(state.iterations() * kSamples * 2);
}
BENCHMARK(BM_SetImageData_UInt8Packed);

void BM_GetImageData_UInt8Rows(benchmark::State& state) {
  // A step one byte longer than a row: the row-by-row path.
  Dyn t = lib().image(kUInt8);
  Dyn p = hostrt::makeTyped<hostrt::ByteArrayValue>(std::vector<uint8_t>(static_cast<size_t>(kH) * (kW * kC + 1)));
  for (auto _ : state) lib().getImageData(t, p, kW * kC + 1, false);
  state.SetBytesProcessed(state.iterations() * kSamples * 2);
}
BENCHMARK(BM_GetImageData_UInt8Rows);

// memcpy of the bytes a conversion moves (5 per sample) and of the UInt8
// image (2 per sample: read and write).
void BM_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> a(n, 1), b(n);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * 2));
}
BENCHMARK(BM_Memcpy)->Arg(kSamples)->Arg(kSamples * 4);

}  // namespace
