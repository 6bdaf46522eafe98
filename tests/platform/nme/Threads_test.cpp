/*
 * Exercises worker threads with message queues, the queue of jobs for the main thread, and the
 * replaceable clock and random source. A message is put into a thread's own queue as a std::any
 * and is read back on that thread. Jobs given to runOnMainThread stay queued until
 * pollMainThreadJobs runs them on the calling thread. That queue and its wake hook are shared by
 * the whole process, so the fixture empties the queue before a test and removes the hook after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/nme/MainThread.h"
#include "platform/nme/Sys.h"
#include "platform/nme/Thread.h"

namespace nme {
namespace {

TEST(Thread, MessagesArriveInOrderAndReadBlocks) {
  auto results = std::make_shared<Deque<int>>();
  ThreadRef worker = Thread::create([results] {
    for (;;) {
      std::any m = Thread::readMessage(true);
      int v = std::any_cast<int>(m);
      results->add(v);
      // The negative value ends the worker after it has been added to the results, so the reader
      // below receives -1 as well.
      if (v < 0) return;
    }
  });
  // The worker is blocked in readMessage until the first message.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(results->size(), 0u);
  for (int v : {1, 2, 3, -1}) worker->sendMessage(v);
  std::vector<int> got;
  // The blocking pop waits for the worker's next result, so no join or sleep is needed before the
  // comparison.
  for (int i = 0; i < 4; ++i) got.push_back(*results->pop(true));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, -1}));
}

TEST(Thread, NonBlockingReadAndCurrentHandle) {
  EXPECT_FALSE(Thread::readMessage(false).has_value());
  Thread::current()->sendMessage(std::string("self"));
  EXPECT_EQ(Thread::current()->pendingMessages(), 1u);
  EXPECT_EQ(std::any_cast<std::string>(Thread::readMessage(false)), "self");
}

TEST(Thread, DequeFrontAndBackAndRecursiveMutex) {
  Deque<int> d;
  d.add(2);
  d.add(3);
  // add appends and push puts in front, so the queue holds 1, 2, 3 although 1 came last.
  d.push(1);
  EXPECT_EQ(d.pop(false), 1);
  EXPECT_EQ(d.pop(false), 2);
  EXPECT_EQ(d.pop(false), 3);
  EXPECT_EQ(d.pop(false), std::nullopt);
  Mutex m;
  m.acquire();
  EXPECT_TRUE(m.tryAcquire());  // the same thread may take it again
  m.release();
  m.release();
}

class MainQueue : public ::testing::Test {
 protected:
  // A job may post another that waits for the next poll, so polling goes on until a call runs
  // nothing.
  void SetUp() override { while (pollMainThreadJobs() > 0) {} }
  // A hook may hold references to a test's local variables, so it must be gone before a later post
  // could call it.
  void TearDown() override { setMainThreadWakeHook(nullptr); }
};

TEST_F(MainQueue, StrictFifoAndNestedPostsWaitForNextPoll) {
  std::vector<std::string> order;
  runOnMainThread([&] {
    order.push_back("a");
    runOnMainThread([&] { order.push_back("nested"); });
  });
  runOnMainThread([&] { order.push_back("b"); });
  // The poll takes the jobs that were queued when it began: a and b make 2, and the one posted
  // while a ran is left for the next poll.
  EXPECT_EQ(pollMainThreadJobs(), 2);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(pollMainThreadJobs(), 1);
  EXPECT_EQ(order.back(), "nested");
  EXPECT_EQ(pollMainThreadJobs(), 0);
}

TEST_F(MainQueue, PostsFromManyThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4, kJobs = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      // The posting threads don't touch seen; the jobs do, and those run in the poll below on this
      // one thread. That is why the vectors need no lock.
      for (int i = 0; i < kJobs; ++i) runOnMainThread([&, t, i] { seen[t].push_back(i); });
    });
  for (auto& p : posters) p.join();
  pollMainThreadJobs();
  for (auto& s : seen) {
    ASSERT_EQ(s.size(), size_t(kJobs));
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(s[i], i);
  }
}

TEST_F(MainQueue, PostingWakesAnIdleLoopAndNeverWaitsForIt) {
  std::atomic<int> wakes{0};
  setMainThreadWakeHook([&] { wakes++; });
  EXPECT_FALSE(waitForMainThreadJobs(0.01));
  // A worker posts while the main thread is busy elsewhere: it must not wait.
  std::promise<void> posted;
  std::thread worker([&] {
    runOnMainThread([] {});
    posted.set_value();
  });
  // The future becomes ready although this thread has run no job yet, which proves that the post
  // returned by itself. Five seconds is a limit for a hang.
  EXPECT_EQ(posted.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  worker.join();
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_TRUE(waitForMainThreadJobs(5));
  EXPECT_EQ(pollMainThreadJobs(), 1);

  // An idle loop waiting without end is woken by a post.
  std::thread late([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    runOnMainThread([] {});
  });
  EXPECT_TRUE(waitForMainThreadJobs(-1));
  late.join();
  EXPECT_EQ(pollMainThreadJobs(), 1);
}

TEST_F(MainQueue, FailingJobKeepsTheRestQueued) {
  std::vector<int> order;
  runOnMainThread([&] { order.push_back(1); });
  runOnMainThread([] { throw std::runtime_error("job failed"); });
  runOnMainThread([&] { order.push_back(3); });
  // The throwing poll has run job 1 and used up the failing job. Job 3 is still queued and job 4
  // joins behind it, hence 2 jobs and the order 1, 3, 4.
  EXPECT_THROW(pollMainThreadJobs(), std::runtime_error);
  runOnMainThread([&] { order.push_back(4); });
  EXPECT_EQ(pollMainThreadJobs(), 2);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
}

double fakeNow = 0;
double fakeClock() { return fakeNow; }

TEST(Sys, InjectableClockAndRandom) {
  double a = Timer::stamp(), b = Timer::stamp();
  EXPECT_LE(a, b);
  fakeNow = 12.5;
  Timer::setClock(fakeClock);
  EXPECT_EQ(Timer::stamp(), 12.5);
  // The clock is shared by the process, so the override has to end here or later readers would get
  // the frozen 12.5.
  Timer::setClock(nullptr);
  EXPECT_NE(Timer::stamp(), 12.5);

  for (int i = 0; i < 1000; ++i) {
    double r = Random::next();
    ASSERT_TRUE(r >= 0 && r < 1);
  }
  Random::setSource([] { return 0.25; });
  EXPECT_EQ(Random::next(), 0.25);
  Random::setSource(nullptr);
  Random::seed(7);
  double first = Random::next();
  Random::seed(7);
  EXPECT_EQ(Random::next(), first);
}

TEST(Sys, ArgumentsAndDosTime) {
  const char* argv[] = {"Corvane", "catalog.crvs", "-opencl"};
  Sys::setArgs(3, argv);
  EXPECT_EQ(Sys::args(), (std::vector<std::string>{"catalog.crvs", "-opencl"}));
  LocalTime t{2021, 7, 15, 13, 45, 31};
  // DOS time stores seconds in steps of two: 31 / 2 gives 15 and the odd second is lost.
  EXPECT_EQ(dosTime(t), (13 << 11) | (45 << 5) | 15);
  // The year field counts from 1980, so 2021 is stored as 41. A year before that has no negative
  // form: 1970 below comes out with year field 0.
  EXPECT_EQ(dosDate(t), (41 << 9) | (7 << 5) | 15);
  EXPECT_EQ(dosDate(LocalTime{1970, 1, 1, 0, 0, 0}), (1 << 5) | 1);
}

}  // namespace
}  // namespace nme
