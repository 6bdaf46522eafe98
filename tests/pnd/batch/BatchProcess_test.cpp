// The batch runner driven headless: sources stand in for a dataset's, the
// shell records what it is told, jobs run on real worker threads, and the
// main thread's queue is pumped as the window's loop would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/MessageBox.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Stage.h"
#include "platform/nme/Sys.h"
#include "pnd/BatchProcess.h"
#include "pnd/NNUtils.h"
#include "pnd/labels/Data.h"
#include "pnd/support/RecordingApp.h"
#include "support/TraceCapture.h"
#include "tests/platform/gm2d/FrameFixture.h"

using pnd::BatchProcess;
namespace dialogs = gm2d::testing;

namespace {

// The label data of job n, one object per n: the runner hands results from
// jobs to sources without looking inside, so identity shows where each went.
BatchProcess::Result token(int n) {
  static std::mutex m;
  static std::map<int, pnd::DataRef> made;
  std::lock_guard<std::mutex> lock(m);
  auto& data = made[n];
  if (!data) data = pnd::Data::make();
  return data;
}

// A source that records what it is told.
class FakeSource : public pnd::IBatchSource {
 public:
  FakeSource(std::string name, int index) : index(index), name_(std::move(name)) {}
  std::string getName() const override { return name_; }
  std::string getImagePath() const override {
    if (failPath) throw std::runtime_error("no image path");
    return "/photos/" + name_ + ".jpg";
  }
  void setData(const std::shared_ptr<pnd::Data>& d, bool force) override {
    calls.push_back(force ? "setData force" : "setData");
    data = d;
  }
  bool saveData(bool saveCatalog) override {
    if (failSave) throw std::runtime_error("disk full");
    calls.push_back(saveCatalog ? "saveData catalog" : "saveData");
    return true;
  }

  int index;
  bool failPath = false, failSave = false;
  // Main thread only (setData and saveData run there).
  std::vector<std::string> calls;
  std::shared_ptr<pnd::Data> data;

 private:
  std::string name_;
};

std::vector<std::shared_ptr<FakeSource>> makeSources(int n) {
  std::vector<std::shared_ptr<FakeSource>> out;
  for (int i = 0; i < n; ++i) out.push_back(std::make_shared<FakeSource>(n == 1 ? "A" : "S" + std::to_string(i + 1), i));
  return out;
}

std::vector<BatchProcess::Source> asSources(const std::vector<std::shared_ptr<FakeSource>>& sources) {
  return {sources.begin(), sources.end()};
}

int indexOf(const BatchProcess::Source& s) { return static_cast<FakeSource&>(*s).index; }

// A clock the test sets.
double clockNow = 0;
double testClock() { return clockNow; }

// Holds a job until released (bounded, so a fault cannot hang the suite).
class Gate {
 public:
  void arrive() {
    std::unique_lock<std::mutex> lock(m_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
  }
  bool waitArrived() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool arrived_ = false, open_ = false;
};

// What the dialog showed when a result was stored.
struct Shown {
  int source;
  std::string processing, itemTime, totalTime;
  double progress;
};

class BatchTest : public gm2d::testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    clockNow = 1000;
    nme::Timer::setClock(testClock);
  }
  void TearDown() override {
    pnd::NNUtils::debug = false;
    nme::Timer::setClock(nullptr);
    EXPECT_EQ(failures.handled, std::vector<std::string>{}) << "nothing reaches the failure handler";
    FrameTest::TearDown();
  }

  // A batch over the sources whose job answers token(index), unless `job`
  // is given; every store is recorded with what the dialog showed.
  std::shared_ptr<BatchProcess> start(const std::vector<std::shared_ptr<FakeSource>>& sources, int maxThreads = 1,
                                      BatchProcess::Job job = nullptr, BatchProcess::Apply apply = nullptr) {
    if (!job) job = [](const BatchProcess::Source& s) { return token(indexOf(s)); };
    std::weak_ptr<BatchProcess>* self = &current;
    BatchProcess::Apply record = [this, self, apply](const BatchProcess::Source& s, const BatchProcess::Result& d) {
      if (auto b = self->lock())
        shown.push_back({indexOf(s), b->processingLabel()->getText(), b->itemTimeLabel()->getText(),
                         b->totalTimeLabel()->getText(), b->progressBar()->getValue()});
      if (apply) apply(s, d);
      else BatchProcess::doApplyBatch(s, d);
    };
    auto batch = BatchProcess::create(
        app, [this] { ++finished; }, job, [sources, this] { ++factoryCalls; return asSources(sources); }, record,
        maxThreads);
    current = batch;
    return batch;
  }

