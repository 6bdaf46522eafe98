#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/Skin.h"
#include "platform/nme/HeadlessHost.h"
#include "platform/nme/Lib.h"
#include "platform/nme/Stage.h"
#include "pnd/Thumbnail.h"
#include "pnd/browser/SourceView.h"
#include "pnd/dataset/Dataset.h"

namespace {

constexpr int groups = 1000, perGroup = 100;

// Resident memory of the process in bytes (Linux), 0 elsewhere.
double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return double(resident) * 4096.0;
}

// One browser of 300 by 600 on a headless stage over 100,000 sources in
// 1,000 expanded groups, thumbnails of 52 by 40; the image cache is left out
// (pings and requests go nowhere, hand-overs are made by the benchmark).
struct Fixture {
  std::unique_ptr<nme::HeadlessHost> host;
  std::shared_ptr<nme::Stage> stage;
  pnd::DatasetRef ds;
  std::shared_ptr<pnd::SourceView> view;
  double residentBefore = 0, residentMade = 0;

  Fixture() {
    gm2d::Skin::getSkin().setScale(1);
    host = std::make_unique<nme::HeadlessHost>(300, 600);
    nme::Lib::create(nullptr);
    stage = nme::Lib::stage();
    auto& q = pnd::SourceInfo::queues();
    q.queueThumbnail = [](const pnd::CacheSourceRef&) {};
    q.dropThumbnail = [](const pnd::CacheSource*) {};
    pnd::SourceInfo::thumbFactory = [] { return pnd::Thumbnail::create(52, 40); };
    residentBefore = residentBytes();
    ds = pnd::Dataset::create(std::nullopt, std::nullopt, false);
    for (int g = 0; g < groups; ++g) {
      auto group = pnd::GroupInfo::create(ds, ds->root, "g" + std::to_string(g));
      group->set_isExpanded(true);
      ds->root->children.push_back(group);
      for (int s = 0; s < perGroup; ++s) {
        auto source = pnd::SourceInfo::create({.dataset = ds, .parent = group, .imageName = "s" + std::to_string(s) + ".jpg"});
        group->children.push_back(source);
        ds->flatSources.push_back(source);
      }
    }
    residentMade = residentBytes();
    view = pnd::SourceView::create([](const pnd::SourceInfoRef&) {});
    view->cache.ping = [](std::string_view) {};
    view->cache.request = [](const pnd::CacheSourceRef&) {};
    stage->addChild(view);
    view->getLayout()->setRect(0, 0, 300, 600);
    view->setDataset(ds);
    host->step();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SetRange(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) f.view->setRange();
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.view->rows()->size()));
}
BENCHMARK(BM_SetRange)->Unit(benchmark::kMillisecond);

// One placement after a scroll of `rows` rows, alternating down and up in
// the middle of the list; the priority pass over every row included.
void scrollStep(benchmark::State& state, int rows) {
  auto& f = fixture();
  const double mid = 50000.0 * 48, step = rows * 48.0;
  f.view->setScrollY(mid);
  bool down = true;
  for (auto _ : state) {
    f.view->setScrollY(down ? mid + step : mid);
    down = !down;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.view->rows()->size()));
}
void BM_ScrollOneRow(benchmark::State& state) { scrollStep(state, 1); }
void BM_ScrollOneWindow(benchmark::State& state) { scrollStep(state, 13); }
BENCHMARK(BM_ScrollOneRow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollOneWindow)->Unit(benchmark::kMicrosecond);

// The floor of the priority pass: a plain loop writing the same 101,000
// priorities into atomics.
void BM_PriorityFloor(benchmark::State& state) {
  std::vector<std::atomic<double>> cells(size_t(groups) * (perGroup + 1));
  const int first = 50000, last = 50013;
  for (auto _ : state) {
    for (int j = 0; j < first; ++j) cells[size_t(j)].store((first - j) * 2.0, std::memory_order_relaxed);
    for (size_t k = size_t(last); k < cells.size(); ++k) cells[k].store(double(int(k) - last), std::memory_order_relaxed);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(cells.size()));
}
BENCHMARK(BM_PriorityFloor)->Unit(benchmark::kMicrosecond);

