/*
 * Checks the base Layer: how its parallel runs hand out rows, its timing, its shape arithmetic and
 * the defaults a subclass inherits. The parallel tests use small layers whose runRows loops on
 * claimRow until the answer reaches their unit count, recording each claim. After the run the
 * claims are sorted and compared with 0 to n - 1, so a lost or doubled row shows as a difference.
 * The other tests call a layer directly and compare results, failure messages and reference
 * counts.
 */
#include "tessel/native/graph/Layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GraphTestSupport.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/graph/ClaimBands.h"

using namespace tessel;
using graphtest::failureOf;

namespace {

// Claims rows until `rows` and records who claimed what.
class RowLayer : public Layer {
 public:
  explicit RowLayer(int32_t rows) : rows_(rows) {}
  void runRows(int32_t worker) override {
    for (int32_t row = claimRow(); row < rows_; row = claimRow()) {
      // Workers share the three lists, and one lock covers all the pushes so that entry i of each
      // list describes the same claim.
      std::lock_guard<std::mutex> lock(mutex_);
      claimed.push_back(row);
      workers.push_back(worker);
      threads.push_back(std::this_thread::get_id());
      // Runs with mutex_ still held, so callbacks of one layer never overlap. The callback may run
      // another layer, but running this same one from it would lock the mutex twice.
      if (perRow) perRow();
    }
  }
  std::vector<int32_t> claimed, workers;
  std::vector<std::thread::id> threads;
  std::function<void()> perRow;  // run after each claimed row is recorded

 private:
  int32_t rows_;
  std::mutex mutex_;
};

std::vector<int32_t> iota(int32_t n) {
  std::vector<int32_t> v(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
  return v;
}

Ref<Tensor> tensor(Shape shape, TensorType type = TensorType::f32) { return Ref<Tensor>(new Tensor(type, std::move(shape))); }

}  // namespace

// Two dispatches of one layer show that the row counter starts again: left at its end, the second
// run would claim nothing. Claims are sorted first because the workers may interleave in any
// order.
TEST(LayerParallel, RowsAreClaimedOnceEachAndRestartPerDispatch) {
  WorkerPool* pool = WorkerPool::create(2);
  ASSERT_EQ(pool->workerCount(), 2);
  Ref<RowLayer> layer(new RowLayer(200));
  for (int dispatch = 0; dispatch < 2; ++dispatch) {
    layer->claimed.clear();
    layer->workers.clear();
    layer->runParallelOn(*pool);
    std::vector<int32_t> rows = layer->claimed;
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, iota(200)) << "dispatch " << dispatch;
    for (int32_t w : layer->workers) EXPECT_TRUE(w == 0 || w == 1);
  }
}

// The rows each worker claimed, in the order it claimed them.
std::vector<std::vector<int32_t>> rowsPerWorker(const RowLayer& layer, int32_t workers) {
  // Claims and workers are paired by position, so a test that reuses a layer has to clear both
  // lists together, and each recorded worker index must be below the count passed in.
  std::vector<std::vector<int32_t>> per(static_cast<size_t>(workers));
  for (size_t i = 0; i < layer.claimed.size(); ++i)
    per[static_cast<size_t>(layer.workers[i])].push_back(layer.claimed[i]);
  return per;
}

TEST(LayerParallel, BandedRunsClaimEveryUnitOnceInBands) {
  struct Case {
    int32_t workers, units;
  };
  // The cases include fewer units than workers (1 unit, 2 workers) and counts that do not divide
  // evenly, such as 513 by 2, where a wrong last band could lose or repeat a unit.
  for (const Case c : {Case{1, 7}, Case{2, 1}, Case{2, 200}, Case{2, 513}, Case{3, 100}, Case{4, 1000}}) {
    WorkerPool* pool = WorkerPool::create(c.workers);
    Ref<RowLayer> layer(new RowLayer(c.units));
    for (int dispatch = 0; dispatch < 2; ++dispatch) {
      layer->claimed.clear();
      layer->workers.clear();
      layer->runParallelBandsOn(*pool, c.units);
      std::vector<int32_t> rows = layer->claimed;
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, iota(c.units)) << c.workers << " workers, " << c.units << " units, dispatch " << dispatch;
      // A worker takes its bands in the counter's order: its rows rise.
      for (const std::vector<int32_t>& own : rowsPerWorker(*layer, pool->workerCount()))
        EXPECT_TRUE(std::is_sorted(own.begin(), own.end())) << c.workers << " workers, " << c.units << " units";
    }
  }
}