  // Pumps the main thread's queue until the batch has ended and nothing is
  // queued; false when that takes longer than 20 s.
  bool runToEnd(const std::shared_ptr<BatchProcess>& batch) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      host->pump();
      if (batch->isFinished() && nme::pendingMainThreadJobs() == 0) return true;
      nme::waitForMainThreadJobs(0.05);
    }
    return false;
  }

  pndtest::RecordingApp app;
  testsupport::TraceCapture traces;
  std::weak_ptr<BatchProcess> current;
  std::vector<Shown> shown;
  int finished = 0, factoryCalls = 0;
};

}  // namespace

// ---- the normal run

TEST_F(BatchTest, OneSourceStartsOneWorkerAndEndsComplete) {
  const auto sources = makeSources(1);
  const auto batch = start(sources, 4);
  EXPECT_EQ(batch->getThreadCount(), 1);
  EXPECT_EQ(batch->processingLabel()->getText(), "A (0/1)");
  EXPECT_EQ(dialogs::currentTitle(), "Batch Processing");
  EXPECT_EQ(dialogs::currentRows(), (std::vector<std::string>{"Processing:", "Item Time:", "Total Time:", ""}));
  EXPECT_EQ(dialogs::currentButtons(), (std::vector<std::string>{"Stop", "Hide"}));
  ASSERT_TRUE(runToEnd(batch));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].processing, "A (1/1)");
  EXPECT_EQ(batch->processingLabel()->getText(), "Complete.");
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(sources[0]->calls, (std::vector<std::string>{"setData force", "saveData catalog"}));
  EXPECT_EQ(sources[0]->data, token(0));
  EXPECT_EQ(app.calls, (std::vector<std::string>{"getStage", "onSourceWritten A"}));
}

TEST_F(BatchTest, CountsAndBarFollowTheDeliveredResults) {
  const auto sources = makeSources(10);
  const auto batch = start(sources, 3);
  EXPECT_EQ(batch->getThreadCount(), 3);
  ASSERT_TRUE(runToEnd(batch));
  ASSERT_EQ(shown.size(), 10u);
  for (size_t k : {2u, 9u}) {
    const std::string count = " (" + std::to_string(k + 1) + "/10)";
    const std::string& text = shown[k].processing;
    ASSERT_GT(text.size(), count.size());
    EXPECT_EQ(text.substr(text.size() - count.size()), count) << "the count is the delivered results";
    EXPECT_EQ(text[0], 'S') << "the name is the source handed out last";
    EXPECT_DOUBLE_EQ(shown[k].progress, 10.0 * double(k + 1));
  }
  EXPECT_DOUBLE_EQ(batch->progressBar()->fraction(), 1.0);
  EXPECT_EQ(batch->getCompleted(), 10);
  EXPECT_EQ(finished, 1);
  // Each result reached its own source, and the shell heard of each once.
  for (const auto& s : sources) EXPECT_EQ(s->data, token(s->index)) << s->getName();
  EXPECT_EQ(app.written.size(), 10u);
}

// maxThreads below 1 counts as 1; the workers never outnumber the jobs.
TEST_F(BatchTest, WorkerCount) {
  struct Case {
    int sources, maxThreads, workers;
  } cases[] = {{3, 0, 1}, {3, -2, 1}, {1, 4, 1}, {10, 4, 4}, {2, 8, 2}};
  for (const Case& c : cases) {
    shown.clear();
    const auto batch = start(makeSources(c.sources), c.maxThreads);
    EXPECT_EQ(batch->getThreadCount(), c.workers) << c.sources << " sources, maxThreads " << c.maxThreads;
    ASSERT_TRUE(runToEnd(batch));
    EXPECT_EQ(int(shown.size()), c.sources);
    batch->hide();
  }
}

// ---- what the labels say

