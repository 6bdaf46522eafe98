// The label file of a frame side (5,000 points, 200 polygons of 24 vertices):
// Data.fromJson (file read, parse, record), Data.toJson (record to text) and
// Data.save through the crash-safe writer, with and without its syncs.  The
// JSON layer's own cases (stringify, parse, the reference library, RapidJSON)
// run in the same process on the same text.  Compare interleaved:
//   pnd_labelfile_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/json/LabelDocument.h"
#include "platform/io/ReplaceFile.h"
#include "pnd/labels/Data.h"

namespace {

// A folder on the machine's disk (not memory), so syncs cost what they
// cost; removed when the process ends.
struct BenchFolder {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("labelfile_bench_" + std::to_string(getpid()));
  BenchFolder() { std::filesystem::create_directories(path); }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::string& folder() {
  static const BenchFolder dir;
  static const std::string name = dir.path.string();
  return name;
}

const std::string& labelFile() {
  static const std::string path = [] {
    std::string p = folder() + "/frame.crv";
    std::ofstream(p, std::ios::binary) << benchjson::labelText();
    return p;
  }();
  return path;
}

void BM_Data_FromJson(benchmark::State& state) {
  const std::string& path = labelFile();
  for (auto _ : state) benchmark::DoNotOptimize(pnd::Data::fromJson(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * benchjson::labelText().size()));
}
BENCHMARK(BM_Data_FromJson)->Unit(benchmark::kMillisecond);

void BM_Data_ToJson(benchmark::State& state) {
  auto d = pnd::Data::fromJson(labelFile());
  for (auto _ : state) benchmark::DoNotOptimize(d->toJson());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * benchjson::labelText().size()));
}
BENCHMARK(BM_Data_ToJson)->Unit(benchmark::kMillisecond);

// Data.save: the text and the synced write.
void BM_Data_Save(benchmark::State& state) {
  auto d = pnd::Data::fromJson(labelFile());
  const std::string target = folder() + "/saved.crv";
  for (auto _ : state)
    if (!d->save(target)) state.SkipWithError("save failed");
}
BENCHMARK(BM_Data_Save)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same write without the file and folder syncs: the difference is the
// cost of durability per save.
void BM_Data_SaveWithoutSync(benchmark::State& state) {
  auto d = pnd::Data::fromJson(labelFile());
  const std::string target = folder() + "/unsynced.crv";
  for (auto _ : state) corvane::io::replaceFile(target, d->toJson(), {.sync = false});
}
BENCHMARK(BM_Data_SaveWithoutSync)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