// 1,000 tree reports between two frames, then the frame that rebuilds once.
void BM_CoalescedRebuild(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) f.ds->onTreeChanged();
    f.host->step();
  }
}
BENCHMARK(BM_CoalescedRebuild)->Unit(benchmark::kMillisecond);

// Top to bottom by wheel notches through the host, each notch with its
// frame and one thumbnail hand-over for a shown source.
void BM_WheelNotchesTopToBottom(benchmark::State& state) {
  auto& f = fixture();
  auto loaded = nme::BitmapData::create(52, 40, false, 0xFF808080);
  double worst = 0, total = 0;
  int64_t notches = 0;
  for (auto _ : state) {
    f.view->setScrollY(0);
    f.host->step();
    while (f.view->scrollY() < f.view->maxScrollY()) {
      auto t0 = std::chrono::steady_clock::now();
      f.host->wheel(150, 300, -1);
      auto& [row, tile] = *f.view->active().rbegin();
      if (auto* st = tile->asSourceTile()) st->source()->setThumb(loaded);
      f.stage->invalidate();
      f.host->step();
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      worst = std::max(worst, ms);
      total += ms;
      ++notches;
    }
  }
  state.counters["notches"] = double(notches) / double(state.iterations());
  state.counters["mean_notch_ms"] = total / double(notches);
  state.counters["worst_notch_ms"] = worst;
  state.counters["thumb_bytes_after"] = double(pnd::Thumbnail::usage().bytes);
  state.counters["thumbs_with_pixels_after"] = double(pnd::Thumbnail::usage().thumbnails);
  state.counters["resident_mb_after_scroll"] = residentBytes() / 1e6;
  state.counters["resident_mb_for_sources"] = (f.residentMade - f.residentBefore) / 1e6;
}
BENCHMARK(BM_WheelNotchesTopToBottom)->Iterations(1)->Unit(benchmark::kMillisecond);

// The selection over the 100,000 sources: inverting it, the select-by
// filter over every source (the count bound tests each), and the highlight
// of the shown tiles.
void BM_InvertSelection(benchmark::State& state) {
  auto& f = fixture();
  f.view->setCurrent(nullptr);
  for (auto _ : state) f.view->invertSelection();
  f.view->setCurrent(nullptr);
}
BENCHMARK(BM_InvertSelection)->Unit(benchmark::kMillisecond);

void BM_SelectByAllWithCount(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) f.view->selectBy("All", 1, -1);  // no source has labels: nothing found
}
BENCHMARK(BM_SelectByAllWithCount)->Unit(benchmark::kMillisecond);

void BM_SelectByAll(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) f.view->selectBy("All", 0, -1);
  f.view->setCurrent(nullptr);
}
BENCHMARK(BM_SelectByAll)->Unit(benchmark::kMillisecond);

void BM_ApplySelection(benchmark::State& state) {
  auto& f = fixture();
  f.view->selectBy("All", 0, -1);
  for (auto _ : state) f.view->applySelection();
  f.view->setCurrent(nullptr);
}
BENCHMARK(BM_ApplySelection)->Unit(benchmark::kMicrosecond);

// A Shift click through the host selecting 10,000 rows (groups among them),
// with the frame that shows it.
void BM_ShiftClickTenThousandRows(benchmark::State& state) {
  auto& f = fixture();
  const int rowHeight = 48, first = 20000, last = first + 9999;
  for (auto _ : state) {
    state.PauseTiming();
    f.view->setScrollY(0);
    f.view->setCurrent((*f.view->rows())[size_t(first)]->asSource());  // a source row (groups every 101)
    f.view->setScrollY(double(last) * rowHeight - 300);
    f.host->step();
    const double y = double(last) * rowHeight - f.view->scrollY() + 20;
    state.ResumeTiming();
    f.host->mouse("mouseDown", 150, y, nme::KeyModifiers{.shift = true});
    f.host->mouse("mouseUp", 150, y, nme::KeyModifiers{.shift = true});
    f.host->step();
  }
  state.counters["selected"] = double(f.view->selection() ? f.view->selection()->size() : 0);
  f.view->setCurrent(nullptr);
}
BENCHMARK(BM_ShiftClickTenThousandRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
