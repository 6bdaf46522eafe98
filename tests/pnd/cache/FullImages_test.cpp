/*
 * Checks the cache's full-size images: the window handed to preload, the synchronous load, the
 * release and the load that goes past the cache. Preload jobs run on the loader thread, so the
 * tests call settle before they read load counters or cached paths that depend on them. A paused
 * cache holds its jobs back, which lets a test look at the pending count before anything loads.
 * The checks also tell apart two empty states: cachedPaths answers nullopt when there is no cache
 * and an empty list when there is one without images.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CacheFixture.h"

using cachetest::CacheFixture;
using cachetest::FakeRef;

namespace {

std::vector<pnd::CacheSourceRef> list(std::initializer_list<FakeRef> sources) {
  return std::vector<pnd::CacheSourceRef>(sources.begin(), sources.end());
}

// Sorted, so that a test may name its sources in any order; the comparison expects cachedPaths in
// ascending order too.
std::vector<std::string> paths(std::initializer_list<FakeRef> sources) {
  std::vector<std::string> out;
  for (auto& s : sources) out.push_back(s->getImagePath());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

using FullImages = CacheFixture;

TEST_F(FullImages, PreloadLoadsTheMissingImagesOnTheLoader) {
  FakeRef a = source("a"), b = source("b");
  auto window = list({a, b});
  cache->preload(&window);
  settle();
  EXPECT_EQ(cache->cachedPaths(), paths({a, b}));
  EXPECT_EQ(a->fullLoads, 1);
  EXPECT_EQ(b->fullLoads, 1);
  EXPECT_EQ(cache->pendingPreloadJobs(), 0u);
}

TEST_F(FullImages, PreloadNullSwitchesTheCacheOffAndKeepsPendingJobs) {
  FakeRef a = source("a"), b = source("b");
  cache->pause();
  auto window = list({a, b});
  // The pause stops both jobs from running, but the cache itself is made at once: the list is
  // empty here, not nullopt.
  cache->preload(&window);
  ASSERT_EQ(cache->cachedPaths(), std::vector<std::string>{});
  cache->preload(nullptr);
  EXPECT_EQ(cache->cachedPaths(), std::nullopt);
  EXPECT_EQ(cache->pendingPreloadJobs(), 2u);
  cache->resume();
  settle();
  // The first job made a new cache and both landed in it.
  EXPECT_EQ(cache->cachedPaths(), paths({a, b}));
  EXPECT_EQ(a->fullLoads + b->fullLoads, 2);
}

TEST_F(FullImages, PreloadOfCachedImagesMakesNoJobAndNoWakeUp) {
  FakeRef a = source("a"), b = source("b"), c = source("c");
  cache->loadImageSync(*a);
  cache->loadImageSync(*b);
  cache->loadImageSync(*c);
  // Read after the three synchronous loads, so that a difference below can come from preload
  // alone.
  const uint64_t pings = cache->probe().pings;
  // Both images of the window are cached already, so there is nothing to queue and no loader
  // thread is made. The window still decides what stays: c is outside it and goes, while the load
  // total remains 3.
  auto window = list({b, a});
  cache->preload(&window);
  EXPECT_EQ(cache->probe().pings, pings);
  EXPECT_FALSE(cache->hasLoader());
  EXPECT_EQ(cache->pendingPreloadJobs(), 0u);
  EXPECT_EQ(cache->cachedPaths(), paths({a, b}));
  EXPECT_EQ(a->fullLoads + b->fullLoads + c->fullLoads, 3);
}

TEST_F(FullImages, SyncLoadOfAPendingJobTakesTheJobAndLoadsOnce) {
  FakeRef a = source("a"), b = source("b");
  cache->pause();
  auto window = list({a, b});
  cache->preload(&window);
  ASSERT_EQ(cache->pendingPreloadJobs(), 2u);
  // With the loader paused this load runs on the calling thread and takes a's job with it. The
  // pending count falls from 2 to 1, and the resume leaves only b to load.
  nme::BitmapDataRef image = cache->loadImageSync(*a);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(cache->pendingPreloadJobs(), 1u);
  cache->resume();
  settle();
  EXPECT_EQ(a->fullLoads, 1);
  EXPECT_EQ(b->fullLoads, 1);
  EXPECT_EQ(cache->cachedImage(a->getImagePath()), image);
}

// The next image being preloaded while the user asks for it: the caller
// waits for the loader's load instead of decoding the image a second time,
// and both hold the same bitmap.
TEST_F(FullImages, ASyncLoadWaitsForTheSameImageLoadingOnTheLoader) {
  FakeRef a = source("a");
  std::atomic<bool> loaderInside{false}, release{false};
  std::atomic<int> loads{0};
  a->duringFullLoad = [&](cachetest::FakeSource&) {
    if (loads++ > 0) return;  // a second load (the fault) does not block
    loaderInside = true;
    while (!release) std::this_thread::yield();
  };
  auto window = list({a});
  cache->preload(&window);
  while (!loaderInside) std::this_thread::yield();
  // The release must come from another thread, because the test thread is about to block in
  // loadImageSync. The 20 ms give that call time to start waiting; should it come later, it finds
  // the image cached and the count is still 1.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
  });
  const nme::BitmapDataRef image = cache->loadImageSync(*a);
  releaser.join();
  settle();
  EXPECT_EQ(a->fullLoads, 1) << "decoded once";
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(cache->cachedImage(a->getImagePath()), image);
}

TEST_F(FullImages, CachedPathsAnswerTheSameBitmapAndFailuresAnswerNullOnce) {
  FakeRef good = source("good"), missing = source("missing"), broken = source("broken");
  missing->imageMissing = true;
  broken->imageThrows = true;
  // A null answer and an exception are both remembered as null, so the second call does not try
  // the source again and fullLoads stays 1 for all three.
  for (FakeRef s : {good, missing, broken}) {
    SCOPED_TRACE(s->name);
    nme::BitmapDataRef first = cache->loadImageSync(*s);
    nme::BitmapDataRef second = cache->loadImageSync(*s);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first == nullptr, s != good);
    EXPECT_EQ(s->fullLoads, 1);
  }
}

TEST_F(FullImages, ReleaseKeepsTheWindowAndDropsOthersWithoutDisposing) {
  FakeRef shown = source("shown"), exported = source("exported");
  auto window = list({shown});
  cache->preload(&window);
  settle();

  // A path of the window stays cached and usable.
  nme::BitmapDataRef mine = cache->loadImageSync(*shown);
  ASSERT_NE(mine, nullptr);
  // Watches the bitmap without keeping it alive: once release has cleared mine, a live bitmap here
  // means that the cache still holds it.
  std::weak_ptr<nme::BitmapData> shownImage = mine;
  cache->release(shown->getImagePath(), mine);
  EXPECT_EQ(mine, nullptr);
  ASSERT_FALSE(shownImage.expired());
  EXPECT_EQ(shownImage.lock()->getPixel32(0, 0), 0xFF336699u);
  EXPECT_EQ(cache->cachedImage(shown->getImagePath()), shownImage.lock());

  // Another path: two export workers hold the same image; the entry goes
  // with the first release, the pixels with the last holder.
  nme::BitmapDataRef worker1 = cache->loadImageSync(*exported);
  nme::BitmapDataRef worker2 = cache->loadImageSync(*exported);
  ASSERT_EQ(worker1, worker2);
  std::weak_ptr<nme::BitmapData> exportedImage = worker1;
  cache->release(exported->getImagePath(), worker1);
  EXPECT_EQ(worker1, nullptr);
  EXPECT_EQ(cache->cachedImage(exported->getImagePath()), std::nullopt);
  EXPECT_EQ(worker2->getPixel32(1, 1), 0xFF336699u) << "still drawable by the other worker";
  // The entry is gone already, so this release only lets go of the last reference, and the weak
  // pointer expires.
  cache->release(exported->getImagePath(), worker2);
  EXPECT_TRUE(exportedImage.expired());
  EXPECT_EQ(cache->cachedPaths(), std::vector<std::string>{shown->getImagePath()});
}

TEST_F(FullImages, LoadBypassesTheCache) {
  FakeRef a = source("a");
  EXPECT_NE(cache->load(*a), nullptr);
  EXPECT_NE(cache->load(*a), nullptr);
  // Two calls decode twice, and cachedPaths stays nullopt because load does not make a cache
  // either.
  EXPECT_EQ(a->fullLoads, 2);
  EXPECT_EQ(cache->cachedPaths(), std::nullopt);
}
