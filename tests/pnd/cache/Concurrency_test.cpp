// Every side of the cache at once: export workers, the main thread and the
// loader.  Run under the ThreadSanitizer configuration as well (see
// docs/image-cache.md); in the checked build it still proves the rules hold.
#include <gtest/gtest.h>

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
