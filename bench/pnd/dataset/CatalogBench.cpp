// The catalog file of a large dataset, opened and saved the shell's way:
// a native catalog of 100,000 sources in 1,000 groups and a COCO catalog of
// 100,000 images with 500,000 polygon annotations.
//
// Open = read the file, parse it, `Dataset::create`, `fromDynamic` with the
// tree built on its worker, the completion job (`update`) on this thread.
// The counter "main_ms" is the main thread's share: everything but the
// worker's tree building.  Save = `filesToDynamic`, encode, crash-safe write.
// The encode of the same record tree is compared with nlohmann's dump(1) and
// RapidJSON's PrettyWriter (one blank per level) on the same document.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/json/Json.h"
#include "platform/nme/ByteArray.h"
#include "platform/nme/MainThread.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/Json.h"
#include "bench/support/ScratchFolder.h"

#ifdef CORVANE_BENCH_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kGroups = 1000;
constexpr int kPerGroup = 100;
constexpr int kImages = 100000;
constexpr int kAnnotationsPerImage = 5;

std::string folder() {
  static const std::string f = [] {
    return benchsupport::scratchFolder("corvane-catalog-bench").string();
  }();
  return f;
}

std::string nativeText() {
  std::string t = R"({"remote": {"type": "local"}, "cacheDir": "pndda", "files": [)";
  for (int g = 0; g < kGroups; ++g) {
    std::string group = "tray" + std::to_string(g);
    t += std::string(g ? "," : "") + R"({"name": ")" + group + R"(", "type": "group", "files": [)";
    for (int i = 0; i < kPerGroup; ++i) {
      std::string stem = group + "/IMG_" + std::to_string(1000 + (i * 37) % kPerGroup);
      t += std::string(i ? "," : "") + R"({"dataPath": ")" + stem + R"(.crv", "count": )" + std::to_string(i % 300) +
           R"(, "status": )" + std::to_string(1 + i % 4) + R"(, "imageName": ")" + stem +
           R"(.jpg", "srcWidth": 4000, "srcHeight": 3000, "trayId": ")" + std::to_string(g) +
           R"(", "depth0": )" + std::to_string(g) + R"(.5, "depth1": )" + std::to_string(g + 1) + "}";
    }
    t += "]}";
  }
  return t + "]}";
}

std::string cocoText() {
  std::string t = R"({"images": [)";
  for (int i = 0; i < kImages; ++i)
    t += std::string(i ? "," : "") + R"({"id": )" + std::to_string(i + 1) + R"(, "file_name": "img)" +
         std::to_string(i) + R"(.jpg", "width": 4000, "height": 3000, "status": 2})";
  t += R"(], "annotations": [)";
  int id = 0;
  for (int i = 0; i < kImages; ++i)
    for (int a = 0; a < kAnnotationsPerImage; ++a) {
      const int x = 100 * a, y = 50 * a;
      auto n = [](int v) { return std::to_string(v); };
      t += std::string(id ? "," : "") + R"({"id": )" + n(id) + R"(, "image_id": )" + n(i + 1) +
           R"(, "category_id": )" + n(1 + a % 3) + R"(, "segmentation": [[)" + n(x) + "," + n(y) + "," + n(x + 40) +
           "," + n(y) + "," + n(x + 60) + "," + n(y + 30) + "," + n(x + 40) + "," + n(y + 60) + "," + n(x) + "," +
           n(y + 60) + "," + n(x - 20) + "," + n(y + 30) + R"(]], "bbox": [)" + n(x - 20) + "," + n(y) +
           ", 80, 60]}";
      ++id;
    }
  return t + R"(], "categories": [{"id": 1, "name": "capped", "col": 16711680}, {"id": 2, "name": "open",
    "col": 65280}, {"id": 3, "name": "egg", "col": 255}]})";
}

const std::string& catalogFile(bool coco) {
  static const std::string native = [] {
    std::string f = folder() + "/catalog.crvs";
    nme::ByteArray::fromString(nativeText()).writeFile(f);
    return f;
  }();
  static const std::string cocoFile = [] {
    std::string f = folder() + "/coco.json";
    nme::ByteArray::fromString(cocoText()).writeFile(f);
    return f;
  }();
  return coco ? cocoFile : native;
}

