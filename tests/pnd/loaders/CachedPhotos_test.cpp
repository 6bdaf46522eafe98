// The image cache over real dataset sources: a dataset opened again (File >
// Open Dataset of the same catalog, a switch and back) makes new sources of
// the same photographs, while full-image requests of the old ones may still
// be on their way.
#include <memory>

#include "pnd/ImageCache.h"
#include "tests/pnd/loaders/LoaderFixture.h"

namespace loadertest {
namespace {

class CachedPhotosTest : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    cache = pnd::ImageCache::create();
  }
  void TearDown() override {
    cache->stop();
    cache.reset();
    LoaderTest::TearDown();
  }
  std::shared_ptr<pnd::ImageCache> cache;
};

// How the old source's request reaches the cache after its dataset has gone.
enum class Request { OnTheCallersThread, AsAPreloadJob };

TEST_F(CachedPhotosTest, ARequestLeftFromAClosedDatasetLeavesThePhotographReadable) {
  for (Request request : {Request::OnTheCallersThread, Request::AsAPreloadJob}) {
    SCOPED_TRACE(request == Request::OnTheCallersThread ? "on the caller's thread" : "as a preload job");
    cache->stop();
    cache = pnd::ImageCache::create();
    const std::string file = writePhoto("next.jpg", 320, 240);

    pnd::DatasetRef before = dataset(false);
    const pnd::SourceRef old = source(before, "next.jpg");
    if (request == Request::AsAPreloadJob) {
      // The window of an image opened just before: the job waits until the
      // dataset is gone.
      cache->pause();
      const std::vector<pnd::CacheSourceRef> window{old};
      cache->preload(&window);
    }
    before.reset();
    ASSERT_EQ(old->dataset(), nullptr);
    if (request == Request::OnTheCallersThread) {
      EXPECT_EQ(cache->loadImageSync(*old), nullptr);  // nothing to load it through
    } else {
      cache->resume();
      ASSERT_TRUE(cache->waitUntilIdle());
      EXPECT_EQ(cache->pendingPreloadJobs(), 0u);
    }

    // The same folder opened again: the photograph opens with its picture.
    pnd::DatasetRef after = dataset(false);
    const pnd::SourceRef reopened = source(after, "next.jpg");
    const BitmapDataRef image = cache->loadImageSync(*reopened);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 320);
    EXPECT_EQ(image->height(), 240);
    // ... and stays cached for the next window.
    const std::vector<pnd::CacheSourceRef> window{reopened};
    cache->preload(&window);
    EXPECT_EQ(cache->pendingPreloadJobs(), 0u);
    EXPECT_EQ(cache->loadImageSync(*reopened), image);
  }
}

}  // namespace
}  // namespace loadertest
