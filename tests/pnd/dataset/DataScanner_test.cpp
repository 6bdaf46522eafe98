// The background label loader with its real worker: the order it reads in,
// sources dropped or closed before and after their turn, results applied
// only when the main thread pumps, the pending query, failures, and a
// thousand label files of a catalog read end to end.  The worker is held at
// its read hook where a test must see a moment; nothing waits on time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "pnd/dataset/DataScanner.h"
#include "pnd/dataset/SourceQueues.h"
#include "tests/pnd/dataset/CatalogFixture.h"

namespace datasettest {
namespace {

using pnd::Data;
using pnd::DataScanner;
using pnd::SourceInfo;
using pnd::SourceRef;

class DataScannerTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    DataScanner::resetForTests();
    SourceInfo::queues() = pnd::SourceQueues::standard();
    SourceInfo::queues().queueThumbnail = nullptr;
    DataScanner::onUpdate = [this] { ++updates; };
    DataScanner::beforeRead = [this](const SourceRef& s) {
      std::unique_lock<std::mutex> lock(mutex);
      read.push_back(s->name().value_or(""));
      if (s->name() == holdName) {
        held = true;
        changed.notify_all();
        changed.wait(lock, [this] { return !held; });
      }
    };
    ds = pnd::Dataset::create(path("catalog.pndd"));
  }
  void TearDown() override {
    nme::setMainThreadWakeHook(nullptr);
    release();
    DataScanner::resetForTests();
    nme::pollMainThreadJobs();
    ds = nullptr;
    CatalogTest::TearDown();
  }

  // A source of unknown status (queued by its constructor).
  SourceRef source(const std::string& name) {
    auto s = SourceInfo::create({.dataset = ds, .parent = ds->root, .imageName = name + ".jpg"});
    ds->root->add(s);
    return s;
  }
  void hold(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    holdName = name;
  }
  void waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [this] { return held; }));
  }
  // Lets the worker go on; it stops again before reading `next`.
  void release(const std::string& next = "") {
    std::lock_guard<std::mutex> lock(mutex);
    held = false;
    holdName = next;
    changed.notify_all();
  }
  std::vector<std::string> readOrder() {
    std::lock_guard<std::mutex> lock(mutex);
    return read;
  }
  void idle() { ASSERT_TRUE(DataScanner::waitUntilIdle(30)); }

  pnd::DatasetRef ds;
  int updates = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> read;
  std::string holdName;
  bool held = false;
};

TEST_F(DataScannerTest, LowestPriorityFirstAndTheFirstQueuedOnTies) {
  hold("gate");
  source("gate");
  waitUntilHeld();
  for (auto [name, priority] : {std::pair{"five", 5.0}, {"twoA", 2.0}, {"twoB", 2.0}})
    source(name)->setPriority(priority);
  release();
  idle();
  EXPECT_EQ(readOrder(), (std::vector<std::string>{"gate", "twoA", "twoB", "five"}));
}

TEST_F(DataScannerTest, KnownOrClosedSourcesAreNotReadButOneAlreadyChosenIs) {
  hold("gate");
  source("gate");
  waitUntilHeld();
  auto known = source("known");
  auto closed = source("closed");
  auto late = source("late");
  known->loadData();  // its status is known now
  closed->close();
  release("late");
  waitUntilHeld();
  late->close();  // after the worker chose it
  release();
  idle();
  EXPECT_EQ(readOrder(), (std::vector<std::string>{"gate", "late"}));
  nme::pollMainThreadJobs();
  EXPECT_EQ(late->get_status(), Data::StatusUnprocessed);  // read and applied
}

// A removal takes the source's first queued occurrence: a source queued
// twice and removed once is read once, one removed and queued again is read,
// and removed sources count as neither queued nor pending.
TEST_F(DataScannerTest, RemovalTakesTheFirstOccurrenceOnly) {
  hold("gate");
  source("gate");
  waitUntilHeld();
  auto twice = source("twice");
  DataScanner::scan(twice);
  DataScanner::removeAsync(twice.get());
  auto again = source("again");
  DataScanner::removeAsync(again.get());
  DataScanner::scan(again);
  auto gone = source("gone");
  gone->close();
  DataScanner::removeAsync(gone.get());  // a second removal finds nothing
  EXPECT_EQ(DataScanner::queued(), 2u);
  auto other = pnd::Dataset::create(path("other.pndd"));
  auto alone = SourceInfo::create({.dataset = other, .parent = other->root, .imageName = "alone.jpg"});
  EXPECT_TRUE(DataScanner::hasPending(other.get()));
  alone->close();
  EXPECT_FALSE(DataScanner::hasPending(other.get()));
  EXPECT_EQ(DataScanner::queued(), 2u);
  release();
  idle();
  EXPECT_EQ(readOrder(), (std::vector<std::string>{"gate", "twice", "again"}));
  EXPECT_EQ(DataScanner::queued(), 0u);
}

