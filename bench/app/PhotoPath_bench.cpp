// One 4000-pixel-wide photograph through the steps of the batch job
// (Corvane::runAsyncJob), each read by the loader from the file: the frame
// locator's 512 x 384 picture (decode included), the locator with its
// rectangle search, the fitted 1024 x 512 working image of the frame (read
// again), and the cell network with smoothing, maxima, mapping to image
// pixels and thinning; then the job itself in one. A plain full decode of
// the file shows what reading the whole photograph costs.  Then the three
// ways the job can read the photograph, interleaved (`readWays`), and a
// batch of 100 sources through the batch runner (`Batch100`).  Last the
// whole 12-megapixel photograph as the program handles it (`Photo12MP`):
// the job's time and the share of each of its steps.
//
// The photograph is the one scripts/bench.sh renders beside the program
// (sample4000.jpg: tools/train/sample.py, 4000 pixels wide, fixed seed).
// Without it, the sample photograph scaled to 4000 pixels wide by the kit
// and written as JPEG beside the program stands in (said on stderr).  It is
// read as a dataset of one image without an image cache, so every read
// decodes the file.
#include "bench/app/PhotoPath.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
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
#include "pnd/Counter.h"
#include "pnd/NNPoints.h"
#include "pnd/NNUtils.h"
#include "pnd/ScaleMode.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/SourceInfo.h"
#include "tessel/host/Loader.h"
#include "tessel/host/NmeTools.h"
#include "tessel/host/TqxModel.h"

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

// ---- how the job reads the photograph, interleaved in one process

// The three ways, in the order each round runs them.
struct ReadWay {
  const char* name;
  Corvane::JobOptions options;
};
constexpr ReadWay readWays[] = {{"twoReads", {.shared = false}},
                                {"oneFull", {.shared = true, .scaled = false}},
                                {"oneScaled", {.shared = true, .scaled = true}}};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Stage times (ms) of a run of jobs, summed per field.
struct StageTotals {
  std::mutex mutex;
  Corvane::JobStages sum;
  int jobs = 0, rereads = 0, denominator = 0;
  void add(const Corvane::JobStages& s) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto field : {&Corvane::JobStages::decode, &Corvane::JobStages::trayPicture, &Corvane::JobStages::trayNetwork,
                       &Corvane::JobStages::workingImage, &Corvane::JobStages::cellNetwork,
                       &Corvane::JobStages::modelWait})
      sum.*field += s.*field;
    ++jobs;
    rereads += s.workingImageReread;
    denominator = s.denominator;
  }
  // Per job, in ms, as counters with the prefix.
  void report(benchmark::State& state, const std::string& prefix) {
    const double n = std::max(1, jobs);
    state.counters[prefix + "decode_ms"] = 1e3 * sum.decode / n;
    state.counters[prefix + "trayPicture_ms"] = 1e3 * sum.trayPicture / n;
    state.counters[prefix + "trayNetwork_ms"] = 1e3 * sum.trayNetwork / n;
    state.counters[prefix + "workingImage_ms"] = 1e3 * sum.workingImage / n;
    state.counters[prefix + "cellNetwork_ms"] = 1e3 * sum.cellNetwork / n;
    state.counters[prefix + "modelWait_ms"] = 1e3 * sum.modelWait / n;
    state.counters[prefix + "rereads"] = rereads;
    state.counters[prefix + "denominator"] = denominator;
  }
};

