// What a user of a large dataset waits for in the shell, at several dataset
// sizes, so that a cost growing faster than the dataset shows as a rising
// time per photograph: a folder scanned into a new catalog, the same folder
// rescanned, "Mark as Good + Go Next" (the label file and the catalog
// written, the next photograph opened and drawn), the count report's text,
// and the dataset closed.  The photographs are a few small JPEGs under many
// names (hard links) in folders of 250.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "bench/pnd/shell/BenchShell.h"
#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/TwoPhase.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/HeadlessHost.h"
#include "platform/nme/Lib.h"
#include "platform/nme/MainThread.h"
#include "pnd/BitmapManager.h"
#include "pnd/browser/SourceView.h"
#include "pnd/dataset/DataScanner.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/labels/Data.h"
#include "pnd/shell/PendryApp.h"
#include "support/TestHost.h"
#include "tessel/host/Tensor.h"

namespace {

namespace fs = std::filesystem;
constexpr int kPerFolder = 250;

fs::path benchRoot() {
  static const fs::path root = [] {
    fs::path d = fs::temp_directory_path() / ("corvane-large-dataset-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return root;
}

// Three small photographs of different sizes, written once.
const std::vector<fs::path>& originals() {
  static const std::vector<fs::path> paths = [] {
    std::vector<fs::path> out;
    const int sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}};
    for (int i = 0; i < 3; ++i) {
      const int w = sizes[i][0], h = sizes[i][1];
      auto b = nme::BitmapData::create(w, h, false, 0);
      std::vector<uint32_t> px(size_t(w) * size_t(h));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          px[size_t(y) * size_t(w) + size_t(x)] = 0xFF000000u | uint32_t((x * 255 / w + i * 40) & 255) << 16 |
                                                  uint32_t(y * 255 / h) << 8 | uint32_t((x ^ y) & 255);
      b->setPixels(px);
      const fs::path path = benchRoot() / ("original" + std::to_string(i) + ".jpg");
      b->save(path.string(), "jpg", 0.9);
      out.push_back(path);
    }
    return out;
  }();
  return paths;
}

// A folder of n photographs in sub-folders of kPerFolder.
std::string photoFolder(int n) {
  static std::map<int, std::string> made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  const fs::path folder = benchRoot() / ("photos" + std::to_string(n));
  for (int i = 0; i < n; ++i) {
    const fs::path sub = folder / ("part" + std::to_string(i / kPerFolder));
    fs::create_directories(sub);
    fs::create_hard_link(originals()[size_t(i) % originals().size()], sub / ("frame" + std::to_string(i) + ".jpg"));
  }
  return made[n] = folder.string();
}

struct Rig {
  Rig() : host(1280, 800, 1) {
    shell = benchshell::makeShell();
  }
  ~Rig() {
    if (shell && shell->parent()) shell->parent()->removeChild(shell);
  }
  // Main-thread jobs and frames until done holds.
  template <class Done>
  bool pumpUntil(Done done) {
    for (int i = 0; i < 100000 && !done(); ++i) {
      host.pump();
      host.step();
      if (!done()) nme::waitForMainThreadJobs(0.002);
    }
    return done();
  }
  // Everything queued has run: the label loader and the image cache idle,
  // the main-thread queue empty.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      pnd::DataScanner::waitUntilIdle(60);
      pnd::BitmapManager::instance().waitUntilIdle();
      host.pump();
      host.step();
    }
  }
  bool scan(const std::string& folder, bool forceNew) {
    shell->doScanOrRescan(folder, nullptr, forceNew);
    return pumpUntil([&] { return shell->scanner == nullptr; });
  }
  nme::HeadlessHost host;
  std::shared_ptr<pnd::PendryApp> shell;
};

std::unique_ptr<Rig>& rigHolder() {
  static std::unique_ptr<Rig> r;
  return r;
}
Rig& rig() {
  if (!rigHolder()) rigHolder() = std::make_unique<Rig>();
  return *rigHolder();
}