TEST_F(BatchTest, ItemAndTotalTimeFromTheClock) {
  struct Case {
    double step;  // seconds per result
    int jobs, at;
    const char* itemTime;
    const char* totalTime;
  } cases[] = {
      {2.5, 4, 1, "2500ms", "2s : 7s"},
      {5, 165, 13, "5000ms", "1:05 : 12:40"},
      {0.0004, 3, 3, "0ms", "0s : 0s"},
  };
  for (const Case& c : cases) {
    shown.clear();
    clockNow = 1000;
    const auto sources = makeSources(c.jobs);
    // Result k is delivered at 1000 + k x step: each store sets the clock
    // for the next one.
    int stored = 0;
    const auto batch = start(sources, 4, nullptr, [&](const BatchProcess::Source& s, const BatchProcess::Result& d) {
      ++stored;
      clockNow = 1000 + c.step * (stored + 1);
      BatchProcess::doApplyBatch(s, d);
    });
    clockNow = 1000 + c.step;
    ASSERT_TRUE(runToEnd(batch));
    ASSERT_GE(int(shown.size()), c.at);
    EXPECT_EQ(shown[size_t(c.at) - 1].itemTime, c.itemTime) << c.jobs << " jobs";
    EXPECT_EQ(shown[size_t(c.at) - 1].totalTime, c.totalTime) << c.jobs << " jobs";
    batch->hide();
  }
}

TEST(BatchFormatTime, Table) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{0, "0s"},          {0.4, "0s"},        {59.9, "59s"},          {60, "1:00"},
               {605, "10:05"},     {3599, "59:59"},    {3600, "1:00:00"},      {3725, "1:02:05"},
               {36000, "10:00:00"}, {360000, "100:00:00"}, {1e300, "2500000000000:00:00"}};
  for (const Case& c : cases) EXPECT_EQ(BatchProcess::formatTime(c.seconds), c.text) << c.seconds;
}

TEST_F(BatchTest, PaneIsWidenedToSevenTenthsOfTheStage) {
  const auto sources = makeSources(1);
  const auto natural = gm2d::Panel::create("x");
  auto wide = start(sources);
  EXPECT_DOUBLE_EQ(wide->getPanel()->getPane()->getBestSize().width, 560) << "0.7 x 800";
  ASSERT_TRUE(runToEnd(wide));
  wide->hide();

  // A narrow stage leaves the pane's own width.
  app.useStage(nme::Stage::create(100, 100));
  auto narrow = start(makeSources(1));
  const double width = narrow->getPanel()->getPane()->getBestSize().width;
  EXPECT_GT(width, 70);
  EXPECT_LT(width, 560);
  ASSERT_TRUE(runToEnd(narrow));
}

TEST_F(BatchTest, DebugPrintsEachImagePath) {
  pnd::NNUtils::debug = true;
  const auto sources = makeSources(2);
  ::testing::internal::CaptureStdout();
  const auto batch = start(sources);
  const bool ended = runToEnd(batch);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ended);
  EXPECT_NE(out.find("======= /photos/S1.jpg\n"), std::string::npos) << out;
  EXPECT_NE(out.find("======= /photos/S2.jpg\n"), std::string::npos) << out;

  pnd::NNUtils::debug = false;
  ::testing::internal::CaptureStdout();
  const auto quiet = start(makeSources(2));
  ASSERT_TRUE(runToEnd(quiet));
  EXPECT_EQ(::testing::internal::GetCapturedStdout().find("======="), std::string::npos);
}

// ---- failures

// A job that fails is traced and skipped; one that answers nothing is
// skipped without a trace.  The batch goes on and ends "Complete.".
TEST_F(BatchTest, FailingAndEmptyJobsAreSkipped) {
  struct Case {
    const char* what;
    std::function<BatchProcess::Result()> outcome;
    std::vector<std::string> traced;
  } cases[] = {
      {"a failure", []() -> BatchProcess::Result { throw std::runtime_error("bad image"); },
       {"Error in batch: bad image"}},
      {"a failure of another kind", []() -> BatchProcess::Result { throw 7; }, {"Error in batch: Unknown failure"}},
      {"no result", []() -> BatchProcess::Result { return nullptr; }, {}},
  };
  for (const Case& c : cases) {
    testsupport::TraceCapture seen;
    shown.clear();
    const auto sources = makeSources(6);
    const auto batch = start(sources, 2, [&](const BatchProcess::Source& s) {
      return indexOf(s) == 3 ? c.outcome() : token(indexOf(s));
    });
    ASSERT_TRUE(runToEnd(batch)) << c.what;
    EXPECT_EQ(seen.messages(), c.traced) << c.what;
    EXPECT_EQ(batch->getCompleted(), 5) << c.what;
    EXPECT_TRUE(sources[3]->calls.empty()) << c.what << ": the source is left untouched";
    EXPECT_EQ(batch->processingLabel()->getText(), "Complete.") << c.what;
    batch->hide();
  }
  EXPECT_EQ(finished, 3);
}

