// What the large eraser costs: a 100-move stroke across the labelled photo
// through the host, each move with its frame; the undo and redo of the
// stroke's step with their frames; and the memory the step holds.  The
// session refreshes the view as the shell does, so every move that removes
// something redraws every layer.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>

#include "bench/pnd/view/ViewStage.h"

namespace {

using viewbench::kH;
using viewbench::kW;
using viewbench::ViewStage;

constexpr int kMoves = 100;

// Press, 100 moves of 15 stage pixels along the middle of the view, release;
// a frame after every event.
void stroke(ViewStage& s) {
  const double y = kH / 2, x0 = (kW - 15 * kMoves) / 2;
  s.host.mouse("mouseDown", x0, y);
  s.host.step();
  for (int i = 1; i <= kMoves; ++i) {
    s.host.mouse("mouseMove", x0 + 15 * i, y);
    s.host.step();
  }
  s.host.mouse("mouseUp", x0 + 15 * kMoves, y);
  s.host.step();
}

// Time per move of the stroke, frame included (the counter "per_move").
void BM_EraserStrokeMoveFrame(benchmark::State& state) {
  ViewStage s(int(state.range(0)), true);
  s.view->setMode("eraser");
  const size_t before = s.project->data->points->size();
  size_t erased = 0;
  for (auto _ : state) {
    stroke(s);
    state.PauseTiming();
    erased = before - s.project->data->points->size();
    s.project->ado->undo();
    s.host.step();
    state.ResumeTiming();
  }
  state.counters["per_move"] = benchmark::Counter(double(state.iterations()) * kMoves,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["erased"] = double(erased);
}
BENCHMARK(BM_EraserStrokeMoveFrame)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One undo and one redo of the stroke's step, each with its frame; the
// counters give the two apart, and the bytes the step holds (what dropping
// the history frees).
void BM_EraserStepUndoRedoFrames(benchmark::State& state) {
  ViewStage s(int(state.range(0)), true);
  s.view->setMode("eraser");
  stroke(s);
  using Clock = std::chrono::steady_clock;
  double undoSeconds = 0, redoSeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    s.project->ado->undo();
    s.host.step();
    const auto t1 = Clock::now();
    s.project->ado->redo();
    s.host.step();
    const auto t2 = Clock::now();
    undoSeconds += std::chrono::duration<double>(t1 - t0).count();
    redoSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = double(state.iterations());
  state.counters["undo_ms"] = 1e3 * undoSeconds / n;
  state.counters["redo_ms"] = 1e3 * redoSeconds / n;
  state.counters["pairs"] = double(s.project->ado->edits.back().jobs.size());
  const size_t held = mallinfo2().uordblks;
  s.project->ado->edits.clear();
  state.counters["step_bytes"] = double(held - mallinfo2().uordblks);
}
BENCHMARK(BM_EraserStepUndoRedoFrames)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
