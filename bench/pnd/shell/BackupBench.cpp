// The dataset backup against Info-ZIP's `zip -9` on the same files: 1,000
// labelled sources (label records of 300 points), and 100 sources with a
// 12-megapixel JPEG each (hard links to one file, so the disk holds it
// once; each is read in full all the same).  Time, archive size and the
// process's peak resident memory.  Run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=5.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/SourceInfo.h"
#include "pnd/labels/Data.h"
#include "pnd/shell/DatasetBackup.h"

namespace {

namespace fs = std::filesystem;

double peakResidentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

struct Folder {
  fs::path dir;
  pnd::DatasetRef dataset;
  std::vector<pnd::SourceInfoRef> labelled, withImages;

  Folder() {
    dir = fs::temp_directory_path() / ("corvane-backup-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    dataset = pnd::Dataset::create((dir / "catalog.crvs").string(), std::nullopt, false);
    // One 12-megapixel photograph with texture, so JPEG keeps it large.
    auto photo = nme::BitmapData::create(4000, 3000, false, 0xFF000000);
    uint32_t noise = 1;
    for (int y = 0; y < 3000; ++y)
      for (int x = 0; x < 4000; ++x) {
        noise = noise * 1664525u + 1013904223u;
        const uint32_t v = (uint32_t(x / 16 + y / 12) + (noise >> 27)) & 0xFF;
        photo->setPixel32(x, y, 0xFF000000u | v << 16 | ((v * 3) & 0xFF) << 8 | (255 - v));
      }
    const fs::path jpeg = dir / "photo.jpg";
    photo->save(jpeg.string(), "jpg", 0.92);
    for (int i = 0; i < 1000; ++i) {
      const std::string name = "s" + std::to_string(i);
      pnd::Data d;
      d.points = std::make_shared<pnd::PointList>();
      d.pointTypes = std::make_shared<pnd::IntList>();
      for (int p = 0; p < 300; ++p) {
        d.points->push_back(nme::Point::make(13.5 + (p * 37) % 3900, 7.25 + (p * 53) % 2900));
        d.pointTypes->push_back(0);
      }
      d.save((dir / (name + ".crv")).string());
      if (i < 100) fs::create_hard_link(jpeg, dir / (name + ".jpg"));
      auto source = pnd::SourceInfo::create({.dataset = dataset, .imageName = name + ".jpg", .dataPath = name + ".crv"});
      labelled.push_back(source);
      if (i < 100) withImages.push_back(source);
    }
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

void BM_Backup(benchmark::State& state) {
  auto& f = folder();
  const bool images = state.range(0) != 0;
  pnd::backup::Request request{.sources = images ? f.withImages : f.labelled,
                               .withImages = images,
                               .target = (f.dir / "ours.zip").string()};
  std::atomic<bool> go{true};
  for (auto _ : state) pnd::backup::write(request, go, nullptr);
  state.counters["archive_MB"] = double(fs::file_size(request.target)) / 1e6;
  state.counters["peak_RSS_MB"] = peakResidentMb();
}
BENCHMARK(BM_Backup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Info-ZIP's zip -9 over the same files (labels, then the images too).
void BM_InfoZip9(benchmark::State& state) {
  auto& f = folder();
  const bool images = state.range(0) != 0;
  const std::string out = (f.dir / "infozip.zip").string();
  std::string command = "cd " + f.dir.string() + " && rm -f " + out + " && zip -q -9 -X " + out;
  for (int i = 0; i < (images ? 100 : 1000); ++i) {
    command += " s" + std::to_string(i) + ".crv";
    if (images) command += " s" + std::to_string(i) + ".jpg";
  }
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("zip failed");
  if (fs::exists(out)) state.counters["archive_MB"] = double(fs::file_size(out)) / 1e6;
}
BENCHMARK(BM_InfoZip9)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
