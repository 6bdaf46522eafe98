// Writing and reading a label file of 5,000 points and 200 polygons: the
// program's writer and reader against the reference library they are built
// on (its own document, dump with one blank and parse); RapidJSON, when
// installed, in RapidJson_bench.cpp.  Compare within one run, interleaved:
//   json_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
// glibc moves its mmap threshold as large blocks come and go, so a writer of
// half a megabyte runs either from reused heap or from fresh mapped pages
// (about three times slower in a virtual machine) depending on what ran
// before; fix the thresholds to compare the code rather than the allocator:
//   GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "LabelDocument.h"
#include "platform/json/Json.h"

namespace {

void BM_Write_Stringify(benchmark::State& state) {
  const hostrt::Dyn doc = benchjson::labelDocument();
  const corvane::json::WriteOptions options = corvane::json::labelFileOptions();
  for (auto _ : state) benchmark::DoNotOptimize(corvane::json::stringify(doc, options));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * benchjson::labelText().size()));
  state.counters["text_bytes"] = static_cast<double>(benchjson::labelText().size());
}
BENCHMARK(BM_Write_Stringify)->Unit(benchmark::kMillisecond);

void BM_Write_NlohmannDump(benchmark::State& state) {
  const auto doc = nlohmann::ordered_json::parse(benchjson::labelText());
  for (auto _ : state) benchmark::DoNotOptimize(doc.dump(1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * benchjson::labelText().size()));
}
BENCHMARK(BM_Write_NlohmannDump)->Unit(benchmark::kMillisecond);

void BM_Read_Parse(benchmark::State& state) {
  const std::string& text = benchjson::labelText();
  for (auto _ : state) benchmark::DoNotOptimize(corvane::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Read_Parse)->Unit(benchmark::kMillisecond);

void BM_Read_NlohmannParse(benchmark::State& state) {
  const std::string& text = benchjson::labelText();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Read_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace
