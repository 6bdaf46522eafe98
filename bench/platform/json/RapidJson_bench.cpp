// RapidJSON on the same label file: the fast bound for writing (its pretty
// writer with one blank per level, from its own document) and reading (into
// its own document).

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "LabelDocument.h"

namespace {

void BM_Write_RapidJsonPretty(benchmark::State& state) {
  rapidjson::Document doc;
  doc.Parse(benchjson::labelText().c_str());
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 1);
    doc.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * benchjson::labelText().size()));
}
BENCHMARK(BM_Write_RapidJsonPretty)->Unit(benchmark::kMillisecond);

void BM_Read_RapidJsonParse(benchmark::State& state) {
  const std::string& text = benchjson::labelText();
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    benchmark::DoNotOptimize(doc.IsObject());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Read_RapidJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace
