// Opening a dataset of 100,000 images in 1,000 groups: the sources made from
// their catalog entries (status known, so nothing is read) and `update`,
// against a plain stable sort of the same 100,000 names as the lower bound.
// The counter "bytes_per_source" is the heap the finished tree holds per
// source (entries excluded).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "platform/json/Json.h"
#include "pnd/dataset/Dataset.h"

namespace {

constexpr int kGroups = 1000;
constexpr int kPerGroup = 100;

struct Catalog {
  std::vector<std::string> groupNames;
  std::vector<std::vector<hostrt::Dyn>> entries;  // per group, in catalog order
  std::vector<std::string> imageNames;
};

// The entries as the catalog reader has them: parsed from catalog text, in a
// shuffled order so that the sort has work to do.
const Catalog& catalog() {
  static const Catalog c = [] {
    Catalog out;
    std::mt19937 rng(7);
    std::vector<int> order(kPerGroup);
    for (int g = 0; g < kGroups; ++g) {
      std::string group = "tray" + std::to_string((g * 7919) % kGroups);
      out.groupNames.push_back(group);
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), rng);
      std::string text = "[";
      for (int i = 0; i < kPerGroup; ++i) {
        std::string image = group + "/IMG_" + std::to_string(1000 + order[size_t(i)]) + ".jpg";
        out.imageNames.push_back(image);
        if (i) text += ",";
        text += R"({"imageName":")" + image + R"(","dataPath":")" + group + "/IMG_" +
                std::to_string(1000 + order[size_t(i)]) + R"(.crv","count":)" + std::to_string(i % 300) +
                R"(,"status":)" + std::to_string(1 + i % 4) + R"(,"srcWidth":4000,"srcHeight":3000})";
      }
      text += "]";
      hostrt::Dyn list = corvane::json::parse(text);
      auto* array = hostrt::as<hostrt::ArrayValue>(list);
      std::vector<hostrt::Dyn> entries;
      for (int i = 0; i < array->length(); ++i) entries.push_back(array->at(i));
      out.entries.push_back(std::move(entries));
    }
    return out;
  }();
  return c;
}

pnd::DatasetRef openDataset(const Catalog& c) {
  auto ds = pnd::Dataset::create(std::nullopt, std::nullopt, false);
  for (int g = 0; g < kGroups; ++g) {
    auto group = pnd::GroupInfo::create(ds, ds->root, c.groupNames[size_t(g)]);
    ds->root->add(group);
    for (const auto& e : c.entries[size_t(g)])
      group->add(pnd::SourceInfo::create({.dataset = ds,
                                          .parent = group,
                                          .imageName = hostrt::toText(hostrt::getField(e, "imageName")),
                                          .dataPath = hostrt::toText(hostrt::getField(e, "dataPath")),
                                          .entry = e}));
  }
  ds->update();
  return ds;
}

void BM_OpenDataset100k(benchmark::State& state) {
  const Catalog& c = catalog();
  for (auto _ : state) {
    auto ds = openDataset(c);
    benchmark::DoNotOptimize(ds->flatSources.data());
    state.PauseTiming();
    ds.reset();  // freeing the tree is not part of opening
    state.ResumeTiming();
  }
  size_t before = mallinfo2().uordblks;
  auto ds = openDataset(c);
  size_t after = mallinfo2().uordblks;
  state.counters["bytes_per_source"] = double(after - before) / double(kGroups * kPerGroup);
  state.counters["sources"] = double(ds->getFileCount());
}
BENCHMARK(BM_OpenDataset100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lower bound: a stable sort of the same names, copied fresh each time.
void BM_StableSortNames100k(benchmark::State& state) {
  const Catalog& c = catalog();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> names = c.imageNames;
    state.ResumeTiming();
    std::stable_sort(names.begin(), names.end());
    benchmark::DoNotOptimize(names.data());
  }
}
BENCHMARK(BM_StableSortNames100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