TEST(LayerParallel, BandsAreASharePerWorkerOfWhatIsLeft) {
  struct Case {
    int64_t left, units;
    int32_t workers, size;
  };
  // Every row fits the smaller of units / (32 * workers) and left / (8 * workers), rounded down,
  // at least 1, with 0 workers counted as 1. For 100 left of 512 and 2 workers that is the smaller
  // of 8 and 6, so 6; for 15 left it is 0, raised to 1 so that a claim still advances.
  for (const Case c : {Case{512, 512, 2, 8}, Case{100, 512, 2, 6}, Case{15, 512, 2, 1}, Case{0, 512, 2, 1},
                       Case{-3, 512, 2, 1}, Case{512, 512, 1, 16}, Case{14706, 14706, 2, 229},
                       Case{40, 40, 2, 1}, Case{1000, 1000, 0, 31}})
    EXPECT_EQ(claimBandSize(c.left, c.units, c.workers), c.size) << c.left << " of " << c.units << ", " << c.workers;
}

TEST(LayerParallel, ARunInsideATaskKeepsTheOuterBand) {
  // A dispatch from inside a task runs inline on that worker: the inner
  // layer's bands must not take the place of the outer layer's band.
  WorkerPool* pool = WorkerPool::create(2);
  // If the inner run left its own band behind, the outer loop would go on claiming from it and
  // lose or repeat some of its 300 rows.
  Ref<RowLayer> outer(new RowLayer(300)), inner(new RowLayer(40));
  std::mutex innerRuns;
  outer->perRow = [&] {
    std::lock_guard<std::mutex> hold(innerRuns);  // one inner run at a time: it records into one layer
    inner->claimed.clear();
    inner->workers.clear();
    inner->runParallelBandsOn(*pool, 40);
    std::vector<int32_t> rows = inner->claimed;
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, iota(40));
  };
  outer->runParallelBandsOn(*pool, 300);
  std::vector<int32_t> rows = outer->claimed;
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, iota(300));
}

TEST(LayerParallel, BandedRunsWithTheCallerRunningIndexZero) {
  // The caller's own index claims bands like the threads: every unit once,
  // rising per worker, index 0 on the caller; a run inside a task (the
  // caller's index included) keeps the outer layer's band, and the
  // caller's thread gets back the band it had before the dispatch.
  for (const int32_t workers : {2, 3}) {
    WorkerPool* pool = WorkerPool::create(workers, {}, WorkerPool::CallerRole::runsIndexZero);
    ASSERT_EQ(pool->workerCount(), workers);
    Ref<RowLayer> outer(new RowLayer(300)), inner(new RowLayer(40));
    std::mutex innerRuns;
    outer->perRow = [&] {
      std::lock_guard<std::mutex> hold(innerRuns);
      inner->claimed.clear();
      inner->workers.clear();
      inner->runParallelBandsOn(*pool, 40);
      std::vector<int32_t> rows = inner->claimed;
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, iota(40)) << workers << " workers";
    };
    outer->runParallelBandsOn(*pool, 300);
    std::vector<int32_t> rows = outer->claimed;
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, iota(300)) << workers << " workers";
    for (const std::vector<int32_t>& own : rowsPerWorker(*outer, workers))
      EXPECT_TRUE(std::is_sorted(own.begin(), own.end())) << workers << " workers";
    // Checked in both directions: a row ran on this thread exactly when its worker is 0. The
    // threads list is not cleared here, which works because each outer layer is dispatched once.
    for (size_t i = 0; i < outer->claimed.size(); ++i)
      EXPECT_EQ(outer->threads[i] == std::this_thread::get_id(), outer->workers[i] == 0) << "row " << outer->claimed[i];

    // A dispatch made while this thread is inside a band of another run
    // (one worker: the rows run here, in bands of 31) leaves that band to
    // it: no row of the band is lost.
    Ref<RowLayer> host(new RowLayer(1000)), guest(new RowLayer(100));
    host->perRow = [&] {
      // True after rows 0, 7, 14 and so on, because a row is recorded before the callback. At row
      // 7 the guest run starts while rows 8 to 30 of the host's first band are still unclaimed.
      if (host->claimed.size() % 7 == 1) guest->runParallelBandsOn(*pool, 100);
    };
    host->runParallelBandsOn(*WorkerPool::create(1), 1000);
    EXPECT_EQ(host->claimed, iota(1000)) << workers << " workers";
  }
}