TEST_F(DataScannerTest, ResultsArriveOnlyWhenTheMainThreadPumps) {
  std::vector<SourceRef> sources;
  for (int status : {Data::StatusGood, Data::StatusBad}) {
    auto d = Data::make();
    d->status = status;
    std::string name = "s" + std::to_string(status);
    ASSERT_TRUE(d->save(path(name + ".pndi")));
    sources.push_back(source(name));
  }
  sources.push_back(source("missing"));
  idle();
  EXPECT_FALSE(DataScanner::hasPending(ds.get()));  // the hand-overs are queued
  for (const auto& s : sources) EXPECT_EQ(s->get_status(), Data::StatusUnknown);
  EXPECT_EQ(updates, 0);
  nme::pollMainThreadJobs();
  EXPECT_EQ(sources[0]->get_status(), Data::StatusGood);
  EXPECT_EQ(sources[1]->get_status(), Data::StatusBad);
  EXPECT_EQ(sources[2]->get_status(), Data::StatusUnprocessed);  // no file: the reader's new record
  EXPECT_EQ(updates, 3);
}

TEST_F(DataScannerTest, PendingWhileQueuedOrBeingRead) {
  auto other = pnd::Dataset::create(path("other.pndd"));
  hold("gate");
  source("gate");
  waitUntilHeld();
  EXPECT_TRUE(DataScanner::hasPending(ds.get()));  // being read
  EXPECT_FALSE(DataScanner::hasPending(other.get()));
  source("queued");
  release();
  idle();
  EXPECT_FALSE(DataScanner::hasPending(ds.get()));
}

TEST_F(DataScannerTest, AFailingReadIsTracedAndTheLoopGoesOn) {
  SourceInfo::dataFactory = [](const std::string& file) -> pnd::DataRef {
    if (file.find("bad") != std::string::npos) throw std::runtime_error("unreadable");
    return Data::fromJson(file);
  };
  auto bad = source("bad");
  auto good = source("good");
  idle();
  nme::pollMainThreadJobs();
  EXPECT_EQ(tracesWith("Error:unreadable").size(), 1u);
  EXPECT_EQ(bad->get_status(), Data::StatusUnknown);
  EXPECT_EQ(good->get_status(), Data::StatusUnprocessed);
  EXPECT_EQ(updates, 2);  // the failed read tells the listeners too: it may be the last one they wait for
}

// A listener told of a read (the report's wait) asks whether anything is
// still pending: the read it is told of must have ended by then, or the
// last source's update finds it "pending" and no update follows.  The wake
// hook holds the worker right after it queues the hand-over until the main
// thread has run it (or a tenth of a second has passed, which is how long a
// worker still holding the loader's lock keeps the main thread waiting).
TEST_F(DataScannerTest, EveryUpdateFindsItsReadEnded) {
  int pendingAtUpdate = 0;
  DataScanner::onUpdate = [&] {
    ++updates;
    if (DataScanner::hasPending(ds.get())) ++pendingAtUpdate;
  };
  std::mutex handOverMutex;
  std::condition_variable handedOver;
  int pumped = 0;
  nme::setMainThreadWakeHook([&] {
    if (nme::isMainThread()) return;
    std::unique_lock<std::mutex> lock(handOverMutex);
    const int seen = pumped;
    handedOver.wait_for(lock, std::chrono::milliseconds(100), [&] { return pumped != seen; });
  });
  for (int round = 0; round < 4; ++round) {
    const int before = updates;
    source("r" + std::to_string(round));
    for (int i = 0; i < 2000 && updates == before; ++i) {
      nme::waitForMainThreadJobs(0.01);
      if (nme::pollMainThreadJobs() > 0) {
        std::lock_guard<std::mutex> lock(handOverMutex);
        ++pumped;
        handedOver.notify_all();
      }
    }
    ASSERT_EQ(updates, before + 1) << round;
  }
  EXPECT_EQ(pendingAtUpdate, 0);
  // A hand-over the main thread ran before the hook looked leaves the worker
  // waiting out the hook's tenth of a second: it leaves the hook before the
  // hook's lock and counter go with this test.
  nme::setMainThreadWakeHook(nullptr);
  EXPECT_TRUE(DataScanner::waitUntilIdle(30));
}

