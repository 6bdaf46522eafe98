// The browser's thumbnails (Crop at the tile's 52 by 40) of photographs far
// from the tile's proportions: strips, panoramas and tiny ones.  Each shows
// the middle of its photograph, every pixel the colour of the place it
// stands for, and is drawn from a halving no smaller than the size that
// covers the tile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoaderFixture.h"
#include "platform/json/Json.h"

namespace loadertest {
namespace {

class ThinPhotoThumbnailTest : public LoaderTest {};

TEST_F(ThinPhotoThumbnailTest, StripsAndPanoramasShowTheMiddleOfThePicture) {
  struct Case {
    const char* what;
    int w, h;
    double scale;  // output pixels to image pixels
  } cases[] = {
      {"a wide strip", 4000, 60, 60.0 / 40},
      {"a tall strip", 60, 4000, 60.0 / 52},
      {"a panorama", 8000, 600, 8.0 * 75 / 40},  // three halvings to 1000 x 75
      {"a tiny photograph", 30, 20, 0.5},
      {"a camera's proportions", 4000, 3000, 3000.0 / 40},  // six halvings to 63 x 47
  };
  auto ds = dataset(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + ".png";
    writePhoto(name, c.w, c.h, "png");
    auto s = source(ds, name);
    nme::Matrix m;
    BitmapDataRef thumb = loaderOf(ds).loadImage(*s, 52, 40, ScaleMode::Crop, &m, nullptr);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 52);
    EXPECT_EQ(thumb->height(), 40);
    EXPECT_NEAR(m.a, c.scale, 0.02 * c.scale);
    EXPECT_NEAR(m.d, c.scale, 0.02 * c.scale);
    // The thumbnail's centre is the photograph's.
    double cx = 0, cy = 0;
    m.apply(26, 20, cx, cy);
    EXPECT_NEAR(cx, c.w / 2.0, c.scale + 1);
    EXPECT_NEAR(cy, c.h / 2.0, c.scale + 1);
    expectShowsPhoto(*thumb, m, c.w, c.h, 6, std::nullopt, 3);
  }
}

// Ordinary photographs, upright ones and squares among them, are halved as
// for any fitted output: down to the last size whose halving would no
// longer be more than twice the box, then drawn from there.  Only when that
// plan would leave the thin side a pixel or two (a strip, a panorama: the
// final draw enlarging it more than twice) do the halvings stop at the size
// that covers the box.  The plan shows in the kept copy the loader looks
// for, as a dataset's kept copies are named by their sizes.
TEST_F(ThinPhotoThumbnailTest, OrdinaryPhotographsAreHalvedTowardsTheBoxItself) {
  struct Case {
    const char* what;
    int w, h;
    const char* halving;  // the size of the last halving, looked for in the cache
  } cases[] = {
      {"an upright phone photograph", 1200, 1600, "38x50"},  // five halvings, then drawn 1.37 times larger
      {"a square photograph", 1500, 1500, "47x47"},
      {"a camera's proportions", 2000, 1500, "63x47"},
      {"a panorama", 4000, 300, "1000x75"},  // halved to the box it would be 63 x 5
      // At the switch: drawn exactly twice larger the plan of the box holds,
      // a little more than twice and the covering size takes over.
      {"a strip drawn twice larger", 800, 160, "100x20"},
      {"a strip drawn 2.1 times larger", 1620, 300, "405x75"},  // the box's plan: 102 x 19
  };
  auto& loader = countDecodes();
  auto ds = dataset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + ".png";
    writePhoto(name, c.w, c.h, "png");
    auto s = pnd::SourceInfo::create(
        {.dataset = ds,
         .parent = ds->root,
         .imageName = name,
         .entry = corvane::json::parse("{\"srcWidth\": " + std::to_string(c.w) + ", \"srcHeight\": " +
                                       std::to_string(c.h) + "}")});
    ds->addSource(s);
    loader->asked.clear();
    nme::Matrix m;
    BitmapDataRef thumb = loader->loadImage(*s, 52, 40, ScaleMode::Crop, &m, nullptr);
    ASSERT_TRUE(thumb);
    ASSERT_FALSE(loader->asked.empty());
    EXPECT_EQ(loader->asked.back(), c.halving);
    expectShowsPhoto(*thumb, m, c.w, c.h, 8, std::nullopt, 3);
  }
}

}  // namespace
}  // namespace loadertest