// Records the units each worker claims (each worker into its own list);
// worker 0 holds its first unit until another worker has taken a unit of
// worker 0's range, so finishing workers must take from others' ranges.
class SlowFirstWorkerLayer : public Layer {
 public:
  // The end of worker 0's share is rounded down: 513 units for 2 workers give 256, so units 0 to
  // 255 count as its own.
  SlowFirstWorkerLayer(int32_t units, int32_t workers)
      : byWorker(static_cast<size_t>(workers)), units_(units), ownEnd_(units / workers) {}
  void runRows(int32_t worker) override {
    bool first = true;
    for (int32_t u = claimRow(); u < units_; u = claimRow()) {
      // No lock is needed: byWorker has its full size from the constructor on, and each worker
      // appends only to its own list.
      byWorker[static_cast<size_t>(worker)].push_back(u);
      if (worker != 0 && u < ownEnd_) helped = true;
      if (worker == 0 && first) {
        // The deadline turns a run without help into a failed check of helped after 10 seconds,
        // instead of a test that hangs.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!helped && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      }
      first = false;
    }
  }
  std::vector<std::vector<int32_t>> byWorker;
  // Atomic because worker 0 polls it while other workers set it. Nothing resets it, so each
  // dispatch needs a new layer.
  std::atomic<bool> helped{false};

 private:
  int32_t units_, ownEnd_;
};

TEST(LayerParallel, RangedRunsClaimEveryUnitOnceAndHelpASlowWorker) {
  using Role = WorkerPool::CallerRole;
  struct Case {
    int32_t workers;
    Role role;
    int32_t units;
  };
  // With runsIndexZero the slow worker is the calling thread itself, so there the pool's threads
  // have to help the caller.
  for (const Case c : {Case{2, Role::waits, 200}, Case{2, Role::runsIndexZero, 513},
                       Case{3, Role::runsIndexZero, 300}, Case{3, Role::waits, 100}}) {
    SCOPED_TRACE(::testing::Message() << c.workers << " workers, " << c.units << " units");
    WorkerPool* pool = WorkerPool::create(c.workers, {}, c.role);
    ASSERT_EQ(pool->workerCount(), c.workers);
    for (int dispatch = 0; dispatch < 2; ++dispatch) {
      Ref<SlowFirstWorkerLayer> layer(new SlowFirstWorkerLayer(c.units, c.workers));
      layer->runParallelRangesOn(*pool, c.units);
      EXPECT_TRUE(layer->helped);
      std::vector<int32_t> rows;
      for (const std::vector<int32_t>& own : layer->byWorker) rows.insert(rows.end(), own.begin(), own.end());
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, iota(c.units)) << "dispatch " << dispatch;
    }
  }
  // One worker: every unit in order on the caller.
  Ref<RowLayer> single(new RowLayer(70));
  single->runParallelRangesOn(*WorkerPool::create(1), 70);
  EXPECT_EQ(single->claimed, iota(70));
}

TEST(LayerParallel, OneWorkerPoolAndInlineRunOnTheCaller) {
  WorkerPool* single = WorkerPool::create(1);
  Ref<RowLayer> layer(new RowLayer(5));
  layer->runParallelOn(*single);
  EXPECT_EQ(layer->claimed, iota(5));
  for (size_t i = 0; i < layer->claimed.size(); ++i) {
    EXPECT_EQ(layer->workers[i], 0);
    EXPECT_EQ(layer->threads[i], std::this_thread::get_id());
  }
  layer->claimed.clear();
  layer->workers.clear();
  // This list is compared whole below, so the five entries of the first run must go too.
  layer->threads.clear();
  layer->runParallel(true);
  EXPECT_EQ(layer->claimed, iota(5));
  EXPECT_EQ(layer->workers, std::vector<int32_t>(5, 0));
  EXPECT_EQ(layer->threads, std::vector<std::thread::id>(5, std::this_thread::get_id()));
}

TEST(LayerTiming, RunTimeIsZeroThenTheMean) {
  Ref<Layer> layer(new Layer);
  EXPECT_EQ(layer->getRunTime(), 0.0);
  for (int ms : {1, 3}) {
    layer->beginTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    layer->endTiming();
  }
  EXPECT_EQ(layer->timedRuns(), 2);
  // sleep_for waits at least the time asked, so 1 ms and 3 ms give a total of 0.004 s or more. No
  // upper bound is checked, since a busy machine may sleep longer.
  EXPECT_GE(layer->totalRunTime(), 0.004);
  EXPECT_DOUBLE_EQ(layer->getRunTime(), layer->totalRunTime() / 2);
}

