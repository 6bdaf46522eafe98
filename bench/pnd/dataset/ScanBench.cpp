// The folder scan of 100,000 images in nested folders (100 folders of 1,000
// under 10 parents), without and with a label file beside every image,
// against a bare recursive directory walk of the same tree (with the label
// files: the walk also reads each one).  Counters: files per second, the
// hand-over batches and the main thread's time per batch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/nme/MainThread.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/DirectoryScanner.h"
#include "pnd/dataset/SourceInfo.h"
#include "pnd/labels/Data.h"

namespace {

namespace fs = std::filesystem;
constexpr int kParents = 10;
constexpr int kFolders = 10;
constexpr int kImages = 1000;

// The trees, made once per process in the temporary folder and removed at
// its end.
struct Trees {
  // Slot 0 is the tree without labels, slot 1 the one with them; an empty string means not built
  // yet, so the destructor skips it.
  std::string paths[2];
  ~Trees() {
    std::error_code ec;
    for (const auto& p : paths)
      if (!p.empty()) fs::remove_all(p, ec);
  }
};

// Builds the tree on the first call for each kind and answers the stored path afterwards. The path
// is stored before the files are written, so later calls do not check that the tree is complete.
const std::string& tree(bool labels) {
  static Trees trees;
  auto& paths = trees.paths;
  std::string& p = paths[labels ? 1 : 0];
  if (!p.empty()) return p;
  p = (fs::temp_directory_path() / ("corvane-scan-bench-" + std::to_string(labels) + "-" +
                                     std::to_string(::getpid())))
          .string();
  fs::remove_all(p);
  std::string label;
  // One label is saved through Data, read back and removed before the tree is filled. Its bytes
  // are then written beside each image, which spares 100,000 full saves and leaves no stray file
  // for the scan to find.
  if (labels) {
    auto d = pnd::Data::make();
    d->status = pnd::Data::StatusUnverified;
    std::string one = p + "/one" + pnd::SourceInfo::dataPathExt;
    fs::create_directories(p);
    d->save(one);
    std::ifstream in(one, std::ios::binary);
    label.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(one);
  }
  for (int a = 0; a < kParents; ++a)
    for (int b = 0; b < kFolders; ++b) {
      std::string dir = p + "/site" + std::to_string(a) + "/tray" + std::to_string(b);
      fs::create_directories(dir);
      for (int i = 0; i < kImages; ++i) {
        std::string stem = dir + "/IMG_" + std::to_string(i);
        std::ofstream(stem + ".jpg") << "x";
        if (labels) std::ofstream(stem + pnd::SourceInfo::dataPathExt, std::ios::binary) << label;
      }
    }
  return p;
}

void BM_Scan(benchmark::State& state) {
  const bool labels = state.range(0) != 0;
  const std::string& root = tree(labels);
  double mainSeconds = 0;
  int64_t batches = 0, files = 0;
  for (auto _ : state) {
    auto ds = pnd::Dataset::create(root, std::nullopt, false);
    bool done = false;
    // The callbacks hold references to locals of this function, so the loop below must run until
    // the completion callback has set done.
    pnd::DirectoryScanner::start(
        ds, nullptr, [] {}, [&done](const pnd::DirectoryScannerRef&) { done = true; }, [&batches] { ++batches; });
    while (!done) {
      nme::waitForMainThreadJobs(0.01);
      auto t0 = std::chrono::steady_clock::now();
      nme::pollMainThreadJobs();
      // Only the polling is counted as main thread time, not the wait before it; polls that find
      // no job add their small share too.
      mainSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // The count is taken before close, and close itself is part of the timed iteration.
    files += ds->getFileCount();
    ds->close();
  }
  state.SetItemsProcessed(files);
  state.counters["files_per_s"] = benchmark::Counter(double(files), benchmark::Counter::kIsRate);
  // Averaged over iterations, while the time per batch below divides two totals and gives 0 when
  // no batch came.
  state.counters["batches"] = benchmark::Counter(double(batches), benchmark::Counter::kAvgIterations);
  state.counters["main_ms_per_batch"] = batches ? 1000.0 * mainSeconds / double(batches) : 0.0;
}
// Wall time is needed because this thread's CPU time would leave out its waits for the scan.
BENCHMARK(BM_Scan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareWalk(benchmark::State& state) {
  const bool labels = state.range(0) != 0;
  const std::string& root = tree(labels);
  int64_t files = 0;
  for (auto _ : state) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      // Skips folders and label files, so both variants count the same 100,000 images per pass.
      if (e.path().extension() != ".jpg") continue;
      ++files;
      if (labels) {
        std::ifstream in(fs::path(e.path()).replace_extension(pnd::SourceInfo::dataPathExt), std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        benchmark::DoNotOptimize(bytes);
      }
    }
  }
  state.SetItemsProcessed(files);
  state.counters["files_per_s"] = benchmark::Counter(double(files), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
