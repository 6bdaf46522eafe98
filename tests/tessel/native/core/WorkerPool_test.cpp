#include "tessel/native/core/WorkerPool.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/native/Processor.h"
#include "support/TestHost.h"

namespace tessel {
namespace {

TEST(WorkerPool, WorkerCountRule) {
  struct Case {
    int32_t processors;
    const char* env;
    int32_t count;
  };
  const Case cases[] = {
      {0, nullptr, 1},  {1, nullptr, 1},  {2, nullptr, 2},  {4, nullptr, 2}, {5, nullptr, 4},
      {8, nullptr, 4},  {64, nullptr, 4}, {8, "3", 3},      {8, "0", 8},     {8, "-2", 8},
      {8, "abc", 8},    {8, "12", 8},     {8, "", 4},       {8, "8", 8},     {8, "1", 1},
      {8, "5x", 5},     {8, " 2", 2},     {8, "+6", 6},     {8, "99999999999999999999", 8},
      {1, "4", 1},      {0, "3", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(workerCountFor(c.processors, c.env), c.count)
        << c.processors << " processors, TESSEL_NUM_THREADS=" << (c.env ? c.env : "(unset)");
}

TEST(WorkerPool, IdealProcessorHint) {
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(idealProcessorFor(i, 4, 12), 2 * i + 2);
    EXPECT_EQ(idealProcessorFor(i, 4, 8), 2 * i);
    EXPECT_EQ(idealProcessorFor(i, 4, 6), -1);
  }
  EXPECT_EQ(idealProcessorFor(0, 5, 16), -1);
  EXPECT_EQ(idealProcessorFor(1, 2, 8), 2);
}

// Counts the calls per index; each call waits a little so that a dispatch
// returning early would be seen.
struct Tally {
  std::atomic<int> calls[8] = {};
  std::atomic<int> finished{0};
  std::mutex threadsLock;
  std::vector<std::thread::id> threads;

  static void task(int32_t index, void* context) {
    auto* t = static_cast<Tally*>(context);
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (index + 1)));
    t->calls[index].fetch_add(1);
    {
      std::lock_guard<std::mutex> hold(t->threadsLock);
      t->threads.push_back(std::this_thread::get_id());
    }
    t->finished.fetch_add(1);
  }
};

TEST(WorkerPool, FourWorkersRunEachIndexOncePerDispatch) {
  WorkerPool* pool = WorkerPool::create(4);
  ASSERT_EQ(pool->workerCount(), 4);
  Tally tally;
  for (int round = 1; round <= 20; ++round) {
    pool->run(&Tally::task, &tally);
    ASSERT_EQ(tally.finished.load(), 4 * round);  // all had returned
    for (int i = 0; i < 4; ++i) ASSERT_EQ(tally.calls[i].load(), round);
  }
  for (auto id : tally.threads) EXPECT_NE(id, std::this_thread::get_id());  // the caller only waits
}

TEST(WorkerPool, DispatchesReachWorkersAwakeAndAsleep) {
  // A worker waits for its next task awake for a while, then asleep: a
  // dispatch must reach it in either state, and one that comes while some
  // are awake and others asleep (unequal tasks) too.
  WorkerPool* pool = WorkerPool::create(3);
  ASSERT_EQ(pool->workerCount(), 3);
  Tally tally;
  int round = 0;
  for (const auto gap : {std::chrono::microseconds(0), std::chrono::microseconds(50), std::chrono::microseconds(150),
                         std::chrono::microseconds(250), std::chrono::microseconds(3000)}) {
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(gap);
      pool->run(&Tally::task, &tally);
      ++round;
      ASSERT_EQ(tally.finished.load(), 3 * round) << "gap " << gap.count() << " us";
      for (int w = 0; w < 3; ++w) ASSERT_EQ(tally.calls[w].load(), round) << "gap " << gap.count() << " us";
    }
  }
}

TEST(WorkerPool, OneWorkerRunsInline) {
  WorkerPool* pool = WorkerPool::create(1);
  Tally tally;
  pool->run(&Tally::task, &tally);
  EXPECT_EQ(tally.calls[0].load(), 1);
  ASSERT_EQ(tally.threads.size(), 1u);
  EXPECT_EQ(tally.threads[0], std::this_thread::get_id());
}