// The shell's way with its dialog left out: the tree on the worker, the
// completion job run here.  Answers the dataset and adds this thread's time.
pnd::DatasetRef openLikeTheShell(const std::string& file, double& mainSeconds) {
  auto& seams = pnd::Dataset::catalogSeams();
  Clock::time_point resumed;
  seams.createProgress = [](const std::string&, std::function<void()>) {};
  seams.setProgress = [](int) {};
  seams.closeProgress = [] {};
  seams.pauseCache = [] {};
  seams.resumeCache = [&resumed] { resumed = Clock::now(); };
  const auto t0 = Clock::now();
  auto ds = pnd::Dataset::create(file, std::nullopt, false);
  bool done = false;
  ds->fromDynamic(corvane::json::parse(nme::ByteArray::readFile(file).toString()), file,
                  [&](bool) { done = true; });
  const auto started = Clock::now();
  while (!done) {
    nme::waitForMainThreadJobs(0.001);
    nme::pollMainThreadJobs();
  }
  const auto end = Clock::now();
  seams = pnd::CatalogSeams::standard();
  mainSeconds += std::chrono::duration<double>(started - t0).count() +
                 std::chrono::duration<double>(end - resumed).count();
  return ds;
}

void openBench(benchmark::State& state, bool coco) {
  const std::string& file = catalogFile(coco);
  double mainSeconds = 0;
  size_t sources = 0;
  for (auto _ : state) {
    auto ds = openLikeTheShell(file, mainSeconds);
    sources = ds->flatSources.size();
    state.PauseTiming();
    ds.reset();  // freeing the tree is not part of opening
    state.ResumeTiming();
  }
  state.counters["main_ms"] = 1000 * mainSeconds / double(state.iterations());
  state.counters["sources"] = double(sources);
}

// The part of opening that is reading and parsing the text (main thread).
void parseBench(benchmark::State& state, bool coco) {
  const std::string& file = catalogFile(coco);
  for (auto _ : state) benchmark::DoNotOptimize(corvane::json::parse(nme::ByteArray::readFile(file).toString()));
  state.counters["bytes"] = double(fs::file_size(file));
}
void BM_CatalogParseNative100k(benchmark::State& state) { parseBench(state, false); }
void BM_CatalogParseCoco100k(benchmark::State& state) { parseBench(state, true); }
BENCHMARK(BM_CatalogParseNative100k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatalogParseCoco100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatalogOpenNative100k(benchmark::State& state) { openBench(state, false); }
void BM_CatalogOpenCoco100k(benchmark::State& state) { openBench(state, true); }
BENCHMARK(BM_CatalogOpenNative100k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatalogOpenCoco100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void saveBench(benchmark::State& state, bool coco) {
  double ignored = 0;
  auto ds = openLikeTheShell(catalogFile(coco), ignored);
  ds->filename = folder() + (coco ? "/saved-coco.json" : "/saved.crvs");
  for (auto _ : state) {
    ds->setDirty();
    ds->save(true);
  }
  state.counters["bytes"] = double(fs::file_size(*ds->filename));
}

void BM_CatalogSaveNative100k(benchmark::State& state) { saveBench(state, false); }
void BM_CatalogSaveCoco100k(benchmark::State& state) { saveBench(state, true); }
BENCHMARK(BM_CatalogSaveNative100k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatalogSaveCoco100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The native catalog's record tree, as `save` hands it to the writer.
const hostrt::Dyn& nativeRecord() {
  static const hostrt::Dyn record = corvane::json::parse(nme::ByteArray::readFile(catalogFile(false)).toString());
  return record;
}

void BM_EncodeCatalog_Program(benchmark::State& state) {
  nativeRecord();
  for (auto _ : state) benchmark::DoNotOptimize(pnd::Json::encode(nativeRecord(), nullptr, " "));
}
BENCHMARK(BM_EncodeCatalog_Program)->Unit(benchmark::kMillisecond);

void BM_EncodeCatalog_NlohmannDump1(benchmark::State& state) {
  const auto doc = nlohmann::ordered_json::parse(pnd::Json::encode(nativeRecord()));
  for (auto _ : state) benchmark::DoNotOptimize(doc.dump(1));
}
BENCHMARK(BM_EncodeCatalog_NlohmannDump1)->Unit(benchmark::kMillisecond);

#ifdef CORVANE_BENCH_RAPIDJSON
void BM_EncodeCatalog_RapidJsonPretty(benchmark::State& state) {
  rapidjson::Document doc;
  const std::string text = pnd::Json::encode(nativeRecord());
  doc.Parse(text.c_str());
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 1);
    doc.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
}
BENCHMARK(BM_EncodeCatalog_RapidJsonPretty)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
