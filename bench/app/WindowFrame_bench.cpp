// One frame of the whole application window (800 x 600, headless) while
// the dataset browser scrolls, with the open image's 5,000 markers shown:
// the budget is one 60 Hz frame (16.7 ms).  The application is started as
// the program starts it, on a dataset of 200 sources (the sample
// photograph under 200 names) whose thumbnails are loaded first; each
// iteration moves the browser by one row or one window, alternating down
// and up, and draws the frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "app/ApplicationDocument.h"
#include "app/Startup.h"
#include "platform/nme/Assets.h"
#include "platform/nme/HeadlessHost.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Stage.h"
#include "platform/nme/Storage.h"
#include "pnd/BitmapManager.h"
#include "pnd/browser/SourceView.h"
#include "pnd/dataset/Dataset.h"
#include "support/TestHost.h"
#include "tessel/host/ModelApi.h"
#include "tessel/host/Tensor.h"
#include "tessel/host/Tqx.h"
#include "bench/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSources = 200, kMarkers = 5000;

struct Window {
  Window() {
    static auto* loader = new tessel::LibraryLoader(testhost::loaderFor(testhost::xdllDir()));
    tessel::Tensor::initClass(*loader);
    tessel::Tqx::initClass(*loader);
    tessel::initModelClasses(*loader);
    folder = benchsupport::scratchFolder("corvane-window-bench");
    fs::create_directories(folder / "program/images");
    fs::create_directories(folder / "program/meta");
    fs::create_directories(folder / "photos");
    fs::copy_file(WINDOW_BENCH_PHOTO, folder / "program/images/Brood.jpg");
    nme::Assets::setBaseDirectory((folder / "program").string());
    nme::setStorageDirectoryOverride((folder / "store").string());
    std::vector<std::string> paths;
    for (int i = 0; i < kSources; ++i) {
      paths.push_back((folder / "photos" / ("frame" + std::to_string(1000 + i) + ".jpg")).string());
      fs::create_hard_link(WINDOW_BENCH_PHOTO, paths.back());
    }
    host = std::make_unique<nme::HeadlessHost>(800, 600, 1);
    corvane::prepareProgram();
    corvane::requestWindow();
    app = corvane::applicationObject();
    dataset = pnd::Dataset::create(std::nullopt, paths, false);
    app->dataset = dataset;
    app->srcView->setDataset(dataset);
    app->loadSourceInfo(dataset->getFirst());
    // The open image's markers, spread over the photograph.
    std::mt19937 random(7);
    auto points = std::make_shared<pnd::PointList>();
    const int w = app->project->image->width(), h = app->project->image->height();
    for (int i = 0; i < kMarkers; ++i)
      points->push_back(std::make_shared<nme::Point>(random() % w, random() % h));
    app->project->setPoints(points);
    // The shown thumbnails loaded before measuring.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    do {
      host->pump();
      host->step();
      nme::waitForMainThreadJobs(0.01);
    } while (std::chrono::steady_clock::now() < until &&
             !(pnd::BitmapManager::instance().probe().idle() && nme::pendingMainThreadJobs() == 0));
  }
  ~Window() {
    corvane::dropApplicationObject();
    app.reset();
    fs::remove_all(folder);
  }
  fs::path folder;
  std::unique_ptr<nme::HeadlessHost> host;
  std::shared_ptr<corvane::ApplicationDocument> app;
  pnd::DatasetRef dataset;
};

Window& window() {
  static Window* w = new Window;
  return *w;
}

void scrollFrames(benchmark::State& state, double rows) {
  Window& w = window();
  pnd::SourceView& browser = *w.app->srcView;
  const double mid = browser.maxScrollY() / 2, step = rows * browser.maxScrollY() / kSources;
  browser.setScrollY(mid);
  w.host->step();
  bool down = true;
  int drawn = 0;
  for (auto _ : state) {
    browser.setScrollY(down ? mid + step : mid);
    down = !down;
    // The window draws every frame while the user scrolls.
    w.host->stage()->invalidate();
    drawn += w.host->step();
    w.host->pump();
  }
  state.counters["frames_drawn"] = drawn;
  state.counters["markers"] = double(w.app->project->data->points->size());
}

void BM_WindowScrollOneRow(benchmark::State& state) { scrollFrames(state, 1); }
void BM_WindowScrollOneWindow(benchmark::State& state) { scrollFrames(state, 6); }
BENCHMARK(BM_WindowScrollOneRow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowScrollOneWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
