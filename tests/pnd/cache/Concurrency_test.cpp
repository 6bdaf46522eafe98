// Every side of the cache at once: export workers, the main thread and the
// loader.  Run under the ThreadSanitizer configuration as well (see
// docs/image-cache.md); in the checked build it still proves the rules hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "CacheFixture.h"

using cachetest::CacheFixture;
using cachetest::FakeRef;

using CacheConcurrency = CacheFixture;

TEST_F(CacheConcurrency, WorkersMainThreadAndLoaderTogether) {
  std::vector<FakeRef> sources;
  for (int i = 0; i < 24; ++i) {
    sources.push_back(source("s" + std::to_string(i), i % 3 == 0 ? 1e8 : i, i % 2 ? 1 : 0));
    if (i % 5 == 0) sources.back()->imageMissing = true;
  }
  std::atomic<int> workersLeft{2};
  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 300; ++i) {
      FakeRef s = sources[rng() % sources.size()];
      cache->loadAsync(s);
      FakeRef e = sources[rng() % sources.size()];
      nme::BitmapDataRef image = cache->loadImageSync(*e);
      if (image) {
        EXPECT_EQ(image->getPixel32(0, 0), 0xFF336699u);
      }
      cache->release(e->getImagePath(), image);
    }
    --workersLeft;
  };
  std::thread w1(worker, 1), w2(worker, 2);

  std::mt19937 rng(3);
  for (int turn = 0; workersLeft > 0 || turn < 50; ++turn) {
    std::vector<pnd::CacheSourceRef> window;
    size_t first = rng() % sources.size();
    for (size_t k = 0; k < 4; ++k) window.push_back(sources[(first + k) % sources.size()]);
    cache->preload(turn % 7 == 6 ? nullptr : &window);
    cache->removeAsync(sources[rng() % sources.size()].get());
    for (int k = 0; k < 4; ++k) sources[rng() % sources.size()]->priority.store(double(rng() % 60));
    if (turn % 3 == 0) cache->pause();
    if (turn % 3 == 1) cache->resume();
    if (turn % 4 == 0) cache->pingMainLoop("scroll");
    nme::pollMainThreadJobs();
  }
  w1.join();
  w2.join();
  cache->resume();
  settle();
  nme::pollMainThreadJobs();

  int thumbLoads = 0;
  for (auto& s : sources) thumbLoads += s->thumbLoads;
  EXPECT_GT(thumbLoads, 0);
  for (auto& q : cache->queuedSources()) EXPECT_GE(q->priority.load(), pnd::ImageCache::priorityLimit);
  for (auto& s : sources)
    for (bool disposed : s->disposedAtSetThumb) EXPECT_FALSE(disposed) << s->name;
}

// Several threads asking for the same few images at once (export workers,
// the shell opening one of them, the loader preloading the window): each
// image is decoded once, failures included, and every asker of a path holds
// the one bitmap the cache keeps for it.
TEST_F(CacheConcurrency, SeveralRequestersOfOneWindowDecodeEachImageOnce) {
  constexpr int rounds = 20, requesters = 4, windowSize = 5;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<FakeRef> sources;
    std::vector<pnd::CacheSourceRef> window;
    for (int i = 0; i < windowSize; ++i) {
      sources.push_back(source("r" + std::to_string(round) + "-" + std::to_string(i)));
      sources.back()->imageMissing = i == windowSize - 1;
      sources.back()->duringFullLoad = [](cachetest::FakeSource&) { std::this_thread::yield(); };
      window.push_back(sources.back());
    }
    std::atomic<bool> go{false};
    std::vector<std::vector<nme::BitmapDataRef>> got(requesters);
    std::vector<std::thread> threads;
    for (int t = 0; t < requesters; ++t)
      threads.emplace_back([&, t] {
        while (!go) std::this_thread::yield();
        // Each asks in its own order, twice over.
        std::mt19937 rng(unsigned(round * requesters + t));
        std::vector<int> order;
        for (int k = 0; k < 2 * windowSize; ++k) order.push_back(k % windowSize);
        std::shuffle(order.begin(), order.end(), rng);
        got[size_t(t)].resize(windowSize);
        for (int k : order) {
          nme::BitmapDataRef image = cache->loadImageSync(*sources[size_t(k)]);
          nme::BitmapDataRef& seen = got[size_t(t)][size_t(k)];
          if (seen) {
            EXPECT_EQ(image, seen) << sources[size_t(k)]->name;
          }
          seen = image;
        }
      });
    go = true;
    cache->preload(&window);
    for (std::thread& t : threads) t.join();
    // Longer than the fixture's wait: the checked build on a loaded machine.
    ASSERT_TRUE(cache->waitUntilIdle(30)) << "the loader did not come to rest";
    for (int k = 0; k < windowSize; ++k) {
      const FakeRef& s = sources[size_t(k)];
      EXPECT_EQ(s->fullLoads, 1) << s->name;
      const std::optional<nme::BitmapDataRef> kept = cache->cachedImage(s->getImagePath());
      ASSERT_TRUE(kept) << s->name;
      EXPECT_EQ(*kept == nullptr, bool(s->imageMissing)) << s->name;
      for (int t = 0; t < requesters; ++t) EXPECT_EQ(got[size_t(t)][size_t(k)], *kept) << s->name;
    }
  }
}

// A source closed on a worker frees its thumbnail there while the browser
// trims on the main thread.
TEST(ThumbnailConcurrency, FreedOnAWorkerWhileTrimmed) {
  pnd::Thumbnail::trim(0);
  for (int round = 0; round < 20; ++round) {
    std::vector<pnd::ThumbnailRef> onWorker, onMain;
    for (int i = 0; i < 200; ++i) {
      auto t = pnd::Thumbnail::create(8, 8);
      t->pixels();
      (i % 2 ? onWorker : onMain).push_back(std::move(t));
    }
    std::thread worker([&] { onWorker.clear(); });
    for (int k = 200; k >= 0; k -= 20) pnd::Thumbnail::trim(size_t(k));
    worker.join();
    EXPECT_EQ(pnd::Thumbnail::usage().thumbnails, 0u);
    EXPECT_EQ(pnd::Thumbnail::usage().bytes, 0u);
  }
}