// The answer is the sum of the last dimensions of the inputs before the given index: 0, then 16,
// then 16 + 32 = 48.
TEST(LayerShapes, SetInputShapeAnswersChannelOffsets) {
  Ref<Layer> layer(new Layer);
  EXPECT_EQ(layer->setInputShape(0, {8, 8, 16}), 0);
  EXPECT_EQ(layer->setInputShape(1, {8, 8, 32}), 16);
  EXPECT_EQ(layer->setInputShape(2, {8, 8, 4}), 48);
  // An input never announced counts as no channels.
  Ref<Layer> gaps(new Layer);
  EXPECT_EQ(gaps->setInputShape(0, {2, 2, 5}), 0);
  // Inputs 1 and 2 are the gap, so the offset is 5 + 0 + 0, and the list grows to 4 entries to
  // hold index 3.
  EXPECT_EQ(gaps->setInputShape(3, {2, 2, 7}), 5);
  EXPECT_EQ(gaps->inputShapes().size(), 4u);
}

TEST(LayerShapes, CreateLinkedOutput) {
  Ref<Layer> layer(new Layer);
  layer->setInputShape(0, {64, 64, 16});
  layer->setInputShape(1, {64, 64, 32});
  Ref<Tensor> out = layer->createLinkedOutput(nullptr, TensorType::f32);
  EXPECT_EQ(out->shape(), (Shape{64, 64, 48}));
  EXPECT_EQ(out->type(), TensorType::f32);
  EXPECT_EQ(layer->createLinkedOutput(out, TensorType::f32), out);  // offered again: kept
  EXPECT_NE(layer->createLinkedOutput(out, TensorType::u8), out);   // another type: new

  struct Case {
    std::vector<Shape> shapes;
    const char* message;
  };
  // Each row breaks one condition: a count other than 2, an input without 3 dimensions, a
  // differing height, a differing width.
  const Case cases[] = {
      {{{64, 64, 16}}, "createLinkedOutput - expected 2 inputs"},
      {{{64, 64, 16}, {64, 64, 16}, {64, 64, 16}}, "createLinkedOutput - expected 2 inputs"},
      {{{64, 16}, {64, 64, 16}}, "createLinkedOutput - expected dimension 3"},
      {{{64, 64, 16}, {32, 64, 16}}, "createLinkedOutput - input size mismatch"},
      {{{64, 64, 16}, {64, 32, 16}}, "createLinkedOutput - input size mismatch"},
  };
  for (const Case& c : cases) {
    Ref<Layer> l(new Layer);
    for (size_t i = 0; i < c.shapes.size(); ++i) l->setInputShape(static_cast<int32_t>(i), c.shapes[i]);
    EXPECT_EQ(failureOf([&] { l->createLinkedOutput(nullptr, TensorType::f32); }), c.message);
  }
}

TEST(LayerDefaults, RunFormsFailAndReleaseTheirArguments) {
  Ref<Layer> layer(new Layer);
  Ref<Tensor> t = tensor({2, 2});
  // The lambdas capture t by reference, so this list adds nothing to its count. A reference still
  // held after a failure would show below as a count above 1.
  const std::vector<std::function<void()>> forms = {
      [&] { layer->runSingle(t); },
      [&] { layer->runBlur(t); },
      [&] { layer->runPair(t, nullptr, t); },
      [&] { layer->runTriple(t, t, nullptr, nullptr, t); },
      [&] { layer->runComposite5(t, t, t, t, nullptr, nullptr, t); },
      [&] { layer->runComposite3(t, t, nullptr, t); },
      [&] { layer->runTransform(t, t, t, 1, 1, 1); },
      [&] { layer->runFilter(t, t, t, t); },
      [&] { layer->runUpdate(t, t, t); },
      [&] { layer->run2(t, t, t); },
      [&] { layer->run(t, t); },
      [&] { layer->uploadRun(nullptr, nullptr, nullptr, 1, 1, 1); },
      [&] { layer->runMany({t}, t); },
      [&] { layer->runMany({t, t, t}, t); },
  };
  for (size_t i = 0; i < forms.size(); ++i) {
    EXPECT_EQ(failureOf(forms[i]), "Bad input count") << "form " << i;
    EXPECT_EQ(t->refCount(), 1) << "form " << i;
  }
}

