// A status change over many sources through the shell's run: one worker
// loads, changes and writes each label file; the hand-back writes the
// catalog once.  Real label files in a temporary folder; the labels are
// dropped from memory before each run, so every run reads every file.
// The comparison writes the catalog after each source, as a run without
// the single hand-back would.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/gm2d/TwoPhase.h"
#include "platform/nme/HeadlessHost.h"
#include "platform/nme/Lib.h"
#include "platform/nme/MainThread.h"
#include "pnd/browser/SourceView.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/labels/Data.h"
#include "pnd/shell/PendryApp.h"
#include "support/TestHost.h"
#include "tessel/host/Tensor.h"

namespace {

namespace fs = std::filesystem;

struct Rig {
  explicit Rig(int n) : host(800, 600, 1) {
    static auto* loader = new tessel::LibraryLoader(testhost::loaderFor(testhost::xdllDir()));
    tessel::Tensor::initClass(*loader);
    nme::Lib::create(nullptr);
    // No background label reads or thumbnails: the run alone touches the files.
    auto& q = pnd::SourceInfo::queues();
    q.queueThumbnail = [](const pnd::CacheSourceRef&) {};
    q.dropThumbnail = [](const pnd::CacheSource*) {};
    q.queueLabels = [](const pnd::SourceRef&) {};
    q.dropLabels = [](const pnd::SourceInfo*) {};
    folder = fs::temp_directory_path() / ("corvane-commands-bench-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(n));
    fs::create_directories(folder);
    std::vector<std::string> images;
    for (int i = 0; i < n; ++i) images.push_back((folder / ("frame" + std::to_string(i) + ".jpg")).string());
    auto categories = std::make_shared<pnd::LabelInfoList>();
    categories->push_back(pnd::LabelInfo::make("Brood Cell", pnd::LabelType::LabelPoint, 0x00FF00, 0));
    shell = gm2d::create<pnd::PendryApp>(categories, true);
    dataset = pnd::Dataset::create(std::nullopt, images, false);
    dataset->filename = (folder / "catalog.pndd").string();
    for (const auto& s : dataset->getSourceList()) {
      pnd::Data d;
      d.points = std::make_shared<pnd::PointList>();
      d.pointTypes = std::make_shared<pnd::IntList>();
      for (int p = 0; p < 50; ++p) d.points->push_back(std::make_shared<nme::Point>(p, p)), d.pointTypes->push_back(0);
      d.save(s->getDataPath());
    }
    shell->dataset = dataset;
    shell->srcView->setDataset(dataset);
  }
  ~Rig() {
    if (shell && shell->parent()) shell->parent()->removeChild(shell);
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  void dropLabels() {
    for (const auto& s : dataset->getSourceList()) s->clearData();
    dataset->catalogRequests.clear();
  }
  void waitForHandBack() {
    while (shell->progress) {
      nme::pollMainThreadJobs();
      if (shell->progress) nme::waitForMainThreadJobs(0.001);
    }
  }
  nme::HeadlessHost host;
  fs::path folder;
  std::shared_ptr<pnd::PendryApp> shell;
  pnd::DatasetRef dataset;
};

// Sources per second; "catalogWrites" per run.
void BM_StatusChangeRun(benchmark::State& state) {
  Rig rig(int(state.range(0)));
  int status = pnd::Data::StatusGood;
  double writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.dropLabels();
    status = status == pnd::Data::StatusGood ? pnd::Data::StatusBad : pnd::Data::StatusGood;
    state.ResumeTiming();
    rig.shell->applyToSourceList(
        rig.dataset->getSourceList(), [status](const pnd::SourceInfoRef& s) { s->set_status(status); }, nullptr,
        "Set Source Status");
    rig.waitForHandBack();
    writes = double(rig.dataset->catalogRequests.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["catalogWrites"] = writes;
}
// One run per iteration: each writes every label file through the crash-safe
// writer, which syncs each one.
BENCHMARK(BM_StatusChangeRun)->Arg(10000)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same change with the catalog written after every source.
void BM_StatusChangeCatalogPerSource(benchmark::State& state) {
  Rig rig(int(state.range(0)));
  int status = pnd::Data::StatusGood;
  for (auto _ : state) {
    state.PauseTiming();
    rig.dropLabels();
    status = status == pnd::Data::StatusGood ? pnd::Data::StatusBad : pnd::Data::StatusGood;
    state.ResumeTiming();
    for (const auto& s : rig.dataset->getSourceList()) {
      s->loadData();
      s->set_status(status);
      s->saveData(true);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StatusChangeCatalogPerSource)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
