/*
 * Exercises the loader thread from request to hand-over: loadAsync queues a source, the loader
 * picks by priority and loads, and nme::pollMainThreadJobs later runs the results on the main
 * thread. Tests that need a fixed order pause the cache, queue everything, resume and settle, so
 * that the loader finds the whole queue at once. The shared journal gives the order of events, and
 * the probe's counters of pings, wake-ups and scans show what the loader did without measuring
 * time. The last group covers the thread itself: a single loader per cache, blocking when idle,
 * pausing and stopping.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <limits>
#include <thread>

#include "CacheFixture.h"
#include "support/TraceCapture.h"

using cachetest::CacheFixture;
using cachetest::FakeRef;
using cachetest::FakeSource;

using Lines = std::vector<std::string>;

using Loader = CacheFixture;

TEST_F(Loader, ServesLowestPriorityFirstAndLeavesFarRowsWaiting) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  FakeRef p3 = source("p3", 3), p1a = source("p1a", 1), p1b = source("p1b", 1), p60 = source("p60", 60),
          at50 = source("at50", 50.0), notANumber = source("nan", nan);
  cache->pause();
  for (FakeRef s : {p3, p1a, p1b, p60, at50, notANumber}) cache->loadAsync(s);
  cache->resume();
  settle();
  // The two sources at priority 1 keep their queue order and p3 follows. A priority of exactly 50
  // already counts as far, and NaN is not below any number, so at50, p60 and nan are the three
  // requests left in the queue.
  EXPECT_EQ(journal->with("thumb-load:"), (Lines{"thumb-load:p1a", "thumb-load:p1b", "thumb-load:p3"}));
  EXPECT_EQ(cache->queuedRequests(), 3u);

  // The browser scrolls: a waiting row comes near and is served after a ping.
  p60->priority.store(2);
  // A changed priority does not wake the loader by itself; the ping makes it scan the queue again,
  // where p60 now stands at 2.
  cache->pingMainLoop("scroll");
  settle();
  EXPECT_EQ(journal->with("thumb-load:").back(), "thumb-load:p60");
  EXPECT_EQ(at50->thumbLoads + notANumber->thumbLoads, 0);
}

TEST_F(Loader, PendingPreloadJobComesBeforeAnyThumbnail) {
  FakeRef thumbFirst = source("t", 0), full = source("f");
  cache->pause();
  cache->loadAsync(thumbFirst);
  auto window = std::vector<pnd::CacheSourceRef>{full};
  cache->preload(&window);
  cache->resume();
  settle();
  // The empty prefix matches every line, so this is the whole journal. The thumbnail was queued
  // first and has priority 0, yet the full image must come before it.
  Lines loads = journal->with("");
  ASSERT_GE(loads.size(), 2u);
  EXPECT_EQ(loads[0], "full-load:f");
  EXPECT_EQ(loads[1], "thumb-load:t");
}

TEST_F(Loader, PausedQueuesWithoutWakingAndResumeServes) {
  FakeRef a = source("a", 0);
  cache->pause();
  const uint64_t pings = cache->probe().pings;
  cache->loadAsync(a);
  EXPECT_EQ(cache->probe().pings, pings) << "no wake-up while paused";
  EXPECT_EQ(cache->queuedRequests(), 1u);
  // The loader thread is made on demand: a request queued during the pause does not start it, the
  // resume does.
  EXPECT_FALSE(cache->hasLoader());
  cache->resume();
  settle();
  EXPECT_EQ(a->thumbLoads, 1);
  EXPECT_EQ(cache->queuedRequests(), 0u);
}

TEST_F(Loader, WithdrawnRequestsAreNotServedAndDuplicatesAreServedTwice) {
  FakeRef closed = source("closed", 0), twice = source("twice", 1), withdrawnOnce = source("once", 2);
  cache->pause();
  cache->loadAsync(closed);
  cache->loadAsync(twice);
  cache->loadAsync(twice);
  cache->loadAsync(withdrawnOnce);
  cache->loadAsync(withdrawnOnce);
  cache->removeAsync(closed.get());  // a source closing withdraws its request
  closed->setThumbnail(nullptr);
  // Two requests are queued and one call withdraws one of them, so one load remains.
  cache->removeAsync(withdrawnOnce.get());
  // Withdrawing a source that has no request must leave the other requests alone.
  cache->removeAsync(source("never-queued").get());
  cache->resume();
  settle();
  EXPECT_EQ(closed->thumbLoads, 0);
  EXPECT_EQ(twice->thumbLoads, 2);
  EXPECT_EQ(withdrawnOnce->thumbLoads, 1);
}

// The hand-over runs on the main thread at the next poll, in this order:
// label summary, thumbnail pixels, the loaded bitmap disposed, redraw.
TEST_F(Loader, HandOverRunsOnTheMainThreadInOrder) {
  // An unknown status makes the loader read the label data along with the image. The status 2 of
  // the other source needs no such read, so its header arrives as null.
  FakeRef unknown = source("unknown", 0, pnd::CacheSource::StatusUnknown), known = source("known", 1, 2);
  int updates = 0;
  cache->onUpdate = [&] {
    EXPECT_TRUE(nme::isMainThread());
    journal->add("update");
    ++updates;
  };
  cache->loadAsync(unknown);
  // Settling between the two requests keeps the journal order fixed: all loading for the first
  // source is recorded before the second one starts.
  settle();
  cache->loadAsync(known);
  settle();
  EXPECT_EQ(journal->with("header:"), Lines{}) << "nothing before the poll";
  EXPECT_FALSE(unknown->thumb()->hasPixels()) << "the loader makes no thumbnail pixels";
  // One job per loaded source, and each job writes its header, set-thumb and update lines together
  // before the next job runs.
  EXPECT_EQ(nme::pollMainThreadJobs(), 2);
  EXPECT_EQ(journal->lines(),
            (Lines{"thumb-load:unknown", "data-load:unknown", "thumb-load:known", "header:unknown:data",
                   "set-thumb:unknown", "update", "header:known:null", "set-thumb:known", "update"}));
  for (FakeRef s : {unknown, known}) {
    SCOPED_TRACE(s->name);
    ASSERT_EQ(s->thumbBitmaps.size(), 1u);
    EXPECT_EQ(s->thumbBitmaps[0]->width(), 52);
    EXPECT_EQ(s->thumbBitmaps[0]->height(), 40);
    EXPECT_EQ(s->disposedAtSetThumb, std::vector<bool>{false});
    EXPECT_TRUE(s->thumbBitmaps[0]->isDisposed()) << "disposed after the copy";
    EXPECT_EQ(s->thumb()->pixels()->getPixel32(5, 5), 0xFF336699u);
  }
  EXPECT_EQ(*unknown->dataToken, 0);
  // The one reference left is the source's own token; a higher count would mean that the cache
  // still holds the label data.
  EXPECT_EQ(unknown->dataToken.use_count(), 1) << "the label data was let go after the hand-over";
  EXPECT_EQ(updates, 2);
}

TEST_F(Loader, MissingThumbnailHandsNothingOverAndDropsTheLabelData) {
  FakeRef missing = source("missing", 0, pnd::CacheSource::StatusUnknown), next = source("next", 1);
  missing->imageMissing = true;
  cache->loadAsync(missing);
  cache->loadAsync(next);
  settle();
  EXPECT_EQ(missing->dataLoads, 1);
  EXPECT_EQ(missing->dataToken.use_count(), 1);
  // Only the second source has a job. Without an image nothing is handed over, not even the label
  // data that was read successfully.
  EXPECT_EQ(nme::pollMainThreadJobs(), 1);
  EXPECT_EQ(journal->with("header:"), Lines{"header:next:null"});
  EXPECT_FALSE(missing->thumb()->isFilled());
  EXPECT_EQ(cache->queuedRequests(), 0u) << "not queued again";
}

// A failure inside the loader drops that request, is traced with the image
// path, and the loader goes on with the next one.
TEST_F(Loader, FailingLoadsAreTracedAndTheLoaderGoesOn) {
  struct Case {
    const char* what;
    void (*breakIt)(FakeSource&);
    const char* message;
  };
  const Case cases[] = {
      {"image loader throws", [](FakeSource& s) { s.imageThrows = true; }, "decoder failed"},
      {"label reader throws", [](FakeSource& s) { s.dataThrows = true; }, "label file damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so that the single message expected below belongs to this case
    // alone.
    testsupport::TraceCapture trace;
    journal->clear();
    FakeRef bad = source("bad", 0, pnd::CacheSource::StatusUnknown), good = source("good", 1);
    c.breakIt(*bad);
    cache->loadAsync(bad);
    cache->loadAsync(good);
    settle();
    EXPECT_EQ(good->thumbLoads, 1);
    // The exception must not end the loader thread, or later requests would never be served.
    EXPECT_TRUE(cache->hasLoader());
    Lines lines = trace.messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(bad->getImagePath()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    // One job, for the good source. When the label reader throws, the thumbnail already loaded for
    // the bad one is dropped with its request.
    EXPECT_EQ(nme::pollMainThreadJobs(), 1);
    EXPECT_EQ(journal->with("set-thumb:"), Lines{"set-thumb:good"});
  }
}

TEST_F(Loader, SourceClosedAfterItsRequestWasTakenIsHeldUntilTheHandOver) {
  std::weak_ptr<FakeSource> watch;
  {
    // The inner scope ends the test's own reference, so from then on only the cache's side can
    // keep the source alive. Its thumbnail disappears during the load, after the loader has taken
    // the request.
    FakeRef closing = source("closing", 0);
    closing->duringThumbLoad = [](FakeSource& s) { s.setThumbnail(nullptr); };  // closed meanwhile
    watch = closing;
    cache->loadAsync(closing);
  }
  settle();
  ASSERT_FALSE(watch.expired()) << "the loader keeps the source until the hand-over";
  EXPECT_EQ(watch.lock()->thumbLoads, 1);
  EXPECT_EQ(nme::pollMainThreadJobs(), 1);
  EXPECT_EQ(journal->with("set-thumb:"), Lines{"set-thumb:closing"});  // copies nothing: no thumbnail
  EXPECT_TRUE(watch.expired());
}

TEST_F(Loader, SourceWithoutThumbnailWhenTakenIsSkipped) {
  FakeRef closed = source("closed", 0), next = source("next", 1);
  cache->pause();
  cache->loadAsync(closed);
  cache->loadAsync(next);
  // The source closes without withdrawing its request. The loader still takes the request out of
  // the queue, finds no thumbnail and goes on to the next one without asking the source for an
  // image.
  closed->setThumbnail(nullptr);
  cache->resume();
  settle();
  EXPECT_EQ(closed->thumbLoads, 0);
  EXPECT_EQ(next->thumbLoads, 1);
  EXPECT_EQ(cache->queuedRequests(), 0u);
}

TEST_F(Loader, TheLockFlagTellsWhetherThisThreadHoldsTheLock) {
  EXPECT_FALSE(cache->lockHeldHere());
  {
    pnd::ImageCache::Lock lock(*cache);
    EXPECT_TRUE(cache->lockHeldHere());
    // Starts as true, so that the check fails if the other thread does not write its answer. The
    // flag belongs to the asking thread: a lock held here reads as false over there.
    bool elsewhere = true;
    std::thread([&] { elsewhere = cache->lockHeldHere(); }).join();
    EXPECT_FALSE(elsewhere);
    // A caller holding the lock may queue; the loader wakes after it lets go.
    cache->loadAsyncLocked(lock, source("queued-under-lock", 0));
  }
  EXPECT_FALSE(cache->lockHeldHere());
  settle();
  EXPECT_EQ(journal->with("thumb-load:"), Lines{"thumb-load:queued-under-lock"});
}

// ---- the loader thread

TEST(LoaderThread, SimultaneousFirstPingsMakeOneLoader) {
  // Either thread may win the race, so twenty fresh caches give the two pings a chance to meet in
  // different ways.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto cache = pnd::ImageCache::create(cachetest::quickPlatform());
    // Neither thread passes the latch before both have arrived, which brings the two first pings
    // close together.
    std::latch start(2);
    std::thread worker([&] {
      start.arrive_and_wait();
      cache->pingMainLoop("loadlocked");
    });
    start.arrive_and_wait();
    cache->pingMainLoop("scroll");
    worker.join();
    ASSERT_TRUE(cache->waitUntilIdle());
    pnd::ImageCache::Probe p = cache->probe();
    EXPECT_EQ(p.loops, 1u);
    EXPECT_EQ(p.pings, 2u);
    EXPECT_EQ(p.wakeUpsSent, 1u) << "one ping made the loader, the other woke it";
    // The new loader scans once when it starts and once more for the wake-up.
    EXPECT_EQ(p.scans, 2u);
    cache->stop();
  }
}

TEST_F(Loader, EachPingWithoutWorkCostsOneScan) {
  cache->pingMainLoop("scroll");
  settle();
  // The first ping also makes the loader. Counting begins once that loader is idle, so each later
  // ping adds exactly one scan.
  pnd::ImageCache::Probe before = cache->probe();
  for (int i = 1; i <= 3; ++i) {
    cache->pingMainLoop("scroll");
    settle();
    EXPECT_EQ(cache->probe().scans, before.scans + i);
  }
  EXPECT_EQ(cache->pendingWakeUps(), 0u);
  // Work that asks for no wake-up leaves the idle loader blocked.
  FakeRef far = source("far");
  const uint64_t scans = cache->probe().scans;
  cache->loadImageSync(*far);
  cache->removeAsync(far.get());
  far->priority.store(0);
  EXPECT_TRUE(cache->probe().idle());
  EXPECT_EQ(cache->probe().scans, scans);
}

TEST_F(Loader, WhilePausedTakesNoWorkAndReadsNoMessage) {
  FakeRef a = source("a", 0);
  cache->pingMainLoop("scroll");
  settle();
  cache->pause();
  cache->loadAsync(a);                // queued, no wake-up
  cache->pingMainLoop("scroll");      // wakes the blocked loader, which finds the pause
  // Waits until the loader has noticed the pause; the counters copied next would otherwise still
  // be moving.
  ASSERT_TRUE(cache->waitForProbe([](auto& p) { return p.pausedTurns >= 1; }));
  const pnd::ImageCache::Probe paused = cache->probe();
  cache->pingMainLoop("scroll");
  cache->pingMainLoop("scroll");
  const uint64_t turns = cache->probe().pausedTurns;
  // Three further paused turns show that the loader kept coming round with two messages waiting
  // and neither read them nor scanned the queue.
  ASSERT_TRUE(cache->waitForProbe([&](auto& p) { return p.pausedTurns >= turns + 3; }));
  const pnd::ImageCache::Probe later = cache->probe();
  EXPECT_EQ(later.scans, paused.scans);
  EXPECT_EQ(later.wakeUpsRead, paused.wakeUpsRead);
  EXPECT_EQ(cache->pendingWakeUps(), 2u);
  EXPECT_EQ(a->thumbLoads, 0);

  // After the resume every wake-up sent meanwhile is read, one scan each.
  cache->resume();
  settle();
  const pnd::ImageCache::Probe resumed = cache->probe();
  EXPECT_EQ(a->thumbLoads, 1);
  // The extra one is the wake-up that the resume itself sends.
  EXPECT_EQ(resumed.wakeUpsRead, later.wakeUpsSent + 1);
  // One scan that served a, one that found nothing, then one per wake-up.
  EXPECT_EQ(resumed.scans - later.scans, 2 + (resumed.wakeUpsRead - later.wakeUpsRead));
  // With the two pings from the pause and the one from the resume, three wake-ups are read: 2 + 3
  // = 5 scans. The loader blocks after each scan but the one that served a, which gives 3 + 1 = 4
  // waits.
  EXPECT_EQ(resumed.idleWaits - later.idleWaits, resumed.wakeUpsRead - later.wakeUpsRead + 1);
}

TEST_F(Loader, StopEndsTheLoaderAndNoNewOneIsMade) {
  cache->pingMainLoop("scroll");
  settle();
  cache->stop();
  cache->pingMainLoop("scroll");
  cache->loadAsync(source("late", 0));
  // Neither the ping nor the request after the stop may start a second loop, so the count stays at
  // the one made before it.
  EXPECT_EQ(cache->probe().loops, 1u);
  EXPECT_EQ(journal->with("thumb-load:"), Lines{});
}
