// A fresh image cache per test, on the real main-thread queue, with a short
// paused poll; every test ends with `stop` and runs the hand-overs left.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FakeSource.h"
#include "platform/nme/MainThread.h"
#include "pnd/ImageCache.h"

namespace cachetest {

inline pnd::ImageCache::Platform quickPlatform() {
  pnd::ImageCache::Platform p = pnd::ImageCache::Platform::system();
  p.sleep = [](double) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  return p;
}

class CacheFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    nme::pollMainThreadJobs();
    cache = pnd::ImageCache::create(quickPlatform());
  }
  void TearDown() override {
    cache->stop();
    nme::pollMainThreadJobs();
  }

  FakeRef source(const std::string& name, double priority = pnd::CacheSource::unplacedPriority,
                 int status = 1) {
    return std::make_shared<FakeSource>(name, journal, cache, priority, status);
  }
  // Waits until the loader has nothing left to do and blocks.
  void settle() { ASSERT_TRUE(cache->waitUntilIdle()) << "the loader did not come to rest"; }

  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<pnd::ImageCache> cache;
};

}  // namespace cachetest
