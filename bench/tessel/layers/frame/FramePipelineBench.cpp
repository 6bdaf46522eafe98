// The frame pipeline per frame, 1280 x 720 NV12 frames into the 640 x 360
// segmentation network: a frame on which the network runs, a skipped frame
// (one conversion and one change measurement), a refresh frame (the mask
// refined at output size without the network), and the network alone
// through TsxModel::run on the converted frame as the floor.  The worker
// count is the process-wide pool's: run with TESSEL_NUM_THREADS=1 and 2.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FrameSource.h"
#include "tessel/native/graph/TsxModel.h"

using namespace framebench;
using namespace tessel;

namespace {

Ref<TsxModel> segmentation() {
  std::ifstream in(std::string(FRAME_BENCH_NETWORKS) + "/frame_segment640x360.tsx", std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Ref<TsxModel> m(TsxModel::create(nullptr, nullptr));
  m->load(bytes.data(), bytes.size(), nullptr, 0, 0.0, 0);
  return m;
}

// Two NV12 frames that differ everywhere (so the change measurement sees a
// change between them).
const uint8_t* nv12(int n) {
  static const std::vector<uint8_t> other = [] {
    std::vector<uint8_t> f = nv12Frame();
    for (uint8_t& b : f) b = static_cast<uint8_t>(b + 64);
    return f;
  }();
  return n % 2 ? other.data() : nv12Frame().data();
}

Ref<Tensor> frameOf(TsxModel& m, int n, double& clock) {
  clock += 0.04;
  const uint8_t* f = nv12(n);
  return m.runFrame(f, f + kNv12Width * kNv12Height, nullptr, 2, kNv12Width, kNv12Height, kNv12Width, nullptr);
}

void run(benchmark::State& state, void (*configure)(TsxModel&), bool alternate) {
  Ref<TsxModel> m = segmentation();
  double clock = 0;
  m->timeSource = [&clock] { return clock; };
  configure(*m);
  int n = 0;
  frameOf(*m, n++, clock);
  for (auto _ : state) benchmark::DoNotOptimize(frameOf(*m, alternate ? n++ : 0, clock).get());
  state.counters["workers"] = WorkerPool::global().workerCount();
}

void BM_PipelineNetworkFrame(benchmark::State& state) {
  run(state, [](TsxModel&) {}, true);  // defaults: every frame runs the network
}
void BM_PipelineSkippedFrame(benchmark::State& state) {
  run(state, [](TsxModel& m) { m.setSkipThreshold(1000); }, false);
}
void BM_PipelineRefreshFrame(benchmark::State& state) {
  run(state,
      [](TsxModel& m) {
        m.setOutputMode(1, true);
        m.setRerunThreshold(100000);
        m.setRefreshThreshold(1);
      },
      true);
}

void BM_PipelineNetworkAlone(benchmark::State& state) {
  Ref<TsxModel> m = segmentation();
  double clock = 0;
  m->timeSource = [&clock] { return clock; };
  frameOf(*m, 0, clock);
  Ref<Tensor> converted = m->frameTransform->getCachedOutput()->clone();
  for (auto _ : state) benchmark::DoNotOptimize(m->run(converted, true).get());
  state.counters["workers"] = WorkerPool::global().workerCount();
}

}  // namespace

BENCHMARK(BM_PipelineNetworkFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipelineSkippedFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipelineRefreshFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipelineNetworkAlone)->Unit(benchmark::kMicrosecond);
