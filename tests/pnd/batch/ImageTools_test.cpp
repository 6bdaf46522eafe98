// Bringing an image to an exact size (halvings, then one scale) and the two
// crops with their shared edge rounding, clipping and refusal of
// rectangles that are empty or not numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Matrix.h"
#include "pnd/ImageTools.h"
#include "support/TraceCapture.h"
#include "tessel/host/DataType.h"
#include "tessel/host/TensorTestSupport.h"

using pnd::ImageTools;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

// Every pixel differs: red from x, green from y, blue from both.
nme::BitmapDataRef pattern(int w, int h) {
  auto b = nme::BitmapData::create(w, h, false, 0xFF000000);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->setPixel32(x, y, 0xFF000000u | uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 |
                              uint32_t((x * 3 + y * 11) & 0xFF));
  return b;
}

// One step of the resizing: the source drawn once, smoothed, through a
// scale into a new opaque w x h bitmap.  A halving (w, h = half the size,
// rounded down) scales by exactly 0.5; any other step by the size ratio.
struct Step {
  int w, h;
  bool halving;
};
nme::BitmapDataRef oneDraw(const nme::BitmapData& src, const Step& s) {
  auto out = nme::BitmapData::create(s.w, s.h, false, 0xFF000000);
  const nme::Matrix m(s.halving ? 0.5 : double(s.w) / src.width(), 0, 0, s.halving ? 0.5 : double(s.h) / src.height(), 0, 0);
  out->draw(src, &m, nullptr, nullptr, nullptr, true);
  return out;
}

int channel(uint32_t argb, int shift) { return int((argb >> shift) & 0xFF); }

}  // namespace

TEST(ImageToolsRightSize, SameSizeAnswersTheSameObject) {
  const auto b = pattern(640, 480);
  EXPECT_EQ(ImageTools::rightSize(b, 640, 480), b);
  EXPECT_FALSE(b->isDisposed());
}

// Which steps a size takes shows in the pixels: each case's result equals
// the named chain of single smoothed draws, and the size is exact.
TEST(ImageToolsRightSize, HalvesWhileTwiceAsLargeThenScalesOnce) {
  struct Case {
    const char* what;
    int w, h, tw, th;
    std::vector<Step> steps;
  } cases[] = {
      {"1281 x 961 halves once to the size, no further scale", 1281, 961, 640, 480, {{640, 480, true}}},
      {"1279 x 2000: the width is below twice 640, one scale", 1279, 2000, 640, 480, {{640, 480, false}}},
      {"100 x 100 to 200 x 150 enlarges in one draw", 100, 100, 200, 150, {{200, 150, false}}},
      {"4000 x 3000 halves twice, then scales by 0.64", 4000, 3000, 640, 480,
       {{2000, 1500, true}, {1000, 750, true}, {640, 480, false}}},
  };
  for (const Case& c : cases) {
    const auto src = pattern(c.w, c.h);
    nme::BitmapDataRef expected = src;
    for (const Step& step : c.steps) expected = oneDraw(*expected, step);
    const auto got = ImageTools::rightSize(src, c.tw, c.th);
    ASSERT_NE(got, src) << c.what;
    EXPECT_EQ(got->width(), c.tw) << c.what;
    EXPECT_EQ(got->height(), c.th) << c.what;
    EXPECT_FALSE(got->transparent()) << c.what;
    EXPECT_TRUE(got->getPixels() == expected->getPixels()) << c.what;
    EXPECT_FALSE(src->isDisposed()) << c.what << ": the caller's bitmap is never disposed";
  }
}

// A halving averages each 2 x 2 block: the strong reduction does not alias.
TEST(ImageToolsRightSize, HalvingAveragesBlocks) {
  const auto src = pattern(1281, 961);
  const auto got = ImageTools::rightSize(src, 640, 480);
  int worst = 0;
  for (int y = 0; y < 480; y += 37)
    for (int x = 0; x < 640; x += 29)
      for (int shift : {0, 8, 16}) {
        const int sum = channel(src->getPixel32(2 * x, 2 * y), shift) + channel(src->getPixel32(2 * x + 1, 2 * y), shift) +
                        channel(src->getPixel32(2 * x, 2 * y + 1), shift) +
                        channel(src->getPixel32(2 * x + 1, 2 * y + 1), shift);
        worst = std::max(worst, std::abs(channel(got->getPixel32(x, y), shift) - sum / 4));
      }
  EXPECT_LE(worst, 1);
}

