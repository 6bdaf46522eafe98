// Tag-and-go-next on the headless window: the open image is saved with
// its status, the next source opens (its image from the preload cache, or
// read and decoded now) and the next frame is drawn.  Four 12-megapixel
// JPEGs; each run starts from the first image.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "bench/pnd/shell/BenchShell.h"
#include "platform/gm2d/TwoPhase.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/HeadlessHost.h"
#include "platform/nme/Lib.h"
#include "pnd/BitmapManager.h"
#include "pnd/browser/SourceView.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/labels/Data.h"
#include "pnd/shell/PendryApp.h"
#include "support/TestHost.h"
#include "tessel/host/Tensor.h"
#include "bench/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
constexpr int kW = 4000, kH = 3000, kImages = 4;

std::vector<std::string> photographs() {
  static const std::vector<std::string> paths = [] {
    const fs::path d = benchsupport::scratchFolder("corvane-shell-bench");
    std::vector<std::string> out;
    for (int i = 0; i < kImages; ++i) {
      auto b = nme::BitmapData::create(kW, kH, false, 0);
      std::vector<uint32_t> px(size_t(kW) * kH);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          px[size_t(y) * kW + size_t(x)] =
              0xFF000000u | uint32_t((x * 255 / kW + i * 40) & 255) << 16 | uint32_t(y * 255 / kH) << 8 | uint32_t((x ^ y) & 255);
      b->setPixels(px);
      const std::string path = (d / ("frame" + std::to_string(i) + ".jpg")).string();
      b->save(path, "jpg", 0.92);
      out.push_back(path);
    }
    return out;
  }();
  return paths;
}

struct Rig {
  Rig() : host(800, 600, 1) {
    shell = benchshell::makeShell();
    dataset = pnd::Dataset::create(std::nullopt, photographs(), false);
    shell->dataset = dataset;
    shell->srcView->setDataset(dataset);
  }
  ~Rig() {
    if (shell && shell->parent()) shell->parent()->removeChild(shell);
  }
  nme::HeadlessHost host;
  std::shared_ptr<pnd::PendryApp> shell;
  pnd::DatasetRef dataset;
};

bool cached(const std::string& path) {
  auto hit = pnd::BitmapManager::instance().cachedImage(path);
  return hit && *hit;
}

// From the first image to the second.  hit: the second image is in the
// preload cache before the command; miss: the cache holds only the first.
void BM_MarkGoodGoNext(benchmark::State& state) {
  const bool hit = state.range(0) != 0;
  Rig rig;
  const auto& sources = rig.dataset->getSourceList();
  for (auto _ : state) {
    state.PauseTiming();
    rig.shell->loadSourceInfo(sources[0]);
    rig.host.step();
    const std::string next = sources[1]->getImagePath();
    if (hit) {
      for (int i = 0; i < 2000 && !cached(next); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      pnd::BitmapManager::instance().waitUntilIdle();
      std::vector<pnd::CacheSourceRef> only{sources[0]};
      pnd::BitmapManager::preload(&only);
    }
    if (cached(next) != hit) state.SkipWithError("the cache is not in the state asked for");
    state.ResumeTiming();
    rig.shell->onSaveNext(pnd::Data::StatusGood);
    rig.host.step();
    state.PauseTiming();
    if (!rig.shell->project || rig.shell->project->sourceInfo != sources[1] || !rig.shell->project->image)
      state.SkipWithError("the next image did not open");
    pnd::BitmapManager::instance().waitUntilIdle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MarkGoodGoNext)->ArgName("preloaded")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