// Seconds per photograph (shown with its prefix, "u" for microseconds).
void perPhotograph(benchmark::State& state, int n) {
  state.counters["per_photo"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A folder scanned into a new catalog, until the scan's end (catalog
// written, first photograph open).
void BM_ScanNewCatalog(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string folder = photoFolder(n);
  Rig& r = rig();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(fs::path(folder) / ("catalog." + pnd::PendryApp::datasetExtension));
    r.settle();
    state.ResumeTiming();
    if (!r.scan(folder, true)) state.SkipWithError("the scan did not end");
    state.PauseTiming();
    if (!r.shell->dataset || r.shell->dataset->getFileCount() != n) state.SkipWithError("photographs missing");
    r.settle();
    state.ResumeTiming();
  }
  perPhotograph(state, n);
}
BENCHMARK(BM_ScanNewCatalog)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The open dataset's folder scanned again.
void BM_Rescan(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string folder = photoFolder(n);
  Rig& r = rig();
  if (!r.scan(folder, true)) state.SkipWithError("the first scan did not end");
  for (auto _ : state) {
    state.PauseTiming();
    r.settle();
    state.ResumeTiming();
    if (!r.scan(folder, false)) state.SkipWithError("the rescan did not end");
    state.PauseTiming();
    if (!r.shell->dataset || r.shell->dataset->getFileCount() != n) state.SkipWithError("photographs missing");
    r.settle();
    state.ResumeTiming();
  }
  perPhotograph(state, n);
}
BENCHMARK(BM_Rescan)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// "Mark as Good + Go Next" through the dataset, one step a run, until the
// next photograph is drawn.
void BM_MarkGoodGoNext(benchmark::State& state) {
  const int n = int(state.range(0));
  Rig& r = rig();
  if (!r.scan(photoFolder(n), true)) state.SkipWithError("the scan did not end");
  r.settle();
  const auto& sources = r.shell->dataset->getSourceList();
  size_t at = 0;
  r.shell->loadSourceInfo(sources[0]);
  for (auto _ : state) {
    state.PauseTiming();
    if (at + 1 >= sources.size()) {
      at = 0;
      r.shell->loadSourceInfo(sources[0]);
    }
    r.settle();
    state.ResumeTiming();
    r.shell->onSaveNext(pnd::Data::StatusGood);
    r.host.step();
    ++at;
    state.PauseTiming();
    if (!r.shell->project || r.shell->project->sourceInfo != sources[at]) state.SkipWithError("the next image did not open");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MarkGoodGoNext)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The count report's rows and text (the file itself is one crash-safe write).
void BM_ReportText(benchmark::State& state) {
  const int n = int(state.range(0));
  Rig& r = rig();
  if (!r.scan(photoFolder(n), true)) state.SkipWithError("the scan did not end");
  r.settle();
  for (auto _ : state) benchmark::DoNotOptimize(r.shell->reportText(r.shell->getReport()));
  perPhotograph(state, n);
}
BENCHMARK(BM_ReportText)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The batch runner over every photograph with a job that only answers a
// result (no network): what is left is the runner's own cost per photograph,
// the label file and the catalog written.  paced:1 is the shell's own store
// (the catalog written at the run's pace), paced:0 the same store writing
// the catalog for every result, as it did before.  The runs alternate the
// result's status, so every result changes its photograph's summary, as a
// first detection does.
void BM_BatchApply(benchmark::State& state) {
  const int n = int(state.range(0));
  const bool paced = state.range(1) != 0;
  Rig& r = rig();
  if (!r.scan(photoFolder(n), true)) state.SkipWithError("the scan did not end");
  r.settle();
  pnd::PendryApp::ApplyBatch everyResult = [](const pnd::SourceInfoRef& s, const pnd::DataRef& d) {
    if (!s->data()) s->loadData();
    pnd::BatchProcess::doApplyBatch(s, d);
  };
  int run = 0;
  for (auto _ : state) {
    const int status = ++run % 2 ? pnd::Data::StatusUnverified : pnd::Data::StatusBad;
    bool done = false;
    const auto sources = r.shell->dataset->getSourceList();
    r.shell->doBatchProcess(
        [status](const pnd::SourceInfoRef&) {
          auto d = pnd::Data::make();
          d->status = status;
          return d;
        },
        [sources] { return std::vector<pnd::SourceInfoRef>(sources.begin(), sources.end()); }, [&] { done = true; },
        paced ? nullptr : everyResult);
    if (!r.pumpUntil([&] { return done; })) state.SkipWithError("the run did not end");
    state.PauseTiming();
    gm2d::closeAllDialogs();
    if (r.shell->dataset->getSourceList().back()->get_status() != status) state.SkipWithError("results not applied");
    r.settle();
    state.ResumeTiming();
  }
  perPhotograph(state, n);
}
BENCHMARK(BM_BatchApply)
    ->ArgNames({"photos", "paced"})
    ->ArgsProduct({{500, 2000, 5000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// The shell goes before the process's statics (its queued work and the
// image cache's let finish first), then the photographs.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (auto& r = rigHolder()) {
    r->settle();
    r.reset();
  }
  std::error_code ec;
  fs::remove_all(benchRoot(), ec);
  benchmark::Shutdown();
  return 0;
}
