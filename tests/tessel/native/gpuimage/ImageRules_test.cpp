// The host rules of the OpenCL image layers: the format table, the plane
// buffers of an upload, the centre crop, the blur radius and the overlay's
// colour space.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tessel/native/gpu/FrameUpload.h"
#include "tessel/native/gpu/ImageFormatTable.h"
#include "tessel/native/gpu/ImageLayerSizes.h"

namespace {

using tessel::Shape;

// Codes outside the table, here 9 and -1, must still answer: one plane, no channels and order
// class -1.
TEST(ImageFormatTable, RowsOfEveryCode) {
  struct Row {
    int32_t code, planes, channels, orderClass;
  };
  const Row rows[] = {{0, 1, 3, 1},   {1, 1, 3, 1},   {2, 2, 1, 2},   {3, 1, 3, 0},   {4, 1, 2, 2},
                      {5, 3, 3, 1},   {6, 2, 1, 2},   {7, 1, 4, 1},   {8, 1, 2, 2},   {100, 1, 1, 1},
                      {101, 1, 4, 1}, {102, 1, 2, 1}, {103, 1, 3, 2}, {9, 1, 0, -1},  {-1, 1, 0, -1}};
  for (const Row& r : rows) {
    const tessel::ImageFormatInfo info = tessel::imageFormatInfo(r.code);
    EXPECT_EQ(info.inputPlanes, r.planes) << r.code;
    EXPECT_EQ(info.outputChannels, r.channels) << r.code;
    EXPECT_EQ(info.orderClass, r.orderClass) << r.code;
  }
}

// Many rows differ from a neighbour in one condition, so a failure points to the rule: 640 against
// 641 wide for output 2, or interleaved against planar for 3 to 3. With bytes false even the
// output code 77 is offered, and a frame of width 0 is refused.
TEST(ImageFormatTable, DeviceOffersWhatItComputes) {
  struct Case {
    int32_t in, width, height, out;
    bool bytes, planar, offered;
  };
  const Case cases[] = {
      {3, 640, 480, 3, true, false, true},    {3, 640, 480, 3, true, true, false},  // channels-first stays
      {2, 640, 480, 103, true, false, true},  {2, 640, 480, 2, true, false, true},
      {3, 640, 480, 2, true, false, true},    {3, 641, 480, 2, true, false, false},  // odd chroma output
      {103, 640, 480, 4, true, false, true},  {3, 640, 480, 4, true, false, false},
      {103, 640, 480, 103, true, false, false}, {103, 641, 480, 8, true, false, false},
      {2, 640, 480, 102, true, false, false}, {4, 640, 480, 102, true, false, true},
      {0, 640, 480, 3, true, false, false},   {3, 640, 480, 0, true, false, false},
      {3, 640, 480, 99, true, false, false},  {5, 640, 480, 77, false, false, true},  // Float32: any code
      {3, 0, 480, 3, true, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tessel::deviceTransformOffered(c.in, c.width, c.height, c.out, c.bytes, c.planar), c.offered)
        << c.in << " -> " << c.out << " " << c.width << "x" << c.height;
  EXPECT_TRUE(tessel::packedFramePassesThrough(3, 3));
  EXPECT_TRUE(tessel::packedFramePassesThrough(1, 1));
  // Other outputs of order class 1 have other layouts than a BGR frame.
  for (int32_t out : {5, 7, 100, 101, 102}) EXPECT_FALSE(tessel::packedFramePassesThrough(1, out)) << out;
  // Codes 3 and 1 differ in order class, 0 against 1 in the table test above, so the bytes cannot
  // be passed on as they are.
  EXPECT_FALSE(tessel::packedFramePassesThrough(3, 1));
}

// A tight stride gives the shape [rows, width, channels], a padded one [rows, stride]. The last
// padded row counts only up to its pixels, hence 719 * 4000 + 3840 and not 720 * 4000. For a
// negative stride the size uses its magnitude, and firstByte leads from row 0 back to the lowest
// address, -479 * 1920. In format 5 the padded chroma rows are half the stride, 704 / 2 = 352.
TEST(FrameUpload, PlaneBuffersAndBytes) {
  struct Case {
    int32_t format, width, height, stride;
    Shape s0, s1, s2;
    int64_t b0, b1, b2, first;
  };
  const Case cases[] = {
      {3, 1280, 720, 4000, {720, 4000}, {}, {}, 719 * 4000 + 3840, 0, 0, 0},
      {3, 1280, 720, 3840, {720, 1280, 3}, {}, {}, 720 * 3840, 0, 0, 0},
      {3, 640, 480, -1920, {480, 640, 3}, {}, {}, 480 * 1920, 0, 0, -479 * 1920},
      {7, 64, 2, 256, {2, 64, 4}, {}, {}, 512, 0, 0, 0},
      {4, 64, 2, 128, {2, 64, 2}, {}, {}, 256, 0, 0, 0},
      {2, 640, 480, 640, {480, 640, 1}, {240, 320, 2}, {}, 640 * 480, 153600, 0, 0},
      {6, 640, 480, 700, {480, 700}, {240, 700}, {}, 479 * 700 + 640, 640 + 700 * 239, 0, 0},
      {5, 640, 480, 640, {480, 640, 1}, {240, 320, 1}, {240, 320}, 640 * 480, 76800, 76800, 0},
      {5, 640, 480, 704, {480, 704}, {240, 352}, {240, 352}, 479 * 704 + 640, 320 + 352 * 239, 320 + 352 * 239, 0},
  };
  for (const Case& c : cases) {
    const tessel::PlaneLayout l = tessel::planeLayout(c.format, c.width, c.height, c.stride);
    EXPECT_EQ(l.shapes[0], c.s0) << c.format << " " << c.stride;
    EXPECT_EQ(l.shapes[1], c.s1) << c.format;
    EXPECT_EQ(l.shapes[2], c.s2) << c.format;
    EXPECT_EQ(l.bytes[0], c.b0) << c.format;
    EXPECT_EQ(l.bytes[1], c.b1) << c.format;
    EXPECT_EQ(l.bytes[2], c.b2) << c.format;
    EXPECT_EQ(l.firstByte, c.first) << c.format;
    // Every write fits its buffer.
    for (int k = 0; k < 3; ++k) {
      // An empty shape means no buffer, so its size is 0 and not the empty product 1; an unused
      // plane must then have 0 bytes.
      int64_t size = l.shapes[k].empty() ? 0 : 1;
      for (int64_t d : l.shapes[k]) size *= d;
      EXPECT_LE(l.bytes[k], size) << c.format << " plane " << k;
    }
  }
}

// The magnitude of the stride must cover a row: 1919 misses 640 * 3 by one, while -3 is enough for
// a single pixel. Formats 2 and 5 are refused here for an odd width and an odd height
// respectively; format 4 needs an even width but takes 3 rows.
TEST(FrameUpload, FramesTakenWhole) {
  struct Case {
    int32_t format, width, height, stride;
    bool ok;
  };
  const Case cases[] = {{3, 640, 480, 1920, true},  {3, 640, 480, -1920, true}, {3, 640, 480, 1919, false},
                        {3, 0, 480, 1920, false},   {3, 640, 0, 1920, false},   {7, 10, 10, 39, false},
                        {2, 640, 480, 640, true},   {2, 639, 480, 640, false},  {5, 640, 479, 640, false},
                        {4, 63, 2, 128, false},     {4, 64, 3, 128, true},      {1, 1, 1, -3, true}};
  for (const Case& c : cases)
    EXPECT_EQ(tessel::frameAcceptable(c.format, c.width, c.height, c.stride), c.ok)
        << c.format << " " << c.width << "x" << c.height << " " << c.stride;
}

// Cropping 1280 x 720 to a square leaves 720 columns and skips (1280 - 720) / 2 = 280, which is
// 840 for a first value of 3 and 280 for 1. In a bottom-up frame row 0 lies at 959 * 1920, and
// skipping 160 rows moves the start down in memory, so they are subtracted. Mode 0 keeps the whole
// frame.
TEST(FrameUpload, CentreCrop) {
  struct Case {
    int32_t b, width, height, stride, outW, outH, mode;
    int32_t usedW, usedH;
    int64_t start;
  };
  const Case cases[] = {
      {3, 1280, 720, 3840, 640, 640, 1, 720, 720, 840},
      {3, 640, 960, -1920, 640, 640, 1, 640, 640, 959 * 1920 - 160 * 1920},
      {3, 640, 960, 1920, 640, 640, 1, 640, 640, 160 * 1920},
      {3, 1280, 720, -3840, 640, 640, 1, 720, 720, 719 * 3840 + 840},
      {3, 1280, 720, 3840, 640, 640, 0, 1280, 720, 0},
      {3, 640, 480, 1920, 320, 240, 1, 640, 480, 0},  // same aspect: nothing cropped
      {1, 1280, 720, 1280, 640, 640, 1, 720, 720, 280},
  };
  for (const Case& c : cases) {
    const tessel::UsedRegion r = tessel::usedRegion(c.b, c.width, c.height, c.stride, c.outW, c.outH, c.mode);
    EXPECT_EQ(r.width, c.usedW) << c.width << "x" << c.height << " " << c.stride;
    EXPECT_EQ(r.height, c.usedH) << c.width << "x" << c.height << " " << c.stride;
    EXPECT_EQ(r.start, c.start) << c.width << "x" << c.height << " " << c.stride;
  }
}

// The expected radii fit the square of strength / 100 times half the shorter side, rounded down
// and kept to at least 1: for 20 and 720 that is 0.04 * 360 = 14.4, so 14. Strengths above 100
// stop at 360, -50 equals 50 through the square, and swapping width and height changes nothing.
TEST(ImageLayerSizes, BlurRadiusForStrength) {
  struct Case {
    double strength;
    int32_t width, height, radius;
  };
  const Case cases[] = {{20, 1280, 720, 14}, {50, 1280, 720, 90},  {100, 1280, 720, 360}, {0, 1280, 720, 1},
                        {250, 1280, 720, 360}, {-50, 1280, 720, 90}, {20, 10, 10, 1},      {20, 720, 1280, 14}};
  for (const Case& c : cases)
    EXPECT_EQ(tessel::blurRadiusForStrength(c.strength, c.width, c.height), c.radius) << c.strength;
  // A NaN strength must give the full radius, not the smallest one.
  EXPECT_EQ(tessel::blurRadiusForStrength(std::numeric_limits<double>::quiet_NaN(), 1280, 720), 360);
}

TEST(ImageLayerSizes, ChannelsColourSpacesAndRows) {
  EXPECT_EQ(tessel::blurChannelsFor(100), 1);
  EXPECT_EQ(tessel::blurChannelsFor(102), 2);
  EXPECT_EQ(tessel::blurChannelsFor(3), 3);
  // Code 7 has four channels in the format table, but only three are blurred.
  EXPECT_EQ(tessel::blurChannelsFor(7), 3);
  for (int32_t f : {2, 6}) EXPECT_EQ(tessel::overlayColourSpace(f), 2);
  EXPECT_EQ(tessel::overlayColourSpace(4), 3);
  for (int32_t f : {0, 1, 3, 5, 7, 8, 103}) EXPECT_EQ(tessel::overlayColourSpace(f), 4) << f;
  // For format 2 the count includes the chroma rows, which add half the image's height: 480 + 240
  // = 720. The division rounds down, so 721 also gives 480. Format 4 has no separate chroma rows
  // and keeps its count.
  EXPECT_EQ(tessel::overlayImageRows(2, 720), 480);
  EXPECT_EQ(tessel::overlayImageRows(2, 721), 480);
  EXPECT_EQ(tessel::overlayImageRows(4, 720), 720);
}

}  // namespace