// One photograph, the three ways in turn for several rounds: the median
// time of each and its ratio to the two reads; the stages of the app's way.
void BM_ReadWays(benchmark::State& state) {
  constexpr int rounds = 5;
  std::vector<pnd::DatasetRef> datasets;
  for (size_t i = 0; i < std::size(readWays); ++i)
    datasets.push_back(pnd::Dataset::create(std::nullopt, std::vector<std::string>{photo().path}, false));
  for (size_t i = 0; i < std::size(readWays); ++i)  // warm-up: plans every buffer
    Corvane::runAsyncJob(*datasets[i]->getSourceList().at(0), readWays[i].options);
  std::vector<std::vector<double>> times(std::size(readWays));
  StageTotals scaled;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r)
      for (size_t i = 0; i < std::size(readWays); ++i) {
        Corvane::JobStages stages;
        const auto start = std::chrono::steady_clock::now();
        Corvane::runAsyncJob(*datasets[i]->getSourceList().at(0), readWays[i].options, &stages);
        times[i].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (i + 1 == std::size(readWays)) scaled.add(stages);
      }
  }
  const double base = median(times[0]);
  for (size_t i = 0; i < std::size(readWays); ++i) {
    state.counters[std::string(readWays[i].name) + "_ms"] = 1e3 * median(times[i]);
    if (i > 0) state.counters[std::string(readWays[i].name) + "_vs_twoReads"] = median(times[i]) / base;
  }
  scaled.report(state, "oneScaled.");
}

// ---- the batch: 100 sources through the batch runner

// The batch's photographs: the ten scripts/bench.sh renders beside the
// program (batch900021.jpg ... batch900030.jpg), else the one photograph
// (said on stderr); each under ten names (hard links: every source read
// from its own path).
constexpr int batchNames = 10;

struct BatchApp : pnd::IPendryApp {
  void onPointsChange() override {}
  void updateStatus() override {}
  std::shared_ptr<pnd::LabelInfo> getLabeInfo() override { return nullptr; }
  void setMode(const std::string&) override {}
  std::shared_ptr<nme::Stage> getStage() override { return nullptr; }
  void onSourceWritten(const std::shared_ptr<pnd::IBatchSource>&) override {}
};

std::vector<std::string> batchPhotographs() {
  std::vector<std::string> found;
  for (int seed = 900021; seed <= 900030; ++seed) {
    const std::string path = tessel::programFolder() + "batch" + std::to_string(seed) + ".jpg";
    if (std::filesystem::exists(path)) found.push_back(path);
  }
  if (found.empty()) {
    std::fprintf(stderr, "no rendered batch photographs beside the program (scripts/bench.sh renders them): "
                         "the one photograph instead\n");
    found.push_back(photo().path);
  }
  return found;
}

// A fresh dataset over the batch's names (sizes unknown, as after a scan).
pnd::DatasetRef batchDataset() {
  namespace fs = std::filesystem;
  static const std::vector<std::string> paths = [] {
    const std::string dir = tessel::programFolder() + "photo_batch";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> made;
    for (const std::string& original : batchPhotographs())
      for (int i = 0; i < batchNames; ++i) {
        made.push_back(dir + "/" + fs::path(original).stem().string() + "_" + std::to_string(i) + ".jpg");
        fs::create_hard_link(original, made.back());
      }
    return made;
  }();
  return pnd::Dataset::create(std::nullopt, paths, false);
}

