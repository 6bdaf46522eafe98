// What durability costs per save: the crash-safe writer with its syncs (file
// before the rename, folder after it) against the same writer with the file
// synced only (the loaders' kept copies) and without syncs, for a
// settings-record-sized text (2 KB), a kept copy's size (64 KB: a 1000 x 750
// halving as JPEG) and a label file of 5,000 points and 200 polygons (about
// 512 KB with one blank per level).  Run with random interleaving for
// ratios from one process.  The files go to
// the working folder: run it on the disk that holds datasets (a tmpfs makes
// every sync free).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/io/ReplaceFile.h"

namespace {

namespace fs = std::filesystem;

// A folder of the process's own, removed at exit.
struct Scratch {
  fs::path dir = fs::current_path() / ("replace_bench_" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() { fs::remove_all(dir); }
} scratch;

void BM_ReplaceFile(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'x');
  const std::string path = (scratch.dir / ("f" + std::to_string(state.range(0)) + "_" + std::to_string(state.range(1)))).string();
  // range(1): 2 file and folder synced, 1 the file only, 0 neither.
  const corvane::io::ReplaceOptions options{.sync = state.range(1) != 0, .syncFolder = state.range(1) == 2};
  for (auto _ : state) corvane::io::replaceFile(path, text, options);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetLabel(state.range(1) == 2 ? "synced" : state.range(1) == 1 ? "file synced" : "unsynced");
  fs::remove(path);
}
BENCHMARK(BM_ReplaceFile)
    ->ArgsProduct({{2 << 10, 64 << 10, 512 << 10}, {2, 1, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
