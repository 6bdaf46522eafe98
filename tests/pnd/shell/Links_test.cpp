// The class-wide links as the program has them: the thumbnail factory the
// shell hands over reaches every source made afterwards, and the redraw it
// hands over is what the image cache calls after a thumbnail hand-over.

#include <gtest/gtest.h>

#include <vector>

#include "pnd/BitmapManager.h"
#include "pnd/dataset/SourceInfo.h"
#include "pnd/shell/ShellLinks.h"

namespace pnd::testing {
namespace {

TEST(ShellLinksDefaults, TheFactorySizesNewSourcesThumbnailsAndTheRedrawReachesTheCache) {
  SourceInfo::resetStatics();
  std::vector<const CacheSource*> queued;
  SourceInfo::queues().queueThumbnail = [&](const CacheSourceRef& s) { queued.push_back(s.get()); };
  SourceInfo::queues().queueLabels = [](const SourceRef&) {};
  SourceInfo::queues().dropThumbnail = [](const CacheSource*) {};
  SourceInfo::queues().dropLabels = [](const SourceInfo*) {};

  ASSERT_TRUE(ShellLinks::setThumbFactory);
  int made = 0;
  ShellLinks::setThumbFactory([&made] {
    ++made;
    return nme::BitmapData::create(104, 80, false, 0);
  });
  auto a = SourceInfo::create({.imageName = "a.jpg"});
  auto b = SourceInfo::create({.imageName = "b.jpg"});
  for (const auto& s : {a, b}) {
    ASSERT_TRUE(s->thumb());
    EXPECT_EQ(s->thumb()->width(), 104);
    EXPECT_EQ(s->thumb()->height(), 80);
    EXPECT_FALSE(s->thumb()->hasPixels()) << "pixels only once a tile shows it";
  }
  EXPECT_EQ(queued, (std::vector<const CacheSource*>{a.get(), b.get()})) << "each asks the cache for its pixels";
  EXPECT_EQ(made, 1) << "one bitmap for the size, none per source";
  a->close();
  b->close();

  ASSERT_TRUE(ShellLinks::setCacheUpdate);
  int redraws = 0;
  ShellLinks::setCacheUpdate([&redraws] { ++redraws; });
  ASSERT_TRUE(BitmapManager::onUpdate());
  BitmapManager::onUpdate()();
  EXPECT_EQ(redraws, 1);
  BitmapManager::onUpdate() = nullptr;

  EXPECT_TRUE(ShellLinks::defaultCacheDir) << "the compiled-kernel cache gets the image cache's folder";
  SourceInfo::resetStatics();
}

}  // namespace
}  // namespace pnd::testing