TEST_F(DataScannerTest, ADatasetClosedWhileItsSourceIsReadIsLeftAlone) {
  hold("gate");
  source("gate");
  waitUntilHeld();
  for (int i = 0; i < 5; ++i) source("s" + std::to_string(i));
  ds->close();
  ds = nullptr;
  release();
  idle();
  nme::pollMainThreadJobs();  // the hand-over of the source being read
  EXPECT_EQ(readOrder(), std::vector<std::string>{"gate"});
}

TEST_F(DataScannerTest, AThousandLabelFilesOfACatalogEndToEnd) {
  fs::create_directories(folder / "f");
  std::string catalog = R"({"files": [)";
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "f/i" + std::to_string(i);
    if (i % 10 != 9) {  // every tenth file is missing
      auto d = Data::make();
      d->status = i % 5;  // 0 stays 0
      d->points = std::make_shared<pnd::PointList>();
      for (int p = 0; p < i % 7; ++p) d->points->push_back(nme::Point::make(p, p));
      ASSERT_TRUE(d->save(path(name + ".pndi")));
    }
    catalog += std::string(i ? "," : "") + R"({"imageName": ")" + name + R"(.jpg", "dataPath": ")" + name +
               R"(.pndi", "status": 0, "count": 0})";
  }
  writeText(path("catalog.pndd"), catalog + "]}");
  auto opened = open(path("catalog.pndd"));
  ASSERT_EQ(opened->getFileCount(), 1000);
  idle();
  nme::pollMainThreadJobs();
  EXPECT_FALSE(DataScanner::hasPending(opened.get()));
  for (const auto& s : opened->flatSources) {
    const int i = std::stoi(s->name()->substr(1));
    SCOPED_TRACE(i);
    EXPECT_EQ(s->get_status(), i % 10 == 9 ? Data::StatusUnprocessed : i % 5);
    EXPECT_EQ(s->getCount(), i % 10 == 9 ? 0 : i % 7);
  }
}

// The model's threads together: sources made on a second thread (as a
// catalog or scan worker makes them) and marking the dataset changed, sizes
// learnt on a third, priorities rewritten and sources closed on the main
// thread, the loader reading throughout.  Run under ThreadSanitizer too.
TEST_F(DataScannerTest, SourcesMadeAndChangedOnSeveralThreads) {
  constexpr int kSources = 300;
  std::vector<SourceRef> made(kSources);
  std::atomic<int> ready{0};
  std::thread maker([&] {
    for (int i = 0; i < kSources; ++i) {
      made[size_t(i)] = SourceInfo::create({.dataset = ds, .imageName = "m" + std::to_string(i) + ".jpg"});
      ds->setDirty();
      ready.store(i + 1);
    }
  });
  std::thread sizer([&] {
    for (int done = 0; done < kSources;) {
      int upTo = ready.load();
      for (; done < upTo; ++done) made[size_t(done)]->setImageSizeAsync(640, 480);
      std::this_thread::yield();
    }
  });
  for (int seen = 0; seen < kSources;) {
    int upTo = ready.load();
    for (; seen < upTo; ++seen) {
      made[size_t(seen)]->setPriority(double(kSources - seen));
      if (seen % 7 == 0) made[size_t(seen)]->close();
    }
    nme::pollMainThreadJobs();
    std::this_thread::yield();
  }
  maker.join();
  sizer.join();
  idle();
  nme::pollMainThreadJobs();
  for (int i = 0; i < kSources; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(made[size_t(i)]->srcWidth.load(), 640);
    if (i % 7) {
      EXPECT_EQ(made[size_t(i)]->get_status(), Data::StatusUnprocessed);
    }
  }
}

}  // namespace
}  // namespace datasettest