// A failing store is traced on the main thread; the shell is still told,
// and the next results are stored as usual.
TEST_F(BatchTest, FailingStoreIsTracedAndTheBatchGoesOn) {
  const auto sources = makeSources(4);
  sources[1]->failSave = true;
  const auto batch = start(sources);
  ASSERT_TRUE(runToEnd(batch));
  EXPECT_EQ(traces.messages(), std::vector<std::string>{"Error in batch: disk full"});
  EXPECT_EQ(app.written.size(), 4u);
  EXPECT_EQ(sources[3]->calls, (std::vector<std::string>{"setData force", "saveData catalog"}));
  EXPECT_EQ(finished, 1);
}

// A failure that leaves a worker's loop (here the debug line's image path)
// ends that worker, never the process; the batch still ends once.
TEST_F(BatchTest, FailureOutsideTheJobEndsOnlyThatWorker) {
  pnd::NNUtils::debug = true;
  const auto sources = makeSources(3);
  sources[0]->failPath = true;
  ::testing::internal::CaptureStdout();
  const auto batch = start(sources, 1);
  const bool ended = runToEnd(batch);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ended);
  EXPECT_EQ(traces.messages(), std::vector<std::string>{"Error in batch: no image path"});
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(batch->processingLabel()->getText(), "Complete.");
}

// ---- the empty list

// An empty list, and a list provider that fails (traced, then treated as
// empty): no thread, `onFinish` once at the next poll (never inside the
// constructor), the label and a box "Batch Process".
TEST_F(BatchTest, EmptyListEndsAtTheNextPoll) {
  struct Case {
    const char* what;
    BatchProcess::SourceFactory factory;
    std::vector<std::string> traced;
  } cases[] = {
      {"empty", [] { return std::vector<BatchProcess::Source>(); }, {}},
      {"failing provider", []() -> std::vector<BatchProcess::Source> { throw std::runtime_error("no dataset"); },
       {"Error in batch: no dataset"}},
  };
  for (const Case& c : cases) {
    testsupport::TraceCapture seen;
    int ends = 0;
    std::shared_ptr<BatchProcess> batch;
    batch = BatchProcess::create(
        app, [&] { ++ends; batch->hide(); }, [](const BatchProcess::Source&) { return token(0); }, c.factory);
    EXPECT_EQ(ends, 0) << c.what << ": queued, not run inside the constructor";
    EXPECT_TRUE(batch->isFinished()) << c.what;
    EXPECT_EQ(batch->getThreadCount(), 0) << c.what;
    host->pump();
    EXPECT_EQ(ends, 1) << c.what;
    EXPECT_EQ(batch->processingLabel()->getText(), "No items to process.") << c.what;
    EXPECT_EQ(dialogs::currentTitle(), "Batch Process") << c.what;
    EXPECT_EQ(dialogs::currentRows(), std::vector<std::string>{"No items to process."}) << c.what;
    EXPECT_EQ(gm2d::dialogStack().size(), 1u) << c.what << ": the batch dialog was hidden first";
    EXPECT_EQ(seen.messages(), c.traced) << c.what;
    batch->stop(true);  // returns at once
    EXPECT_EQ(batch->processingLabel()->getText(), "No items to process.") << c.what;
    host->pump();
    EXPECT_EQ(ends, 1) << c.what;
    gm2d::closeAllDialogs();
  }
}

// ---- stop, hide, show

TEST_F(BatchTest, StopDuringTheThirdJob) {
  const auto sources = makeSources(10);
  Gate gate;
  std::atomic<int> jobsRun{0};
  const auto batch = start(sources, 1, [&](const BatchProcess::Source& s) {
    ++jobsRun;
    if (indexOf(s) == 2) gate.arrive();
    return token(indexOf(s));
  });
  ASSERT_TRUE(gate.waitArrived());
  host->pump();  // the first two results
  ASSERT_TRUE(dialogs::press("Stop"));
  EXPECT_EQ(batch->processingLabel()->getText(), "Stopping....");
  batch->stop(false);
  EXPECT_EQ(batch->processingLabel()->getText(), "Stopping....") << "a second stop only repeats the text";
  EXPECT_FALSE(batch->isFinished());
  gate.open();
  ASSERT_TRUE(runToEnd(batch));
  EXPECT_EQ(jobsRun.load(), 3) << "nothing starts after the stop";
  EXPECT_EQ(batch->getCompleted(), 3) << "the running job's result is still stored";
  EXPECT_EQ(sources[2]->data, token(2));
  EXPECT_EQ(sources[3]->data, nullptr);
  EXPECT_EQ(shown.back().processing, "Stopping....");
  EXPECT_EQ(batch->processingLabel()->getText(), "Stopped.");
  EXPECT_EQ(finished, 1);
  batch->stop(true);  // ended: returns at once
  EXPECT_EQ(batch->processingLabel()->getText(), "Stopped.");
}