// The new bitmaps' fill never shows: a white image stays white to its
// edges, enlarged or reduced.
TEST(ImageToolsRightSize, FillNeverShowsAtTheEdges) {
  for (auto [w, h, tw, th] : {std::array<int, 4>{100, 100, 200, 150}, {1279, 2000, 640, 480}, {4000, 3000, 640, 480}}) {
    const auto white = nme::BitmapData::create(w, h, false, 0xFFFFFFFF);
    const auto got = ImageTools::rightSize(white, tw, th);
    int darkest = 255;
    for (uint32_t p : got->getPixels()) darkest = std::min({darkest, channel(p, 0), channel(p, 8), channel(p, 16)});
    EXPECT_GE(darkest, 254) << w << "x" << h << " to " << tw << "x" << th;
  }
}

TEST(ImageToolsRightSize, SizesBelowOneFail) {
  const auto b = pattern(20, 10);
  for (auto [w, h] : {std::pair{0, 480}, {640, 0}, {-1, -1}}) {
    try {
      ImageTools::rightSize(b, w, h);
      ADD_FAILURE() << w << "x" << h << " did not fail";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "ImageTools.rightSize - width and height must be at least 1, not " +
                                           std::to_string(w) + "x" + std::to_string(h));
    }
  }
}

TEST(ImageToolsBitmapRect, CoversTheRoundedAreaClippedToTheImage) {
  const auto src = pattern(800, 600);
  struct Case {
    const char* what;
    nme::Rectangle rect;
    int x0, y0, w, h;
  } cases[] = {
      {"far edges rounded up: columns 10-30, rows 5-14", nme::Rectangle(10.4, 5, 20.005, 10), 10, 5, 21, 10},
      {"whole far edges stay", nme::Rectangle(10, 5, 20, 10), 10, 5, 20, 10},
      {"clipped at the right and bottom", nme::Rectangle(790, 590, 50, 50), 790, 590, 10, 10},
      {"clipped at the left and top", nme::Rectangle(-5, -3, 10, 10), 0, 0, 5, 7},
      {"huge but finite: the whole image", nme::Rectangle(-1e9, -1e9, 2e9, 2e9), 0, 0, 800, 600},
      {"edges beyond the integer range clip the same way", nme::Rectangle(-1e12, 100, 2e12, 1e300), 0, 100, 800,
       500},
  };
  for (const Case& c : cases) {
    const auto crop = ImageTools::getBitmapRect(*src, c.rect);
    ASSERT_TRUE(crop) << c.what;
    EXPECT_EQ(crop->width(), c.w) << c.what;
    EXPECT_EQ(crop->height(), c.h) << c.what;
    EXPECT_TRUE(crop->getPixels() == src->getPixels(nme::Rectangle(c.x0, c.y0, c.w, c.h))) << c.what;
  }
}

// Nothing left after clipping, or a rectangle that is not a finite number
// (a damaged label file): none, with the trace.
TEST(ImageToolsBitmapRect, EmptyOrUnusableRectanglesAnswerNone) {
  const auto src = pattern(100, 80);
  const nme::Rectangle rects[] = {
      nme::Rectangle(-5, 10, 3, 10),    // right -2
      nme::Rectangle(100, 10, 10, 10),  // from the right edge on
      nme::Rectangle(10, 10, 10, -10),  // bottom above top
      nme::Rectangle(notANumber, 10, 10, 10),  nme::Rectangle(10, 10, infinite, 10),
      nme::Rectangle(10, 1e300, 10, 10),
  };
  for (const nme::Rectangle& r : rects) {
    testsupport::TraceCapture traces;
    EXPECT_EQ(ImageTools::getBitmapRect(*src, r), nullptr) << r.toString();
    EXPECT_EQ(traces.messages(), std::vector<std::string>{"Empty bitmap rect"}) << r.toString();
  }
}

