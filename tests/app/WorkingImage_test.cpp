// The cell network's working image against the training rule: the area
// scaled by s = min(W / w, H / h), centred, every pixel whose centre lies
// outside the area's box grey; the transform maps the box onto the area.

#include <algorithm>
#include <limits>

#include "app/WorkingImage.h"
#include "tests/app/DetectorFixture.h"

namespace apptest {
namespace {

constexpr uint32_t kGrey = 0xFF808080u, kBlue = 0xFF0000FFu;

TEST_F(DetectorTest, TheWorkingImageFollowsTheTrainingRule) {
  // A blue photograph 1200 by 700.
  images = std::make_unique<pndtest::TempFolder>();
  const std::string path = images->path() + "/blue.png";
  nme::BitmapData::create(1200, 700, false, kBlue)->save(path, "png");
  dataset = pnd::Dataset::create(std::nullopt, std::vector<std::string>{path}, false);
  ASSERT_TRUE(source(0)->loadImage(0, 0, pnd::ScaleMode::Crop));  // the size is learnt

  struct Case {
    const char* name;
    nme::Rectangle area;
    bool portrait;
  } cases[] = {
      {"2:1", {100, 100, 1000, 500}, false},
      {"wider", {100, 200, 1000, 300}, false},
      {"taller", {400, 50, 300, 600}, false},
      {"beyond the image's edge", {-100, 400, 800, 500}, false},
      {"portrait, on its side", {400, 50, 300, 600}, true},
      {"portrait, wider", {100, 200, 1000, 300}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request: 1024 by 512, or 512 by 1024 drawn on its side.
    const int rw = c.portrait ? 512 : 1024, rh = c.portrait ? 1024 : 512;
    nme::Matrix toImage;
    auto w = corvane::fittedWorkingImage(*source(0), c.area, rw, rh, toImage, nullptr, c.portrait);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->width(), 1024);
    ASSERT_EQ(w->height(), 512);
    // The training rule, in the request's pixels.
    const double s = std::min(rw / c.area.width, rh / c.area.height);
    const double ox = rw * 0.5 - s * (c.area.x + c.area.width * 0.5);
    const double oy = rh * 0.5 - s * (c.area.y + c.area.height * 0.5);
    const double x0 = ox + s * c.area.x, y0 = oy + s * c.area.y;
    const double x1 = ox + s * (c.area.x + c.area.width), y1 = oy + s * (c.area.y + c.area.height);
    int wrong = 0;
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 1024; ++x) {
        // The request's pixel this one shows.
        const int qx = c.portrait ? y : x, qy = c.portrait ? x : y;
        const bool outside = qx + 0.5 < x0 || qx + 0.5 > x1 || qy + 0.5 < y0 || qy + 0.5 > y1;
        const uint32_t p = w->getPixel32(x, y);
        if (outside) {
          wrong += p != kGrey;
        } else {
          // Inside the box: the photograph, away from its own edges.
          const double ix = (qx + 0.5 - ox) / s, iy = (qy + 0.5 - oy) / s;
          if (ix > 2 && iy > 2 && ix < 1198 && iy < 698) wrong += p != kBlue;
        }
      }
    EXPECT_EQ(wrong, 0);
    // The transform maps the box's corners onto the area's.
    auto corner = [&](double qx, double qy) {
      return c.portrait ? toImage.transformPoint(nme::Point(qy, qx)) : toImage.transformPoint(nme::Point(qx, qy));
    };
    const auto a = corner(x0, y0), b = corner(x1, y1);
    EXPECT_NEAR(a->x, c.area.x, 1e-6);
    EXPECT_NEAR(a->y, c.area.y, 1e-6);
    EXPECT_NEAR(b->x, c.area.x + c.area.width, 1e-6);
    EXPECT_NEAR(b->y, c.area.y + c.area.height, 1e-6);
    w->dispose();
  }
}

// Processing areas as a label file can hold them: a number beyond the
// double range reads as infinite, which is no area and gives no working
// image (it reached the pixel arithmetic as a value that is no number); an
// astronomically large but finite one gives a grey working image.
TEST_F(DetectorTest, AnAreaBeyondTheNumbersGivesNoWorkingImageOrAGreyOne) {
  images = std::make_unique<pndtest::TempFolder>();
  const std::string path = images->path() + "/blue.png";
  nme::BitmapData::create(120, 70, false, kBlue)->save(path, "png");
  dataset = pnd::Dataset::create(std::nullopt, std::vector<std::string>{path}, false);
  ASSERT_TRUE(source(0)->loadImage(0, 0, pnd::ScaleMode::Crop));
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    nme::Rectangle area;
    bool made;
  } cases[] = {
      {"an infinite left edge", {inf, 0, 10, 10}, false},
      {"an infinite top edge", {0, -inf, 10, 10}, false},
      {"an infinite width", {0, 0, inf, 10}, false},
      {"a left edge that is no number", {nan, 0, 10, 10}, false},
      {"a circle's area of 1.2e301 by 6e300", {0, 0, 1.2e301, 6e300}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nme::Matrix toImage;
    if (!c.made) {
      EXPECT_THROW(corvane::fittedWorkingImage(*source(0), c.area, 1024, 512, toImage, nullptr), std::runtime_error);
      continue;
    }
    auto w = corvane::fittedWorkingImage(*source(0), c.area, 1024, 512, toImage, nullptr);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->width(), 1024);
    EXPECT_EQ(w->height(), 512);
    EXPECT_EQ(w->getPixel32(512, 256), kGrey);
    w->dispose();
  }
}

TEST_F(DetectorTest, NoSizeNoWorkingImage) {
  showPhotos({{.name = "unsized"}});
  source(0)->srcWidth = 0;
  nme::Matrix toImage;
  try {
    corvane::fittedWorkingImage(*source(0), nme::Rectangle(0, 0, 100, 50), 1024, 512, toImage, nullptr);
    FAIL() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "No working image for unsized");
  }
}

}  // namespace
}  // namespace apptest
