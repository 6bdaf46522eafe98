#include "tessel/native/core/WorkerPool.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/native/Processor.h"
#include "support/TestHost.h"

namespace tessel {
namespace {

using Role = WorkerPool::CallerRole;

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
// returning early would be seen.  Room for `workers` indices: the
// process-wide pool has as many as TESSEL_NUM_THREADS asks for.
struct Tally {
  explicit Tally(int32_t workers = 8) : calls(static_cast<size_t>(workers)) {}
  std::vector<std::atomic<int>> calls;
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

TEST(WorkerPool, FailureInAnInlineDispatchStillRunsEveryIndex) {
  // A dispatch from inside a task runs its indices inline; a failing index
  // must not skip the later ones, and the first failure reaches the
  // dispatching task once all have run, for either caller role.
  for (const Role role : {Role::waits, Role::runsIndexZero}) {
    static WorkerPool* pool = nullptr;
    pool = WorkerPool::create(3, {}, role);
    struct Context {
      std::atomic<int> inner{0}, caught{0};
    } ctx;
    static void (*innerTask)(int32_t, void*) = [](int32_t index, void* c) {
      static_cast<Context*>(c)->inner.fetch_add(1);
      if (index == 0) throw std::runtime_error("first inner failed");
      if (index == 1) throw std::runtime_error("second inner failed");
    };
    auto outer = [](int32_t, void* c) {
      try {
        pool->run(innerTask, c);
      } catch (const std::runtime_error& e) {
        if (std::string(e.what()) == "first inner failed") static_cast<Context*>(c)->caught.fetch_add(1);
      }
    };
    pool->run(outer, &ctx);
    EXPECT_EQ(ctx.inner.load(), 9);   // every outer index ran all three inner indices
    EXPECT_EQ(ctx.caught.load(), 3);  // and saw the first failure
  }
}

TEST(WorkerPool, ConcurrentDispatchesQueue) {
  // Callers waiting, and callers running index 0 themselves.
  for (WorkerPool* pool : {WorkerPool::create(4), WorkerPool::create(4, {}, WorkerPool::CallerRole::runsIndexZero)}) {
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
}

// ---- pools whose caller runs index 0


// The thread each index of one dispatch ran on.
struct Placement {
  explicit Placement(int32_t workers = 8) : threadOf(static_cast<size_t>(workers)), calls(static_cast<size_t>(workers)) {}
  std::vector<std::thread::id> threadOf;
  std::vector<std::atomic<int>> calls;

  static void task(int32_t index, void* context) {
    auto* p = static_cast<Placement*>(context);
    std::this_thread::sleep_for(std::chrono::microseconds(100 * (3 - index % 3)));  // index 0 ends last
    p->threadOf[index] = std::this_thread::get_id();
    p->calls[index].fetch_add(1);
  }
};

TEST(WorkerPool, CallerRunsIndexZeroAndThreadsTheRest) {
  // Index 0 on the dispatching thread, every other index on a thread of
  // the pool (each its own), every index once; the dispatch returns after
  // all, whichever ends last, with the workers awake or asleep.
  WorkerPool* pool = WorkerPool::create(3, {}, Role::runsIndexZero);
  ASSERT_EQ(pool->workerCount(), 3);
  const std::thread::id me = std::this_thread::get_id();
  for (const auto gap : {std::chrono::microseconds(0), std::chrono::microseconds(150), std::chrono::microseconds(3000)})
    for (int round = 0; round < 4; ++round) {
      std::this_thread::sleep_for(gap);
      Placement p;
      pool->run(&Placement::task, &p);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(p.calls[i].load(), 1) << "index " << i << ", gap " << gap.count() << " us";
      EXPECT_EQ(p.threadOf[0], me);
      EXPECT_NE(p.threadOf[1], me);
      EXPECT_NE(p.threadOf[2], me);
      EXPECT_NE(p.threadOf[1], p.threadOf[2]);
    }
  Tally tally;  // a later index ending last
  for (int round = 1; round <= 5; ++round) {
    pool->run(&Tally::task, &tally);
    ASSERT_EQ(tally.finished.load(), 3 * round);
  }
}

TEST(WorkerPool, CallerRoleThreadsThatCannotStartLeaveFewerWorkers) {
  struct Case {
    int32_t count, threadsAllowed, workers;
  };
  for (const Case c : {Case{4, 2, 3}, Case{4, 0, 1}, Case{2, 1, 2}, Case{3, 3, 3}}) {
    int allowed = c.threadsAllowed;
    auto limited = [&](std::function<void()> body) {
      if (allowed-- <= 0) return false;
      std::thread(std::move(body)).detach();
      return true;
    };
    WorkerPool* pool = WorkerPool::create(c.count, limited, Role::runsIndexZero);
    ASSERT_EQ(pool->workerCount(), c.workers) << c.count << " asked, " << c.threadsAllowed << " threads";
    Placement p;
    pool->run(&Placement::task, &p);
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(p.calls[i].load(), i < c.workers ? 1 : 0) << "index " << i << ", " << c.threadsAllowed << " threads";
    EXPECT_EQ(p.threadOf[0], std::this_thread::get_id());
  }
}

TEST(WorkerPool, CallerRoleFailureReachesTheCallerAfterAllFinished) {
  // A failure of the caller's own index or of a thread's: thrown again by
  // the dispatch once every index has returned; the pool stays usable.
  WorkerPool* pool = WorkerPool::create(3, {}, Role::runsIndexZero);
  for (int32_t failing = 0; failing < 3; ++failing) {
    struct Context {
      int32_t failing;
      std::atomic<int> ran{0};
    } ctx{failing};
    auto task = [](int32_t index, void* c) {
      auto* context = static_cast<Context*>(c);
      if (index != context->failing) std::this_thread::sleep_for(std::chrono::microseconds(300));
      context->ran.fetch_add(1);
      if (index == context->failing) throw std::runtime_error("index " + std::to_string(index) + " failed");
    };
    try {
      pool->run(task, &ctx);
      ADD_FAILURE() << "no failure from index " << failing;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "index " + std::to_string(failing) + " failed");
    }
    EXPECT_EQ(ctx.ran.load(), 3) << "failing index " << failing;
    Tally tally;
    pool->run(&Tally::task, &tally);
    EXPECT_EQ(tally.finished.load(), 3);
  }
}

TEST(WorkerPool, DispatchFromTheCallersOwnIndexRunsInline) {
  // From index 0 on the caller's thread, as from a pool thread, a dispatch
  // to the same pool runs all its indices there; a dispatch to another
  // pool runs on that pool as usual, and a dispatch from that pool's index
  // 0 back to the first pool, still inside its index 0, runs inline too.
  static WorkerPool* pool = WorkerPool::create(3, {}, Role::runsIndexZero);
  static WorkerPool* other = WorkerPool::create(2, {}, Role::runsIndexZero);
  struct Context {
    std::atomic<int> inner{0}, innerOnCaller{0}, backInline{0};
    std::thread::id caller;
  } ctx;
  ctx.caller = std::this_thread::get_id();
  static void (*innerTask)(int32_t, void*) = [](int32_t, void* c) {
    auto* context = static_cast<Context*>(c);
    context->inner.fetch_add(1);
    if (std::this_thread::get_id() == context->caller) context->innerOnCaller.fetch_add(1);
  };
  // Only from the other pool's index 0, which runs on this caller's thread
  // (its own threads would wait for the first pool's dispatch to end).
  static void (*backTask)(int32_t, void*) = [](int32_t index, void* c) {
    if (index == 0) pool->run([](int32_t, void* c2) { static_cast<Context*>(c2)->backInline.fetch_add(1); }, c);
  };
  auto outer = [](int32_t index, void* c) {
    pool->run(innerTask, c);
    if (index == 0) other->run(backTask, c);
  };
  pool->run(outer, &ctx);
  EXPECT_EQ(ctx.inner.load(), 9);          // every outer index ran all three inner indices
  EXPECT_EQ(ctx.innerOnCaller.load(), 3);  // index 0's three on the caller
  EXPECT_EQ(ctx.backInline.load(), 3);     // all three indices, inline
  // The caller's thread is no longer inside a task: a dispatch from it
  // reaches the threads again.
  Placement p;
  pool->run(&Placement::task, &p);
  EXPECT_NE(p.threadOf[1], ctx.caller);
}

TEST(WorkerPool, TheProcessWidePoolsCallerRunsIndexZero) {
  Placement p(tsxGetWorkerCount());
  tsxRunWorkerTask(&Placement::task, &p);
  EXPECT_EQ(p.threadOf[0], std::this_thread::get_id());
  for (int32_t i = 1; i < tsxGetWorkerCount(); ++i) EXPECT_NE(p.threadOf[i], std::this_thread::get_id());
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
  Tally tally(expected);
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
  Tally tally(count);
  run(&Tally::task, &tally);
  EXPECT_EQ(tally.finished.load(), count);
}

}  // namespace
}  // namespace tessel
