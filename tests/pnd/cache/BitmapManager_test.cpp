#include <gtest/gtest.h>

#include "FakeSource.h"
#include "pnd/BitmapManager.h"

using pnd::BitmapManager;

// The static members reach one process-wide cache.  Nothing here pings, so
// the process-wide loader is not started by the tests.
TEST(BitmapManager, StaticMembersShareOneCache) {
  ASSERT_EQ(&BitmapManager::instance(), &BitmapManager::instance());
  auto journal = std::make_shared<cachetest::Journal>();
  auto a = std::make_shared<cachetest::FakeSource>("facade", journal, std::weak_ptr<pnd::ImageCache>());
  nme::BitmapDataRef image = BitmapManager::loadImageSync(*a);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(BitmapManager::instance().cachedImage(a->getImagePath()), image);
  BitmapManager::release(a->getImagePath(), image);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(BitmapManager::instance().cachedImage(a->getImagePath()), std::nullopt);
  EXPECT_EQ(a->fullLoads, 1);
  bool called = false;
  BitmapManager::onUpdate() = [&] { called = true; };
  BitmapManager::instance().onUpdate();
  EXPECT_TRUE(called);
  BitmapManager::onUpdate() = nullptr;
  EXPECT_FALSE(BitmapManager::instance().hasLoader());
}
