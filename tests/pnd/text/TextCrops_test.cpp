// The working image and the crops of text areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pnd/NNText.h"
#include "pnd/cores/CoresTestSupport.h"

namespace pnd {
namespace {

using tessel::Tensor;

// Checks how an image is shrunk to a working size and how one text area is cut from it into a crop
// 96 pixels high. The input images are constant or hold their own column and row as pixel values,
// so a crop value tells where it was sampled. extract also writes the scale and the normalised
// angle back into the Area it is given, which is why tests read the area after the call. Images
// and crops are released by hand.
class TextCrops : public corestest::CoresTest {
 protected:
  // The bounds are static and one test lowers them to 80 x 64; without this reset, later tests in
  // the same process would run with the small size.
  void TearDown() override {
    NNText::WIDTH = 800;
    NNText::HEIGHT = 608;
    corestest::CoresTest::TearDown();
  }
};

// Centre and axes are in image pixels, the angle in radians. The channel selects the kind of area,
// which decides whether its angle is kept.
Area cropArea(int channel, double cx, double cy, double major, double minor, double angle = 0) {
  Area a(channel);
  a.centreX = cx;
  a.centreY = cy;
  a.major = major;
  a.minor = minor;
  a.angle = angle;
  return a;
}

TEST_F(TextCrops, WorkingImageFitsTheBoundsInMultiplesOfTheMask) {
  const Tensor image = corestest::drawn(1000, 500, 3, [](int, int, int) { return 0.25f; });
  const Tensor small = NNText::makeSmall(image);
  // Width is the tighter bound: 800 / 1000 = 0.8 gives 800 x 400, and 400 goes up to 416, the next
  // multiple of 32. Shapes list rows before columns.
  EXPECT_EQ(small.shape(), (std::vector<int32_t>{416, 800, 3}));
  EXPECT_NEAR(small.mean(), 0.25, 1e-5);
  small.release();
  image.release();

  // More than a halving: the smoothing sampler, sides rounded up to 32.
  NNText::WIDTH = 80;
  NNText::HEIGHT = 64;
  const Tensor big = corestest::drawn(400, 300, 3, [](int, int, int) { return -0.5f; });
  const Tensor reduced = NNText::makeSmall(big);
  // 80 / 400 = 0.2 gives 80 x 60, rounded up to 96 x 64, so a side may exceed its bound.
  EXPECT_EQ(reduced.shape(), (std::vector<int32_t>{64, 96, 3}));
  EXPECT_NEAR(reduced.mean(), -0.5, 1e-4);
  reduced.release();
  big.release();

  EXPECT_FALSE(NNText::makeSmall(Tensor()));
}

TEST_F(TextCrops, CropSizesAndScales) {
  const Tensor image = corestest::drawn(200, 100, 3, [](int, int, int) { return 0.f; });
  // The scale is image pixels per crop pixel. Without a passed angle it is minor / 96: 24 / 96 =
  // 0.25 gives 100 / 0.25 = 400 columns. The short block would get only 120 and is widened to 192.
  // A passed angle, even 0.0, takes the scale from sqrt(major * minor) instead.
  const struct {
    const char* name;
    int channel;
    double major, minor;
    std::optional<double> angle;
    int width;
    double extractionScale;
  } cases[] = {
      {"narrow block", 3, 100, 24, {}, 400, 0.25},
      {"large block", 3, 900, 300, {}, 288, 300.0 / 96},
      {"short block", 3, 30, 24, {}, 192, 0.25},
      {"turned", 3, 100, 24, 0.0, 192, std::sqrt(2400.0) / 96},
  };
  for (const auto& c : cases) {
    Area area = cropArea(c.channel, 100, 50, c.major, c.minor);
    const Tensor crop = NNText::extract(image, 96, area, {}, false, c.angle);
    EXPECT_EQ(crop.shape(), (std::vector<int32_t>{96, c.width, 3})) << c.name;
    EXPECT_NEAR(area.extractionScale, c.extractionScale, 1e-12) << c.name;
    crop.release();
  }
  image.release();
}

TEST_F(TextCrops, AnglesAreNormalisedByKind) {
  const Tensor image = corestest::drawn(200, 100, 3, [](int, int, int) { return 0.f; });
  // Adding pi to -1.5 keeps the axis on the same line. A core is turned only when long enough: 100
  // / 40 keeps its angle, 45 / 40 does not. For an edge the position decides.
  const struct {
    const char* name;
    int channel;
    double cx, major, minor, angle, after;
  } cases[] = {
      {"steep block turned up", 3, 100, 100, 24, -1.5, -1.5 + std::numbers::pi},
      {"block keeps its angle", 3, 100, 100, 24, 0.3, 0.3},
      {"squat core unturned", 4, 100, 45, 40, 0.3, 0},
      {"long core keeps its angle", 4, 100, 100, 40, 0.3, 0.3},
      {"edge at the left keeps its angle", 2, 10, 100, 24, 0.3, 0.3},
      {"edge in the middle unturned", 2, 100, 100, 24, 0.3, 0},
      {"whiteboard unturned", 0, 100, 100, 24, 0.3, 0},
      {"big text unturned", 6, 100, 100, 24, 0.3, 0},
  };
  for (const auto& c : cases) {
    Area area = cropArea(c.channel, c.cx, 50, c.major, c.minor, c.angle);
    NNText::extract(image, 96, area).release();
    EXPECT_NEAR(area.angle, c.after, 1e-12) << c.name;
  }
  // Channel 9 is no known kind, and a minor of 0 would give a scale of 0.
  Area bad = cropArea(9, 100, 50, 100, 24);
  EXPECT_THROW(NNText::extract(image, 96, bad), std::invalid_argument);
  Area flat = cropArea(3, 100, 50, 100, 0);
  EXPECT_THROW(NNText::extract(image, 96, flat), std::invalid_argument);
  image.release();
}

TEST_F(TextCrops, TheTextDirectionRunsAlongTheCropRows) {
  // Channel 0 holds the image column, channel 1 the image row.
  const Tensor image = corestest::drawn(200, 100, 3, [](int x, int y, int c) {
    return c == 0 ? static_cast<float>(x) : c == 1 ? static_cast<float>(y) : 0.f;
  });
  Area flat = cropArea(3, 100, 50, 100, 24);
  const Tensor crop = NNText::extract(image, 96, flat);  // scale 4, 400 wide
  // Crop pixel centre (u + 0.5) maps to image x = 100 + (u + 0.5 - 200) / 4, sampled at x - 0.5.
  EXPECT_NEAR(crop.get(48, 240, 0), 100 + 40.5 / 4 - 0.5, 1e-3);
  // Row 48 has its centre half a crop pixel below the middle, giving 49.625.
  EXPECT_NEAR(crop.get(48, 240, 1), 50 + 0.5 / 4 - 0.5, 1e-3);
  crop.release();

  Area steep = cropArea(3, 100, 50, 100, 24, std::numbers::pi / 2);
  // At scale 4, 80 crop columns span 20 image rows and 24 crop rows span 6 image columns; the
  // limits 19 and 5 leave a pixel of slack.
  const Tensor turned = NNText::extract(image, 96, steep);
  // Along the rows the image row grows; down the crop the image column falls.
  EXPECT_GT(turned.get(48, 240, 1), turned.get(48, 160, 1) + 19);
  EXPECT_LT(turned.get(60, 200, 0), turned.get(36, 200, 0) - 5);
  turned.release();
  image.release();
}

TEST_F(TextCrops, AreasAtTheImagesEdgesRepeatTheEdgePixels) {
  // Channels 0 and 1 hold the image column and row, channel 2 a constant:
  // what a crop shows beyond the image is the nearest edge pixel, on both
  // samplers, never a darker border or a value read past the image.
  const Tensor image = corestest::drawn(200, 100, 3, [](int x, int y, int c) {
    return c == 0 ? static_cast<float>(x) : c == 1 ? static_cast<float>(y) : 0.25f;
  });
  const struct {
    const char* name;
    double cx, cy, minor;
  } cases[] = {
      {"top left corner, enlarged", 0, 0, 24},       {"right edge, enlarged", 199, 50, 24},
      {"centre outside the image", -30, -20, 24},     {"bottom right, reduced", 199, 99, 300},
      {"centre outside, reduced", 230, -40, 300},
  };
  for (const auto& c : cases) {
    Area area = cropArea(3, c.cx, c.cy, c.minor * 3, c.minor, 0.2);
    const Tensor crop = NNText::extract(image, 96, area);
    double lowX = 1e9, highX = -1e9, lowY = 1e9, highY = -1e9, lowC = 1e9, highC = -1e9;
    for (int y = 0; y < crop.height(); ++y)
      for (int x = 0; x < crop.width(); ++x) {
        lowX = std::min<double>(lowX, crop.get(y, x, 0));
        highX = std::max<double>(highX, crop.get(y, x, 0));
        lowY = std::min<double>(lowY, crop.get(y, x, 1));
        highY = std::max<double>(highY, crop.get(y, x, 1));
        lowC = std::min<double>(lowC, crop.get(y, x, 2));
        highC = std::max<double>(highC, crop.get(y, x, 2));
      }
    EXPECT_GE(lowX, 0) << c.name;
    EXPECT_LE(highX, 199 + 1e-3) << c.name;
    EXPECT_GE(lowY, 0) << c.name;
    EXPECT_LE(highY, 99 + 1e-3) << c.name;
    // A zero border would pass the column and row checks, since 0 is a valid position; only the
    // constant channel reveals it.
    EXPECT_NEAR(lowC, 0.25, 1e-4) << c.name;
    EXPECT_NEAR(highC, 0.25, 1e-4) << c.name;
    crop.release();
  }
  image.release();
}

}  // namespace
}  // namespace pnd
