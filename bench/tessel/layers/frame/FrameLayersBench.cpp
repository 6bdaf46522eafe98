// The change detector, the background estimate and the two alpha refinement
// passes on 640 x 360 frames, at 1 and 2 workers.
#include <benchmark/benchmark.h>

#include "FrameSource.h"
#include "tessel/native/layers/BackgroundFill.h"
#include "tessel/native/layers/ChangeDetector.h"
#include "tessel/native/layers/OutputUpdate.h"

using namespace framebench;
using namespace tessel;

namespace {

// Times three frame layers on generated 640 x 360 frames, with the benchmark argument choosing the
// worker pool. Frames and masks are built before the loop, while the layer objects live across
// iterations and so may carry state from one call to the next. The argument also goes into
// poolOf's table, which has no entry above 2.
int32_t workersOf(const benchmark::State& state) { return static_cast<int32_t>(state.range(0)); }

void BM_ChangeDetectorNoMask(benchmark::State& state) {
  Ref<ChangeDetector> d(ChangeDetector::create());
  d->setWorkerPool(poolOf(workersOf(state)));
  Ref<Tensor> a = workFrame(1), b = workFrame(2);
  // The two frames share the same gradient and differ only in noise of 0 to 7, so no byte differs
  // by more than 7.
  for (auto _ : state) d->runUpdate(a, nullptr, b);
  state.counters["workers"] = workersOf(state);
}

void backgroundFill(benchmark::State& state, bool isFloat) {
  Ref<BackgroundFill> f(BackgroundFill::create(kOutWidth, kOutHeight, 3 * kOutWidth, 3, false, isFloat, 0));
  f->setWorkerPool(poolOf(workersOf(state)));
  Ref<Tensor> frames[2] = {workFrame(1, isFloat), workFrame(2, isFloat)};
  Ref<Tensor> mask = workMask();
  int64_t n = 0;
  // The lowest bit of n alternates the frames 0, 1, 0, 1, so successive calls get different noise.
  // The mask mixes 0, 128 and 255.
  for (auto _ : state) f->runPair(frames[n++ & 1], nullptr, mask);
  state.counters["workers"] = workersOf(state);
}
void BM_BackgroundFillUInt8(benchmark::State& state) { backgroundFill(state, false); }
void BM_BackgroundFillFloat32(benchmark::State& state) { backgroundFill(state, true); }

void BM_OutputUpdateBothPasses(benchmark::State& state) {
  Ref<OutputUpdate> h(OutputUpdate::create(kOutWidth, kOutHeight, true));
  Ref<OutputUpdate> v(OutputUpdate::create(kOutWidth, kOutHeight, false));
  h->setWorkerPool(poolOf(workersOf(state)));
  v->setWorkerPool(poolOf(workersOf(state)));
  Ref<Tensor> a = workFrame(1), b = workFrame(2), mask = workMask();
  // The horizontal object's result is the third argument of the vertical one, so h finishes before
  // v starts and one iteration covers both passes.
  for (auto _ : state) benchmark::DoNotOptimize(v->runUpdate(a, b, h->runUpdate(a, b, mask)).get());
  state.counters["workers"] = workersOf(state);
}

}  // namespace

BENCHMARK(BM_ChangeDetectorNoMask)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackgroundFillUInt8)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackgroundFillFloat32)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OutputUpdateBothPasses)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