TEST(LayerDefaults, NamesShapesAndGraphInfo) {
  Ref<Layer> layer(new Layer);
  EXPECT_EQ(layer->getName(), "Some Layer");
  GraphInfo info;
  EXPECT_EQ(failureOf([&] { layer->getGraphInfo(info); }), "getGraphInfo not implemented:Some Layer");
  EXPECT_EQ(layer->getOutputShape(), (Shape{0, 0, 0}));
  EXPECT_EQ(layer->getInputShape(), (Shape{0, 0, 0}));
  // The values start at 9 so that a call which left them alone would fail the sum.
  int32_t a = 9, b = 9, c = 9, d = 9;
  layer->getKernelShape(a, b, c, d);
  EXPECT_EQ(a + b + c + d, 0);
  EXPECT_EQ(layer->getOutputChannels(), -1);
  EXPECT_EQ(layer->getOutputCount(), 1);
  EXPECT_FALSE(layer->setActivation(1));
  Ref<Tensor> t = tensor({3});
  EXPECT_EQ(layer->exchangeOutput(t), nullptr);
  EXPECT_EQ(t->refCount(), 1);
}

namespace {
// run2 records its calls: "setInputIndex k" and "run2 a b out".
class FoldLayer : public Layer {
 public:
  void setInputIndex(int32_t index) override { calls.push_back("setInputIndex " + std::to_string(index)); }
  // Does no arithmetic: it returns the tensor it was told to write, which the fold passes on as
  // the next first operand. The acc field is used only when out is null.
  Ref<Tensor> run2(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> out) override {
    calls.push_back("run2 " + name(a) + " " + name(b) + " " + name(out));
    Ref<Tensor> result = out ? out : acc;
    return result;
  }
  // Compares which tensor it is, not its content, as the test's tensors all have shape {1}. One
  // that is missing from names also reads as "null".
  std::string name(const Ref<Tensor>& t) {
    for (auto& [n, v] : names)
      if (v == t) return n;
    return "null";
  }
  std::vector<std::pair<std::string, Ref<Tensor>>> names;
  Ref<Tensor> acc;
  std::vector<std::string> calls;
};
}  // namespace

// Four inputs take three run2 calls: i0 with i1, then the running result with i2 and with i3. The
// index set before each call counts these steps from 0, and every call writes into buf.
TEST(LayerDefaults, RunManyFoldsPairwise) {
  Ref<FoldLayer> layer(new FoldLayer);
  Ref<Tensor> i0 = tensor({1}), i1 = tensor({1}), i2 = tensor({1}), i3 = tensor({1}), buf = tensor({1});
  layer->names = {{"i0", i0}, {"i1", i1}, {"i2", i2}, {"i3", i3}, {"buf", buf}};
  Ref<Tensor> result = layer->runMany({i0, i1, i2, i3}, buf);
  EXPECT_EQ(result, buf);
  EXPECT_EQ(layer->calls, (std::vector<std::string>{"setInputIndex 0", "run2 i0 i1 buf", "setInputIndex 1",
                                                    "run2 buf i2 buf", "setInputIndex 2", "run2 buf i3 buf"}));
}

TEST(LayerServices, ScratchAndQuantization) {
  Ref<Layer> layer(new Layer);
  float* a = layer->allocScratch(100, true);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
  EXPECT_TRUE(std::all_of(a, a + 100, [](float v) { return v == 0.0f; }));
  layer->allocScratch(0, true);
  layer->freeScratch();
  layer->allocScratch(7, false);  // freed by the destructor

  QuantRecord positive;
  positive.minimums = {0.0f, 1.0f};
  positive.maximums = {5.0f, 6.0f};
  layer->setQuantization(positive);
  EXPECT_EQ(layer->quantMaximums(), (std::vector<float>{5.0f, 6.0f}));
  // No minimum is below zero here, so none are stored, while the maximums are.
  EXPECT_TRUE(layer->quantMinimums().empty());
  QuantRecord negative;
  negative.minimums = {-1.0f, 0.0f};
  negative.maximums = {2.0f};
  layer->setQuantization(negative);
  // One negative entry is enough to store the whole list, its zero included. The lists may differ
  // in length: two minimums come with one maximum here.
  EXPECT_EQ(layer->quantMinimums(), (std::vector<float>{-1.0f, 0.0f}));
  layer->setQuantization(positive);  // non-negative minima keep the old ones
  EXPECT_EQ(layer->quantMinimums(), (std::vector<float>{-1.0f, 0.0f}));
  layer->clearQuantization();
  EXPECT_TRUE(layer->quantMaximums().empty());
}