TEST(WorkerPool, ThreadsThatCannotStartLeaveFewerWorkers) {
  int allowed = 2;
  auto limited = [&](std::function<void()> body) {
    if (allowed-- <= 0) return false;
    std::thread(std::move(body)).detach();
    return true;
  };
  WorkerPool* pool = WorkerPool::create(4, limited);
  ASSERT_EQ(pool->workerCount(), 2);
  Tally tally;
  pool->run(&Tally::task, &tally);
  EXPECT_EQ(tally.calls[0].load() + tally.calls[1].load(), 2);
  EXPECT_EQ(tally.calls[2].load(), 0);

  WorkerPool* none = WorkerPool::create(4, [](std::function<void()>) { return false; });
  ASSERT_EQ(none->workerCount(), 1);
  Tally inlineTally;
  none->run(&Tally::task, &inlineTally);
  EXPECT_EQ(inlineTally.threads.at(0), std::this_thread::get_id());
}

TEST(WorkerPool, FailureInATaskReachesTheCallerAfterAllFinished) {
  WorkerPool* pool = WorkerPool::create(4);
  struct Context {
    std::atomic<int> ran{0};
  } ctx;
  auto task = [](int32_t index, void* c) {
    static_cast<Context*>(c)->ran.fetch_add(1);
    if (index == 2) throw std::runtime_error("task failed");
  };
  try {
    pool->run(task, &ctx);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task failed");
  }
  EXPECT_EQ(ctx.ran.load(), 4);
  // The pool stays usable.
  Tally tally;
  pool->run(&Tally::task, &tally);
  EXPECT_EQ(tally.finished.load(), 4);
}

TEST(WorkerPool, DispatchFromInsideATaskRunsInline) {
  static WorkerPool* pool = WorkerPool::create(3);
  struct Context {
    std::atomic<int> inner{0};
  } ctx;
  auto inner = [](int32_t, void* c) { static_cast<Context*>(c)->inner.fetch_add(1); };
  static void (*innerTask)(int32_t, void*) = inner;
  auto outer = [](int32_t, void* c) { pool->run(innerTask, c); };
  pool->run(outer, &ctx);
  EXPECT_EQ(ctx.inner.load(), 9);  // every outer index ran all three inner indices
}

TEST(WorkerPool, ConcurrentDispatchesQueue) {
  WorkerPool* pool = WorkerPool::create(4);
  Tally tallies[4];
  std::vector<std::thread> callers;
  for (auto& t : tallies)
    callers.emplace_back([&] {
      for (int i = 0; i < 5; ++i) pool->run(&Tally::task, &t);
    });
  for (auto& c : callers) c.join();
  for (auto& t : tallies)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.calls[i].load(), 5);
}

TEST(WorkerPool, ConcurrentFirstUseMakesThePoolOnce) {
  std::atomic<int> made{0};
  LazyWorkerPool lazy([&] {
    made.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return WorkerPool::create(1);
  });
  std::vector<WorkerPool*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &lazy.get(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(WorkerPool, ExportsUseTheProcessWidePool) {
  const int32_t expected = workerCountFor(platform::logicalProcessorCount(), std::getenv("TESSEL_NUM_THREADS"));
  EXPECT_EQ(tsxGetWorkerCount(), expected);
  EXPECT_EQ(tsxGetWorkerCount(), expected);
  Tally tally;
  tsxRunWorkerTask(&Tally::task, &tally);
  EXPECT_EQ(tally.finished.load(), expected);
}

TEST(WorkerPool, LibraryExportsThePoolAndThePrimitive) {
  auto loader = testhost::loaderFor(testhost::xdllDir());
  hostrt::CallScope scope;
  void* entry = loader.bind("tessel", "tqxNativeThreadCount", "i");
  ASSERT_NE(entry, nullptr);
  const int32_t count = reinterpret_cast<int32_t (*)()>(entry)();
  EXPECT_EQ(count, workerCountFor(platform::logicalProcessorCount(), std::getenv("TESSEL_NUM_THREADS")));

  void* module = loader.module("tessel", "tsxRunWorkerTask");
  auto getCount = reinterpret_cast<int32_t (*)()>(dlsym(module, "tsxGetWorkerCount"));
  auto run = reinterpret_cast<void (*)(WorkerTask, void*)>(dlsym(module, "tsxRunWorkerTask"));
  ASSERT_NE(getCount, nullptr);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(getCount(), count);
  Tally tally;
  run(&Tally::task, &tally);
  EXPECT_EQ(tally.finished.load(), count);
}

}  // namespace
}  // namespace tessel