// stop(true) waits for the running job without the main thread's help; the
// result and the end queued meanwhile still run afterwards.
TEST_F(BatchTest, StopAndWaitLeavesQueuedResultsToRun) {
  const auto sources = makeSources(5);
  Gate gate;
  const auto batch = start(sources, 1, [&](const BatchProcess::Source& s) {
    if (indexOf(s) == 0) gate.arrive();
    return token(indexOf(s));
  });
  ASSERT_TRUE(gate.waitArrived());
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    gate.open();
  });
  batch->stop(true);
  opener.join();
  EXPECT_FALSE(batch->isFinished()) << "the end is still queued";
  EXPECT_EQ(batch->getCompleted(), 0);
  ASSERT_TRUE(runToEnd(batch));
  EXPECT_EQ(batch->getCompleted(), 1);
  EXPECT_EQ(sources[0]->data, token(0));
  EXPECT_EQ(batch->processingLabel()->getText(), "Stopped.");
  EXPECT_EQ(finished, 1);
}

TEST_F(BatchTest, HideAndShowBringBackTheSameDialog) {
  const auto sources = makeSources(4);
  Gate gate;
  const auto batch = start(sources, 1, [&](const BatchProcess::Source& s) {
    if (indexOf(s) == 1) gate.arrive();
    return token(indexOf(s));
  });
  ASSERT_TRUE(gate.waitArrived());
  ASSERT_TRUE(dialogs::press("Hide"));
  EXPECT_EQ(gm2d::currentDialog(), nullptr);
  gate.open();
  ASSERT_TRUE(runToEnd(batch));
  EXPECT_EQ(batch->getCompleted(), 4) << "the batch went on while hidden";
  batch->show();
  ASSERT_NE(gm2d::currentDialog(), nullptr);
  EXPECT_EQ(gm2d::currentDialog()->pane(), batch->getPanel());
  EXPECT_EQ(batch->processingLabel()->getText(), "Complete.");
  EXPECT_EQ(factoryCalls, 1) << "no second run";
  host->pump();
  EXPECT_EQ(finished, 1);

  // hide() leaves another dialog alone.
  gm2d::messageBox("Other", "text");
  batch->hide();
  EXPECT_EQ(dialogs::currentTitle(), "Other");
}

// The caller may forget the batch while results and the end are queued:
// they hold it, run, and then let it go.
TEST_F(BatchTest, QueuedCallsKeepTheBatchAlive) {
  const auto sources = makeSources(6);
  std::weak_ptr<BatchProcess> weak;
  {
    auto batch = start(sources, 2);
    weak = batch;
    gm2d::closeAllDialogs();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (finished == 0 && std::chrono::steady_clock::now() < deadline) {
    host->pump();
    nme::waitForMainThreadJobs(0.05);
  }
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(shown.size(), 6u) << "the batch lived on for its queued results";
  for (const auto& s : sources) EXPECT_EQ(s->data, token(s->index));
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!weak.expired() && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(weak.expired()) << "nothing keeps it once everything has run";
}

// Many batches of several workers: the end runs exactly once, after every
// result.  Meant for ThreadSanitizer as much as for the checked build.
TEST_F(BatchTest, EndRunsOnceAfterEveryResult) {
  constexpr int batches = 1000, jobs = 12;
  const auto sources = makeSources(jobs);
  int bad = 0;
  for (int round = 0; round < batches; ++round) {
    int stored = 0, ends = 0, storedAtEnd = -1;
    std::shared_ptr<BatchProcess> batch = BatchProcess::create(
        app, [&] { ++ends; storedAtEnd = stored; },
        [](const BatchProcess::Source& s) { return token(indexOf(s)); }, [&] { return asSources(sources); },
        [&](const BatchProcess::Source&, const BatchProcess::Result&) { ++stored; }, 1 + round % 4);
    gm2d::closeAllDialogs();
    if (!runToEnd(batch)) {
      ADD_FAILURE() << "round " << round << " did not end";
      break;
    }
    if (ends != 1 || storedAtEnd != jobs || stored != jobs) ++bad;
  }
  EXPECT_EQ(bad, 0);
}