// One batch run of the way; its seconds.
double runBatchOnce(int workers, const Corvane::JobOptions& options, StageTotals& totals) {
  static nme::HeadlessHost* host = [] {
    auto* h = new nme::HeadlessHost(800, 600, 1);
    nme::Lib::create([] {});
    return h;
  }();
  static BatchApp app;
  const pnd::DatasetRef dataset = batchDataset();
  std::vector<pnd::BatchProcess::Source> sources(dataset->getSourceList().begin(), dataset->getSourceList().end());
  int stored = 0;
  const auto start = std::chrono::steady_clock::now();
  auto batch = pnd::BatchProcess::create(
      app, nullptr,
      [&options, &totals](const pnd::BatchProcess::Source& s) {
        Corvane::JobStages stages;
        auto result = Corvane::runAsyncJob(dynamic_cast<pnd::SourceInfo&>(*s), options, &stages);
        totals.add(stages);
        return result;
      },
      [&sources] { return sources; },
      [&stored](const pnd::BatchProcess::Source&, const pnd::BatchProcess::Result&) { ++stored; }, workers);
  const auto deadline = start + std::chrono::minutes(30);
  while (!(batch->isFinished() && nme::pendingMainThreadJobs() == 0)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the batch did not end in 30 minutes");
    host->pump();
    nme::waitForMainThreadJobs(0.01);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  batch->hide();
  if (stored != int(sources.size()))
    throw std::runtime_error("the batch stored " + std::to_string(stored) + " of " + std::to_string(sources.size()));
  return seconds;
}

// The app's way and the two reads in turn, one batch each per iteration:
// photographs per second of each, their ratio, and the app's way's stages
// and model-mutex wait per photograph.
void runBatch(benchmark::State& state, int workers) {
  NN::createModels();
  NN::getCrvModel();
  const Corvane::JobOptions appWay{}, twoReads{.shared = false};
  StageTotals appTotals, twoTotals;
  std::vector<double> appSeconds, twoSeconds;
  size_t photos = batchDataset()->getSourceList().size();
  for (auto _ : state) {
    appSeconds.push_back(runBatchOnce(workers, appWay, appTotals));
    twoSeconds.push_back(runBatchOnce(workers, twoReads, twoTotals));
  }
  state.counters["sources"] = double(photos);
  state.counters["photos_per_s"] = double(photos) / median(appSeconds);
  state.counters["twoReads_photos_per_s"] = double(photos) / median(twoSeconds);
  state.counters["speed_vs_twoReads"] = median(twoSeconds) / median(appSeconds);
  appTotals.report(state, "");
  twoTotals.report(state, "twoReads.");
}

void BM_Batch1(benchmark::State& state) { runBatch(state, 1); }
void BM_Batch2(benchmark::State& state) { runBatch(state, 2); }

// ---- the whole 12-megapixel photograph as the program handles it

constexpr int megaWidth = 4000, megaHeight = 3000;

// The photograph above when it is 4000 x 3000, else it scaled to cover
// 4000 x 3000 about its centre, written beside the program (photo12mp.jpg).
PhotoSource& photo12MP() {
  static PhotoSource p = [] {
    PhotoSource made;
    made.path = photo().path;
    std::string error;
    const nme::BitmapDataRef original = nme::BitmapData::load(made.path, nullptr, &error);
    if (!original) throw std::runtime_error("cannot read " + made.path + ": " + error);
    if (original->width() != megaWidth || original->height() != megaHeight) {
      const double s = std::max(double(megaWidth) / original->width(), double(megaHeight) / original->height());
      const nme::BitmapDataRef mega = nme::BitmapData::create(megaWidth, megaHeight, false, 0xFF808080);
      const nme::Matrix cover(s, 0, 0, s, (megaWidth - s * original->width()) / 2,
                              (megaHeight - s * original->height()) / 2);
      mega->draw(*original, &cover, nullptr, nullptr, nullptr, true);
      made.path = tessel::programFolder() + "photo12mp.jpg";
      mega->save(made.path, "jpg", 0.9);
      mega->dispose();
    }
    original->dispose();
    made.dataset = pnd::Dataset::create(std::nullopt, std::vector<std::string>{made.path}, false);
    made.source = made.dataset->getSourceList().at(0);
    return made;
  }();
  return p;
}

// The cell stage's own steps, run one by one on the job's working image as
// NNPoints::processImage runs them: the input tensor, the network, the
// smoothing with the copy it answers, the maxima search mapped to image
// pixels, the thinning.  Seconds per step, summed.
struct CellSteps {
  static constexpr const char* names[] = {"cellInput", "cellNetwork", "smooth", "maxima", "thin"};
  double seconds[std::size(names)] = {};

  void run(tessel::TqxModel& model, const nme::BitmapData& working, const nme::Matrix& toImage) {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    auto lap = [&](int step) {
      const auto now = Clock::now();
      seconds[step] += std::chrono::duration<double>(now - last).count();
      last = now;
    };
    pnd::OwnedTensor input(tessel::NmeTools::toTensor(
        working, tessel::NmeTools::TRANS_128_MEAN | tessel::NmeTools::TRANS_UNIT_SCALE, false));
    lap(0);
    const tessel::Tensor out = model.run(input.get());
    lap(1);
    pnd::NNPoints::getFilter(out.width(), out.height()).run(out);
    pnd::OwnedTensor map(out.clone());
    lap(2);
    std::vector<nme::PointRef> points = pnd::NNPoints::findPoints(map.get());
    lap(3);
    pnd::Counter::removeClose(points, 6);
    for (nme::PointRef& p : points) p = toImage.transformPoint(*p);
    lap(4);
  }
};

// Per round: the job on the photograph (its time and its stages), then the
// cell stage's steps one by one.  Counters: the job's median time; each
// step's time per job and its share of the job, the cell stage split in the
// proportions its steps take when run one by one; what the job spends
// outside its stages (`rest`).
void BM_Photo12MPSteps(benchmark::State& state) {
  pnd::SourceInfo& source = *photo12MP().source;
  tessel::TqxModel& model = *NN::getCrvModel();
  const size_t found = Corvane::runAsyncJob(source)->points->size();  // plans every buffer
  const nme::Rectangle frame = Corvane::calcTray(nullptr, source);
  nme::Matrix toImage;
  const nme::BitmapDataRef working =
      corvane::fittedWorkingImage(source, frame, Corvane::cellWidth, Corvane::cellHeight, toImage, nullptr);
  constexpr int rounds = 5;
  StageTotals stages;
  CellSteps cell;
  std::vector<double> jobs;
  double jobSeconds = 0;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      Corvane::JobStages s;
      const auto start = std::chrono::steady_clock::now();
      Corvane::runAsyncJob(source, Corvane::JobOptions{}, &s);
      jobs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      jobSeconds += jobs.back();
      stages.add(s);
      cell.run(model, *working, toImage);
    }
  }
  working->dispose();
  const double n = std::max(1, stages.jobs);
  const Corvane::JobStages& sum = stages.sum;
  double cellParts = 0;
  for (double v : cell.seconds) cellParts += v;
  std::vector<std::pair<std::string, double>> steps = {{"decode", sum.decode / n},
                                                       {"fitLocator", sum.trayPicture / n},
                                                       {"locator", sum.trayNetwork / n},
                                                       {"fitFrame", sum.workingImage / n}};
  for (size_t i = 0; i < std::size(CellSteps::names); ++i)
    steps.emplace_back(CellSteps::names[i], cellParts > 0 ? sum.cellNetwork / n * cell.seconds[i] / cellParts : 0);
  double inSteps = 0;
  for (const auto& [name, seconds] : steps) inSteps += seconds;
  steps.emplace_back("rest", std::max(0.0, jobSeconds / n - inSteps));
  const double perJob = jobSeconds / n;
  for (const auto& [name, seconds] : steps) {
    state.counters[name + "_ms"] = 1e3 * seconds;
    state.counters[name + "_share"] = perJob > 0 ? seconds / perJob : 0;
  }
  state.counters["job_ms"] = 1e3 * median(jobs);
  state.counters["denominator"] = stages.denominator;
  state.counters["points"] = double(found);
  state.SetLabel(std::to_string(megaWidth) + "x" + std::to_string(megaHeight));
}

}  // namespace

const std::string& photoPath() { return photo().path; }

double medianOf(std::vector<double> values) { return median(std::move(values)); }

#ifndef APP_BENCH_OPENCV
void addOpenCvCases(const AddCase&) {}
#endif

void addPhotoPathCases(const AddCase& add) {
  add("Photo4000.decode", BM_Decode);
  add("Photo4000.trayPicture/512x384", BM_TrayPicture);
  add("Photo4000.calcTray/512x384", BM_TrayLocate);
  add("Photo4000.workingImage/1024x512", BM_WorkingImage);
  add("Photo4000.cellPoints/1024x512", BM_CellPoints);
  add("Photo4000.total", BM_Total);
  add("Photo4000.readWays", BM_ReadWays);
  add("Batch100/batchWorkers:1", BM_Batch1);
  add("Batch100/batchWorkers:2", BM_Batch2);
  add("Photo12MP.steps", BM_Photo12MPSteps);
  addOpenCvCases(add);
}

}  // namespace corvanebench