using ImageToolsTensorRect = tensortest::LibraryTest;

// Both margins are the rectangle's width times the pad, for rows too; every
// channel is kept, and a two-axis tensor is cut the same way.
TEST_F(ImageToolsTensorRect, PadsByTheWidthAndKeepsEveryChannel) {
  struct Case {
    const char* what;
    int channels;  // 0: a [h, w] tensor
    nme::Rectangle rect;
    double padX, padY;
    int x0, y0, w, h;
  } cases[] = {
      {"margins of 5 both ways: columns 95-154, rows 95-124", 3, nme::Rectangle(100, 100, 50, 20), 0.1, 0.1, 95, 95, 60, 30},
      {"no pads", 3, nme::Rectangle(10.5, 20, 5, 5), 0, 0, 10, 20, 6, 5},
      {"clipped at the edges", 3, nme::Rectangle(780, 590, 40, 20), 0.25, 0, 770, 590, 30, 10},
      {"two axes", 0, nme::Rectangle(100, 100, 50, 20), 0.1, 0.1, 95, 95, 60, 30},
      {"margins beyond the integer range clip to the tensor", 3, nme::Rectangle(10, 5, 1e12, 10), 0, 0.5, 10, 0, 790,
       600},
      // right + 0.99 + margin is 1.9999999999999998 in that order, 2 with the
      // margin added first: the far edge is column and row 1.
      {"the far edge rounded up before the margin", 3, nme::Rectangle(0.21, 0.21, 0.64, 0.64), 0.25, 0.25, 0, 0, 1,
       1},
  };
  const int H = 600, W = 800;
  for (const Case& c : cases) {
    const int ch = std::max(c.channels, 1);
    std::vector<float> v(size_t(H) * W * ch);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(i % 65521);
    const std::vector<int32_t> shape = c.channels ? std::vector<int32_t>{H, W, ch} : std::vector<int32_t>{H, W};
    const tessel::Tensor t = tensortest::f32(v, shape);
    const tessel::Tensor crop = ImageTools::getTensorRect(t, c.rect, c.padX, c.padY);
    ASSERT_TRUE(crop) << c.what;
    const std::vector<int32_t> want =
        c.channels ? std::vector<int32_t>{c.h, c.w, ch} : std::vector<int32_t>{c.h, c.w};
    EXPECT_EQ(crop.shape(), want) << c.what;
    EXPECT_EQ(crop.type(), tessel::DataType::Float32) << c.what;
    const std::vector<double> got = tensortest::values(crop);
    bool same = got.size() == size_t(c.w) * c.h * ch;
    for (int y = 0; same && y < c.h; ++y)
      for (int x = 0; same && x < c.w; ++x)
        for (int k = 0; k < ch; ++k)
          same = same && got[(size_t(y) * c.w + x) * ch + k] == v[(size_t(c.y0 + y) * W + (c.x0 + x)) * ch + k];
    EXPECT_TRUE(same) << c.what;
    crop.release();
    t.release();
  }
}

TEST_F(ImageToolsTensorRect, EmptyOrUnusableRectanglesAnswerNone) {
  const tessel::Tensor t = tessel::Tensor::zeros(tessel::DataType::UInt8, tessel::intList({60, 80, 3}));
  struct Case {
    nme::Rectangle rect;
    double padX, padY;
  } cases[] = {
      {nme::Rectangle(-10, 5, 3, 10), 0, 0},     // right -7
      {nme::Rectangle(90, 5, 10, 10), 0, 0},     // beyond the right edge
      {nme::Rectangle(10, 5, 10, 10), notANumber, 0},   // a NaN pad
      {nme::Rectangle(10, -infinite, 10, 10), 0, 0},  // not finite
  };
  for (const Case& c : cases) {
    testsupport::TraceCapture traces;
    EXPECT_FALSE(ImageTools::getTensorRect(t, c.rect, c.padX, c.padY)) << c.rect.toString();
    EXPECT_EQ(traces.messages(), std::vector<std::string>{"Empty tensor rect"}) << c.rect.toString();
  }
  t.release();
}
