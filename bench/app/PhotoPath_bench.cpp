// One 4000-pixel-wide photograph through the steps the batch job takes for
// a source (Corvane::runAsyncJob): the frame locator's 512 x 384 picture
// read through the source (decode included), the locator with its
// rectangle search, the fitted 1024 x 512 working image of the frame (read
// again), and the cell network with smoothing, maxima, mapping to image
// pixels and thinning; then all of them in one. A plain full decode of the
// file shows what reading the whole photograph costs.
//
// The photograph is the one scripts/bench.sh renders beside the program
// (sample4000.jpg: tools/train/sample.py, 4000 pixels wide, fixed seed).
// Without it, the sample photograph scaled to 4000 pixels wide by the kit
// and written as JPEG beside the program stands in (said on stderr).  It is
// read as a dataset of one image without an image cache, so every read
// decodes the file.
#include "bench/app/PhotoPath.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "app/NN.h"
#include "app/WorkingImage.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/HeadlessHost.h"
#include "platform/nme/Lib.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Matrix.h"
#include "pnd/BatchProcess.h"
#include "pnd/NNPoints.h"
#include "pnd/ScaleMode.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/SourceInfo.h"
#include "tessel/host/Loader.h"

namespace corvanebench {
namespace {

using corvane::Corvane;
using corvane::NN;

constexpr int photoWidth = 4000;

struct PhotoSource {
  std::string path;
  pnd::DatasetRef dataset;
  pnd::SourceInfoRef source;
};

// The sample photograph scaled to 4000 pixels wide, written beside the
// program; its path.
std::string scaledSample() {
  std::string error;
  const nme::BitmapDataRef sample = nme::BitmapData::load(NETWORKS_BENCH_PHOTO, nullptr, &error);
  if (!sample) throw std::runtime_error("cannot read the sample photograph: " + error);
  const double s = double(photoWidth) / sample->width();
  const int height = int(std::lround(sample->height() * s));
  const nme::BitmapDataRef big = nme::BitmapData::create(photoWidth, height, false, 0xFF808080);
  const nme::Matrix scale(s, 0, 0, s, 0, 0);
  big->draw(*sample, &scale, nullptr, nullptr, nullptr, true);
  const std::string path = tessel::programFolder() + "photo4000.jpg";
  big->save(path, "jpg", 0.9);
  return path;
}

PhotoSource& photo() {
  static PhotoSource p = [] {
    PhotoSource made;
    made.path = tessel::programFolder() + "sample4000.jpg";
    if (!std::filesystem::exists(made.path)) {
      std::fprintf(stderr, "%s missing (scripts/bench.sh renders it): the sample photograph scaled instead\n",
                   made.path.c_str());
      made.path = scaledSample();
    }
    made.dataset = pnd::Dataset::create(std::nullopt, std::vector<std::string>{made.path}, false);
    made.source = made.dataset->getSourceList().at(0);
    return made;
  }();
  return p;
}

void BM_Decode(benchmark::State& state) {
  const std::string& path = photo().path;
  for (auto _ : state) {
    const nme::BitmapDataRef b = nme::BitmapData::load(path);
    if (!b) throw std::runtime_error("cannot decode " + path);
    b->dispose();
  }
}

void BM_TrayPicture(benchmark::State& state) {
  pnd::SourceInfo& source = *photo().source;
  for (auto _ : state) {
    nme::Matrix toImage;
    const nme::BitmapDataRef tray =
        source.loadImage(Corvane::trayWidth, Corvane::trayHeight, pnd::ScaleMode::TopLeft, &toImage, nullptr);
    tray->dispose();
  }
}

void BM_TrayLocate(benchmark::State& state) {
  nme::Matrix toImage;
  const nme::BitmapDataRef tray =
      photo().source->loadImage(Corvane::trayWidth, Corvane::trayHeight, pnd::ScaleMode::TopLeft, &toImage, nullptr);
  nme::Rectangle r = NN::calcTray(*tray);
  for (auto _ : state) r = NN::calcTray(*tray);
  state.counters["rect_w"] = r.width;
}

void BM_WorkingImage(benchmark::State& state) {
  pnd::SourceInfo& source = *photo().source;
  const nme::Rectangle frame = Corvane::calcTray(nullptr, source);
  for (auto _ : state) {
    nme::Matrix toImage;
    corvane::fittedWorkingImage(source, frame, Corvane::cellWidth, Corvane::cellHeight, toImage, nullptr)
        ->dispose();
  }
}

void BM_CellPoints(benchmark::State& state) {
  pnd::SourceInfo& source = *photo().source;
  const nme::Rectangle frame = Corvane::calcTray(nullptr, source);
  nme::Matrix toImage;
  const nme::BitmapDataRef working =
      corvane::fittedWorkingImage(source, frame, Corvane::cellWidth, Corvane::cellHeight, toImage, nullptr);
  tessel::TqxModel& model = *NN::getCrvModel();
  size_t found = pnd::NNPoints::processImage(model, *working, &toImage).size();
  for (auto _ : state) found = pnd::NNPoints::processImage(model, *working, &toImage).size();
  state.counters["points"] = double(found);
}

void BM_Total(benchmark::State& state) {
  pnd::SourceInfo& source = *photo().source;
  size_t found = Corvane::runAsyncJob(source)->points->size();  // plans every buffer
  for (auto _ : state) found = Corvane::runAsyncJob(source)->points->size();
  state.counters["points"] = double(found);
}

// The batch: the photograph under ten names (hard links: ten sources, each
// read from its own path) through the batch runner with the application's
// job, results dropped; photographs per second.
constexpr int batchSize = 10;

struct BatchApp : pnd::IPendryApp {
  void onPointsChange() override {}
  void updateStatus() override {}
  std::shared_ptr<pnd::LabelInfo> getLabeInfo() override { return nullptr; }
  void setMode(const std::string&) override {}
  std::shared_ptr<nme::Stage> getStage() override { return nullptr; }
  void onSourceWritten(const std::shared_ptr<pnd::IBatchSource>&) override {}
};

const std::vector<pnd::BatchProcess::Source>& batchSources() {
  static const std::vector<pnd::BatchProcess::Source> sources = [] {
    namespace fs = std::filesystem;
    const std::string dir = tessel::programFolder() + "photo4000_batch";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> paths;
    for (int i = 0; i < batchSize; ++i) {
      paths.push_back(dir + "/photo" + std::to_string(i) + ".jpg");
      fs::create_hard_link(photo().path, paths.back());
    }
    static pnd::DatasetRef dataset = pnd::Dataset::create(std::nullopt, paths, false);
    return std::vector<pnd::BatchProcess::Source>(dataset->getSourceList().begin(), dataset->getSourceList().end());
  }();
  return sources;
}

void runBatch(benchmark::State& state, int workers) {
  static nme::HeadlessHost* host = [] {
    auto* h = new nme::HeadlessHost(800, 600, 1);
    nme::Lib::create([] {});
    return h;
  }();
  static BatchApp app;
  NN::createModels();
  NN::getCrvModel();
  const std::vector<pnd::BatchProcess::Source>& sources = batchSources();
  for (auto _ : state) {
    int stored = 0;
    auto batch = pnd::BatchProcess::create(
        app, nullptr,
        [](const pnd::BatchProcess::Source& s) { return Corvane::runAsyncJob(dynamic_cast<pnd::SourceInfo&>(*s)); },
        [&sources] { return sources; }, [&stored](const pnd::BatchProcess::Source&, const pnd::BatchProcess::Result&) {
          ++stored;
        },
        workers);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!(batch->isFinished() && nme::pendingMainThreadJobs() == 0)) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the batch did not end in 5 minutes");
      host->pump();
      nme::waitForMainThreadJobs(0.01);
    }
    batch->hide();
    if (stored != batchSize) throw std::runtime_error("the batch stored " + std::to_string(stored) + " results");
  }
  state.counters["photos_per_s"] = benchmark::Counter(double(batchSize) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Batch1(benchmark::State& state) { runBatch(state, 1); }
void BM_Batch2(benchmark::State& state) { runBatch(state, 2); }

}  // namespace

void addPhotoPathCases(const AddCase& add) {
  add("Photo4000.decode", BM_Decode);
  add("Photo4000.trayPicture/512x384", BM_TrayPicture);
  add("Photo4000.calcTray/512x384", BM_TrayLocate);
  add("Photo4000.workingImage/1024x512", BM_WorkingImage);
  add("Photo4000.cellPoints/1024x512", BM_CellPoints);
  add("Photo4000.total", BM_Total);
  add("Photo4000.batch10/batchWorkers:1", BM_Batch1);
  add("Photo4000.batch10/batchWorkers:2", BM_Batch2);
}

}  // namespace corvanebench
