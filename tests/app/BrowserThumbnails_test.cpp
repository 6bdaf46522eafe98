// The started application's dataset browser fills its tiles' thumbnails
// from the photographs: each source gets a thumbnail of the size the shell
// fixed, the image cache's loader reads it, and the tile shows the pixels
// in a later frame.

#include <map>
#include <string>

#include "pnd/browser/SourceTile.h"
#include "tests/app/DetectorFixture.h"

namespace apptest {
namespace {

using BrowserThumbnailTest = DetectorTest;

TEST_F(BrowserThumbnailTest, TilesShowThePhotographsOnceTheCacheHasReadThem) {
  showPhotos({{.name = "green", .green = nme::Rectangle(0, 0, 1200, 700)}, {.name = "black"}});
  host->step();
  for (const auto& source : dataset->getSourceList()) {
    SCOPED_TRACE(source->name().value_or("?"));
    auto thumb = source->thumb();
    ASSERT_TRUE(thumb) << "a source of the started application has a thumbnail";
    EXPECT_EQ(thumb->width(), 52);
    EXPECT_EQ(thumb->height(), 40);
  }
  // Where each photograph's thumbnail is drawn.
  std::map<std::string, nme::Point> centres;
  for (const auto& [row, tile] : app->srcView->active())
    if (auto* shown = tile->asSourceTile())
      centres[shown->source()->name().value_or("?")] = shown->bitmap->localToGlobal(nme::Point(26, 20));
  ASSERT_EQ(centres.size(), 2u);
  auto pixelOf = [&](const std::string& name) {
    return host->pixels()->getPixel32(int(centres[name].x), int(centres[name].y));
  };
  const bool loaded = pumpUntil([&] {
    host->step();
    bool filled = true;
    for (const auto& source : dataset->getSourceList()) filled = filled && source->thumb()->isFilled();
    return filled && pixelOf("green") == 0xFF00FF00u;
  });
  EXPECT_TRUE(loaded) << "green shows " << std::hex << pixelOf("green");
  EXPECT_EQ(pixelOf("black"), 0xFF000000u);
}

}  // namespace
}  // namespace apptest
