// The two shipped networks on the program's own path, on the sample
// photograph: the frame locator with its rectangle search (NN.calcTray,
// 512 x 384), the cell network with smoothing, maxima and thinning
// (NNPoints.processImage, 1024 x 512), each network's bare Model.run on
// the same input, the bitmap-to-tensor conversion and the post-processing
// steps one by one, so that the share of each shows; and the cell
// network's first run after it is built; and one 4000-pixel-wide
// photograph through the batch job's path (PhotoPath_bench.cpp).
//
// The library's worker pool is made once per process from
// TESSEL_NUM_THREADS, so the program runs itself again once per worker
// count (--workers=1,2,4 by default); each case's name ends in its count.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/NN.h"
#include "bench/app/LibraryBinding.h"
#include "bench/app/PhotoPath.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/Matrix.h"
#include "hostrt/Value.h"
#include "platform/nme/ByteArray.h"
#include "pnd/Counter.h"
#include "pnd/NNPoints.h"
#include "pnd/NNUtils.h"
#include "tessel/host/Loader.h"
#include "tessel/host/ModelApi.h"
#include "tessel/host/NmeTools.h"
#include "tessel/host/Tensor.h"
#include "tessel/host/Tqx.h"
#include "tessel/host/TqxModel.h"

namespace {

using corvane::NN;

constexpr const char* childMark = "CORVANE_NETWORKS_BENCH_WORKERS";
constexpr int inputFlags = tessel::NmeTools::TRANS_128_MEAN | tessel::NmeTools::TRANS_UNIT_SCALE;

// The sample photograph fitted into the frame locator's input, the frame
// it finds, and the frame scaled to cover the cell network's working size
// (centred), as the program prepares them.
struct Pictures {
  nme::BitmapDataRef tray;
  nme::Rectangle frame;
  nme::BitmapDataRef cells;
};

const Pictures& pictures() {
  static const Pictures p = [] {
    std::string error;
    const nme::BitmapDataRef photo = nme::BitmapData::load(NETWORKS_BENCH_PHOTO, nullptr, &error);
    if (!photo) throw std::runtime_error("cannot read the sample photograph: " + error);
    Pictures made;
    made.tray = tessel::NmeTools::fitBitmap(*photo, 512, 384);
    made.frame = NN::calcTray(*made.tray);
    const double f = double(photo->width()) / made.tray->width();
    const nme::Rectangle area(made.frame.x * f, made.frame.y * f, std::max(1.0, made.frame.width * f),
                              std::max(1.0, made.frame.height * f));
    const double s = std::max(1024 / area.width, 512 / area.height);
    const nme::Matrix toWorking(s, 0, 0, s, 512 - s * (area.x + area.width / 2), 256 - s * (area.y + area.height / 2));
    made.cells = nme::BitmapData::create(1024, 512, false, 0xFF808080);
    made.cells->draw(*photo, &toWorking, nullptr, nullptr, nullptr, true);
    return made;
  }();
  return p;
}

void frameCounters(benchmark::State& state, const nme::Rectangle& r) {
  state.counters["rect_x"] = r.x;
  state.counters["rect_y"] = r.y;
  state.counters["rect_w"] = r.width;
  state.counters["rect_h"] = r.height;
}

void BM_CalcTray(benchmark::State& state) {
  const nme::BitmapData& bitmap = *pictures().tray;
  nme::Rectangle r = NN::calcTray(bitmap);  // plans the buffers for this size
  for (auto _ : state) r = NN::calcTray(bitmap);
  frameCounters(state, r);
}

void BM_CellPoints(benchmark::State& state) {
  const nme::BitmapData& bitmap = *pictures().cells;
  tessel::TqxModel& model = *NN::getCrvModel();
  size_t found = pnd::NNPoints::processImage(model, bitmap).size();  // plans buffers, makes the filter
  for (auto _ : state) found = pnd::NNPoints::processImage(model, bitmap).size();
  state.counters["points"] = double(found);
}

// The network alone on the converted picture.
void runBare(benchmark::State& state, tessel::Model& model, const nme::BitmapData& bitmap) {
  pnd::OwnedTensor input(tessel::NmeTools::toTensor(bitmap, inputFlags, false));
  model.run(input.get());  // plans the buffers for this size
  for (auto _ : state) benchmark::DoNotOptimize(model.run(input.get()));
}

void BM_TrayModelRun(benchmark::State& state) {
  NN::createModels();
  runBare(state, *NN::trayModel, *pictures().tray);
}

void BM_CellModelRun(benchmark::State& state) {
  runBare(state, *NN::getCrvModel(), *pictures().cells);
}

// The post-processing's steps on the cell network's own output: smoothing
// in place (as processImage does, plus the copy it answers), the maxima
// search on the smoothed map, and the thinning of the points found.
struct CellMap {
  pnd::OwnedTensor map;
  std::vector<nme::PointRef> points;
};

const CellMap& cellMap() {
  static const CellMap* m = [] {
    auto* made = new CellMap;
    pnd::OwnedTensor input(tessel::NmeTools::toTensor(*pictures().cells, inputFlags, false));
    const tessel::Tensor out = NN::getCrvModel()->run(input.get());
    pnd::NNPoints::getFilter(out.width(), out.height()).run(out);
    made->map.reset(out.clone());
    made->points = pnd::NNPoints::findPoints(made->map.get());
    return made;
  }();
  return *m;
}

void BM_CellSmoothing(benchmark::State& state) {
  const tessel::Tensor& map = cellMap().map.get();
  pnd::OwnedTensor work(map.clone());
  tessel::Filter& filter = pnd::NNPoints::getFilter(map.width(), map.height());
  for (auto _ : state) {
    filter.run(work.get());
    pnd::OwnedTensor copy(work->clone());
  }
}

void BM_CellMaxima(benchmark::State& state) {
  const tessel::Tensor& map = cellMap().map.get();
  size_t found = 0;
  for (auto _ : state) found = pnd::NNPoints::findPoints(map).size();
  state.counters["points"] = double(found);
}

void BM_CellThinning(benchmark::State& state) {
  const std::vector<nme::PointRef>& points = cellMap().points;
  size_t kept = 0;
  for (auto _ : state) {
    std::vector<nme::PointRef> work = points;
    pnd::Counter::removeClose(work, 6);
    kept = work.size();
  }
  state.counters["points"] = double(kept);
}

// A cell network made from its file and run once: what the first
// photograph pays (reading, building, planning the buffers).
void BM_CellModelFirstRun(benchmark::State& state) {
  NN::registerAssets();
  const nme::ByteArrayRef bytes = pnd::NNUtils::byteLoader("crvs.tsx");
  const hostrt::Dyn file = hostrt::makeBytes(std::vector<uint8_t>(bytes->data(), bytes->data() + bytes->length()));
  pnd::OwnedTensor input(tessel::NmeTools::toTensor(*pictures().cells, inputFlags, false));
  for (auto _ : state) {
    tessel::TqxModel model(nullptr, file);
    benchmark::DoNotOptimize(model.run(input.get()));
  }
}

// The bitmap to Float32 tensor conversion both paths start with.
void BM_CellInputConversion(benchmark::State& state) {
  const nme::BitmapData& bitmap = *pictures().cells;
  for (auto _ : state) pnd::OwnedTensor input(tessel::NmeTools::toTensor(bitmap, inputFlags, false));
}

int runCases(int argc, char** argv) {
  corvanebench::bindLibrary();
  const std::string workers = "/workers:" + std::to_string(tessel::Tqx::getNativeThreadCount());
  const auto add = [&](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark((name + workers).c_str(), fn)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
  };
  add("NN.calcTray/512x384", BM_CalcTray);
  add("TrayModel.run/512x384", BM_TrayModelRun);
  add("NNPoints.processImage/1024x512", BM_CellPoints);
  add("CellModel.run/1024x512", BM_CellModelRun);
  add("NmeTools.toTensor/1024x512", BM_CellInputConversion);
  add("CellSmoothing/1024x512", BM_CellSmoothing);
  add("CellMaxima/1024x512", BM_CellMaxima);
  add("CellThinning/1024x512", BM_CellThinning);
  add("CellModel.firstRun/1024x512", BM_CellModelFirstRun);
  corvanebench::addPhotoPathCases(add);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The worker counts of --workers=LIST (removed from argv).
std::vector<std::string> takeWorkerCounts(int& argc, char** argv) {
  std::string list = "1,2,4";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--workers=", 10) == 0)
      list = argv[i] + 10;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  std::vector<std::string> counts;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) counts.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(childMark)) return runCases(argc, argv);
  int status = 0;
  for (const std::string& count : takeWorkerCounts(argc, argv)) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      setenv("TESSEL_NUM_THREADS", count.c_str(), 1);
      setenv(childMark, count.c_str(), 1);
      execv("/proc/self/exe", argv);
      std::perror("execv");
      _exit(127);
    }
    int childStatus = 1;
    if (child < 0 || waitpid(child, &childStatus, 0) < 0 || !WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0)
      status = 1;
  }
  return status;
}
