// The image loaders on a 4000 x 3000 JPEG (run with CORVANE_BUILD_DIR set to
// the build folder, so the tessel library is found):
// - a 104 x 80 Crop thumbnail cold (decode, halvings, stash encodes) and warm
//   (one cached decode), against the kit's own 1/8 decode plus one bilinear
//   draw (the lower bound) and the plain full decode;
// - TopLeft 512 x 384 with a matrix (the frame locator's input);
// - loadTensor 1024 x 512 and loadImageRect 1024 x 512 (network inputs);
// - the peak resident memory one cold thumbnail adds (counter peak_MB).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "pnd/NNUtils.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/SourceInfo.h"
#include "support/TestHost.h"
#include "tessel/host/Tensor.h"
#include "bench/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using nme::BitmapData;
using nme::BitmapDataRef;
using pnd::ScaleMode;

constexpr int kW = 4000, kH = 3000, kTileW = 104, kTileH = 80;

// A folder with the photograph "photo.jpg", made once.
const std::string& folder() {
  static const std::string dir = [] {
    const fs::path d = benchsupport::scratchFolder("corvane-loader-bench");
    auto b = BitmapData::create(kW, kH, false, 0);
    std::vector<uint32_t> px(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint32_t r = uint32_t(20 + 215 * x / kW), g = uint32_t(20 + 215 * y / kH);
        const uint32_t bl = uint32_t(128 + 100 * std::sin(x * 0.07) * std::sin(y * 0.05));
        px[size_t(y) * kW + size_t(x)] = 0xFF000000u | r << 16 | g << 8 | bl;
      }
    b->setPixels(px);
    b->save((d / "photo.jpg").string(), "jpg", 0.92);
    return d.string();
  }();
  return dir;
}

bool bindOnce() {
  static bool ready = [] {
    static auto* loader = new tessel::LibraryLoader(testhost::loaderFor(testhost::xdllDir()));
    tessel::Tensor::initClass(*loader);
    pnd::SourceInfo::queues() = {};  // no image cache thread
    return tessel::Tensor::tdDownscale.bound();
  }();
  return ready;
}

void dropCache() {
  std::error_code ec;
  fs::remove_all(fs::path(folder()) / "pndda", ec);
}

pnd::SourceRef photoSource(const pnd::DatasetRef& ds) {
  auto s = pnd::SourceInfo::create({.dataset = ds, .parent = ds->root, .imageName = "photo.jpg"});
  s->setImageSizeAsync(kW, kH);  // as the catalog gives it
  return s;
}

void BM_ThumbnailCold(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("tessel not found");
  for (auto _ : state) {
    state.PauseTiming();
    dropCache();
    auto ds = pnd::Dataset::create(folder());
    auto s = photoSource(ds);
    state.ResumeTiming();
    BitmapDataRef tile = s->loadImage(kTileW, kTileH, ScaleMode::Crop);
    benchmark::DoNotOptimize(tile.get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ThumbnailCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThumbnailWarm(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("tessel not found");
  dropCache();
  auto ds = pnd::Dataset::create(folder());
  auto s = photoSource(ds);
  s->loadImage(kTileW, kTileH, ScaleMode::Crop);
  for (auto _ : state) {
    BitmapDataRef tile = s->loadImage(kTileW, kTileH, ScaleMode::Crop);
    benchmark::DoNotOptimize(tile.get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ThumbnailWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lower bound: the kit decodes at 1/8 (500 x 375) and one smoothed draw
// covers the tile.
void BM_KitScaledDecodeAndDraw(benchmark::State& state) {
  const std::string path = folder() + "/photo.jpg";
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    nme::DecodeOptions options;
    options.scaleDenominator = 8;
    BitmapDataRef small = BitmapData::decode(bytes.data(), bytes.size(), options);
    auto tile = BitmapData::create(kTileW, kTileH, false, 0xff000000);
    const double s = std::max(double(kTileW) / small->width(), double(kTileH) / small->height());
    const nme::Matrix m(s, 0, 0, s, (kTileW - small->width() * s) / 2, (kTileH - small->height() * s) / 2);
    tile->draw(*small, &m, nullptr, nullptr, nullptr, true);
    benchmark::DoNotOptimize(tile.get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_KitScaledDecodeAndDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullDecode(benchmark::State& state) {
  const std::string path = folder() + "/photo.jpg";
  for (auto _ : state) benchmark::DoNotOptimize(BitmapData::load(path).get());
}
BENCHMARK(BM_FullDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TopLeft512x384(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("tessel not found");
  auto ds = pnd::Dataset::create(folder(), std::nullopt, false);
  auto s = photoSource(ds);
  for (auto _ : state) {
    nme::Matrix m;
    BitmapDataRef input = s->loadImage(512, 384, ScaleMode::TopLeft, &m, nullptr);
    benchmark::DoNotOptimize(input.get());
  }
}
BENCHMARK(BM_TopLeft512x384)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadTensor1024x512(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("tessel not found");
  auto ds = pnd::Dataset::create(folder(), std::nullopt, false);
  auto s = photoSource(ds);
  for (auto _ : state) {
    nme::Matrix m;
    pnd::OwnedTensor t(s->loadTensor(1024, 512, ScaleMode::Crop, &m));
    benchmark::DoNotOptimize(&t);
  }
}
BENCHMARK(BM_LoadTensor1024x512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadImageRect1024x512(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("tessel not found");
  auto ds = pnd::Dataset::create(folder(), std::nullopt, false);
  auto s = photoSource(ds);
  const nme::Rectangle frame(200, 500, 3600, 1800);  // a frame widened to 2:1
  for (auto _ : state) {
    nme::Matrix m;
    BitmapDataRef input = s->loadImageRect(frame, 1024, 512, ScaleMode::Crop, &m, nullptr);
    benchmark::DoNotOptimize(input.get());
  }
}
BENCHMARK(BM_LoadImageRect1024x512)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident kB of this process ("VmRSS" or "VmHWM").
long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// Resets the peak to the current size, one cold thumbnail, then the peak
// above where it started.
void BM_ThumbnailColdPeakMemory(benchmark::State& state) {
  if (!bindOnce()) return state.SkipWithError("tessel not found");
  double peakMb = 0;
  for (auto _ : state) {
    dropCache();
    auto ds = pnd::Dataset::create(folder());
    auto s = photoSource(ds);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKb("VmRSS:");
    BitmapDataRef tile = s->loadImage(kTileW, kTileH, ScaleMode::Crop);
    benchmark::DoNotOptimize(tile.get());
    peakMb = std::max(peakMb, (statusKb("VmHWM:") - before) / 1024.0);
  }
  state.counters["peak_MB"] = peakMb;
}
BENCHMARK(BM_ThumbnailColdPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
