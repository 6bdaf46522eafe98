/*
 * Checks bitmaps by writing pixels in one form and reading them back in another: ARGB integers,
 * byte layouts with an offset and stride, and floats with optional scaling, mean and spread.
 * Expected values are worked out by hand, so they fix the channel order, the rounding and the
 * order of the arithmetic. Bad formats, sizes, buffers and regions must throw, while copyPixels
 * clips instead. Each test builds its own bitmaps, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/nme/BitmapData.h"

namespace nme {
namespace {

// A view of the vector's own storage, not a copy, so it serves for reading and writing but dies if
// the vector is resized. Offsets and strides count bytes, for floats too.
std::span<std::byte> bytesOf(std::vector<uint8_t>& v) { return std::as_writable_bytes(std::span(v)); }
std::span<std::byte> bytesOf(std::vector<float>& v) { return std::as_writable_bytes(std::span(v)); }

// Formats 10 and 11 count as four channels as well. 12 and -1 lie just outside the accepted range.
TEST(PixelFormat, ChannelCount) {
  struct Case { int f, n; } cases[] = {{pfRGB, 3}, {pfBGRA, 4}, {pfBGRPremA, 4}, {pfAlpha, 1}, {pfLuma, 1},
                                       {pfLumaAlpha, 2}, {pfRGBPremA, 4}, {pfUInt16, 1}, {pfUInt32, 1},
                                       {pfRGBA, 4}, {10, 4}, {11, 4}};
  for (auto c : cases) EXPECT_EQ(channelCount(c.f), c.n) << c.f;
  try {
    channelCount(12);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unknown pixel format 12");
  }
  EXPECT_THROW(channelCount(-1), std::invalid_argument);
}

TEST(BitmapData, ConstructionFillsAndKeepsFormat) {
  BitmapData plain(3, 2);
  EXPECT_TRUE(plain.transparent());
  EXPECT_EQ(plain.format(), pfBGRA);
  EXPECT_EQ(plain.getPixel32(2, 1), 0xFFFFFFFFu);  // default fill

  BitmapData opaque(2, 2, false, 0x00123456);
  EXPECT_EQ(opaque.getPixel32(0, 0), 0xFF123456u);  // fill alpha ignored
  opaque.setPixel32(1, 1, 0x10ABCDEF);
  EXPECT_EQ(opaque.getPixel32(1, 1), 0xFFABCDEFu);

  // The format outweighs the flag: RGB has no alpha channel, so the bitmap is opaque although
  // transparency was asked for.
  BitmapData rgb(2, 2, true, 0, pfRGB);
  EXPECT_FALSE(rgb.transparent());
  EXPECT_EQ(rgb.getPixel32(0, 0), 0xFF000000u);

  auto grey = BitmapData::createGrey(4, 4);
  EXPECT_EQ(grey->format(), pfLuma);
  EXPECT_FALSE(grey->transparent());

  for (auto [w, h] : {std::pair{0, 1}, {1, -1}, {1 << 21, 1}})
    EXPECT_THROW(BitmapData(w, h), std::invalid_argument);
  EXPECT_THROW(BitmapData(1, 1, true, 0, pfUInt16), std::invalid_argument);
}

TEST(BitmapData, DisposedBitmapRefusesPixelUse) {
  BitmapData b(4, 4);
  b.dispose();
  EXPECT_TRUE(b.isDisposed());
  // The size stays readable after disposal; only pixel access is refused, also when the bitmap is
  // merely the source of a draw or copy.
  EXPECT_EQ(b.width(), 4);
  std::vector<uint8_t> buf(64);
  EXPECT_THROW(b.getPixel32(0, 0), std::logic_error);
  EXPECT_THROW(b.getData(bytesOf(buf), pfBGRA), std::logic_error);
  EXPECT_THROW(b.encode("png"), std::logic_error);
  BitmapData target(4, 4);
  EXPECT_THROW(target.draw(b), std::logic_error);
  EXPECT_THROW(target.copyPixels(b, b.rect(), Point()), std::logic_error);
}

TEST(BitmapData, PixelValuesAreArgbRowMajor) {
  BitmapData b(3, 2, true, 0);
  std::vector<uint32_t> v = {0x01020304, 0x05060708, 0x090A0B0C, 0x80FF0000, 0x4000FF00, 0x000000FF};
  b.setPixels(v);
  EXPECT_EQ(b.getPixels(), v);
  // Row 1 starts at index 3, so (1, 1) is index 4.
  EXPECT_EQ(b.getPixels(Rectangle(1, 1, 2, 1)), (std::vector<uint32_t>{0x4000FF00, 0x000000FF}));
  // Columns 2 and 3 are asked for but the width is 3. Reading a region throws here and does not
  // clip.
  EXPECT_THROW(b.getPixels(Rectangle(2, 0, 2, 1)), std::out_of_range);
  // Byte shift 0 is blue.
  std::vector<uint8_t> rgba(3 * 2 * 4);
  b.getData(bytesOf(rgba), pfRGBA);
  EXPECT_EQ((std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4)), (std::vector<uint8_t>{2, 3, 4, 1}));
}

TEST(BitmapData, ByteFormatsRoundTrip) {
  BitmapData b(2, 1, true, 0);
  b.setPixels(std::vector<uint32_t>{0x80402010, 0xFF0000FF});
  // The premultiplied row scales colour by alpha: 0x40 * 0x80 / 255 is about 32, or 0x20. The
  // opaque second pixel keeps its colour.
  struct Case { int format; std::vector<uint8_t> bytes; } cases[] = {
      {pfRGB, {0x40, 0x20, 0x10, 0, 0, 0xFF}},
      {pfBGRA, {0x10, 0x20, 0x40, 0x80, 0xFF, 0, 0, 0xFF}},
      {pfRGBA, {0x40, 0x20, 0x10, 0x80, 0, 0, 0xFF, 0xFF}},
      {pfAlpha, {0x80, 0xFF}},
      {pfLumaAlpha, {lumaOf(0x402010), 0x80, lumaOf(0xFF), 0xFF}},
      {pfRGBPremA, {0x20, 0x10, 0x08, 0x80, 0, 0, 0xFF, 0xFF}},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> out(c.bytes.size());
    b.getData(bytesOf(out), c.format);
    EXPECT_EQ(out, c.bytes) << c.format;
  }
  // Writing RGB makes pixels opaque; writing alpha keeps the colour.
  BitmapData w(2, 1, true, 0x00000000);
  std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6};
  w.setData(bytesOf(rgb), pfRGB);
  EXPECT_EQ(w.getPixels(), (std::vector<uint32_t>{0xFF010203, 0xFF040506}));
  std::vector<uint8_t> alpha = {0x11, 0x22};
  w.setData(bytesOf(alpha), pfAlpha);
  EXPECT_EQ(w.getPixels(), (std::vector<uint32_t>{0x11010203, 0x22040506}));
}

TEST(BitmapData, AlphaPlaneIsPackedAndOpaqueReadsFull) {
  BitmapData mask(3, 2, true, 0, pfAlpha);
  mask.setPixel32(1, 0, 0x7F000000);
  mask.setPixel32(2, 1, 0xFF000000);
  // Filled with 9 so that the zeros expected below must have been written by the call.
  std::vector<uint8_t> out(6, 9);
  mask.getData(bytesOf(out), pfAlpha, 0, 0, 1);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0x7F, 0, 0, 0, 0xFF}));

  BitmapData opaque(3, 2, false, 0x00FFFFFF);
  std::fill(out.begin(), out.end(), 0);
  opaque.getData(bytesOf(out), pfAlpha);
  EXPECT_EQ(out, std::vector<uint8_t>(6, 255));
  auto grey = BitmapData::createGrey(3, 2);
  grey->getData(bytesOf(out), pfAlpha);
  EXPECT_EQ(out, std::vector<uint8_t>(6, 255));
}

TEST(BitmapData, StrideOffsetAndBounds) {
  BitmapData b(2, 2, false, 0);
  b.setPixels(std::vector<uint32_t>{0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C});
  // Three bytes of offset, a full stride of 8, then only the 6 bytes the last row needs. The 0xEE
  // filler shows that the offset and the two bytes between rows are left untouched.
  std::vector<uint8_t> buf(3 + 8 + 6, 0xEE);
  b.getData(bytesOf(buf), pfRGB, 3, 8);
  EXPECT_EQ(buf, (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12}));
  // Four RGB pixels need 12 bytes, so this is one short.
  std::vector<uint8_t> small(11);
  EXPECT_THROW(b.getData(bytesOf(small), pfRGB), std::out_of_range);
  EXPECT_THROW(b.getData(bytesOf(buf), pfRGB, 0, 4), std::invalid_argument);  // stride < row
  EXPECT_THROW(b.getData(bytesOf(buf), pfUInt16), std::invalid_argument);
  EXPECT_THROW(b.getData(bytesOf(buf), 12), std::invalid_argument);
}

// The float flags on a bitmap holding the bytes 0 and 255 (red and blue).
TEST(BitmapData, FloatExportFlags) {
  BitmapData b(2, 1, false, 0);
  b.setPixels(std::vector<uint32_t>{0xFF00FF80, 0xFFFF0000});  // rgb (0,255,128), (255,0,0)
  // The mean is taken off before scaling: with both flags a byte of 0 gives (0 - 128) / 255. The
  // swizzle turns each RGB triple into BGR.
  struct Case { int flags; std::vector<float> expect; } cases[] = {
      {0, {0, 255, 128, 255, 0, 0}},
      {TRANS_UNIT_SCALE, {0, 1, float(128 / 255.0), 1, 0, 0}},
      {TRANS_128_MEAN, {-128, 127, 0, 127, -128, -128}},
      {TRANS_128_MEAN | TRANS_UNIT_SCALE,
       {float(-128 / 255.0), float(127 / 255.0), 0, float(127 / 255.0), float(-128 / 255.0), float(-128 / 255.0)}},
      {TRANS_SWIZZLE_RGB, {128, 255, 0, 0, 0, 255}},
      {TRANS_128_MEAN | TRANS_ZERO_MEAN, {-128, 127, 0, 127, -128, -128}},  // 128 wins
  };
  for (auto& c : cases) {
    std::vector<float> out(6);
    b.getFloats32(bytesOf(out), 0, 0, pfRGB, c.flags);
    EXPECT_EQ(out, c.expect) << c.flags;
  }
  // Mean of the bytes, then spread.
  double mean = (255 + 128 + 255) / 6.0;
  double var = 0;
  for (double v : {0.0, 255.0, 128.0, 255.0, 0.0, 0.0}) var += (v - mean) * (v - mean);
  double sigma = std::sqrt(var / 6);
  std::vector<float> out(6);
  b.getFloats32(bytesOf(out), 0, 0, pfRGB, TRANS_STD);
  EXPECT_FLOAT_EQ(out[1], float((255 - mean) / sigma));
  EXPECT_FLOAT_EQ(out[0], float((0 - mean) / sigma));
  b.getFloats32(bytesOf(out), 0, 0, pfRGB, TRANS_ZERO_MEAN | TRANS_UNIT_SCALE);
  EXPECT_FLOAT_EQ(out[0], float((0 - mean) * (1 / 255.0)));
  // Without ZERO_MEAN the spread is taken about 0; a flat image has spread 0 about its mean.
  BitmapData flat(2, 1, false, 0xFF070707);
  // Every byte is 7, so the spread about 0 is 7 and each result is 7 / 7 = 1. With the mean
  // removed both difference and spread are 0, and the result must be 0, not the NaN of 0 / 0.
  flat.getFloats32(bytesOf(out), 0, 0, pfRGB, TRANS_STD_SCALE);
  EXPECT_EQ(out, std::vector<float>(6, 1.0f));
  flat.getFloats32(bytesOf(out), 0, 0, pfRGB, TRANS_STD);
  EXPECT_EQ(out, std::vector<float>(6, 0.0f));
  // Swizzle acts only on pfRGB.
  std::vector<float> rgba(8);
  b.getFloats32(bytesOf(rgba), 0, 0, pfRGBA, TRANS_SWIZZLE_RGB);
  EXPECT_EQ(rgba[0], 0);
  EXPECT_EQ(rgba[3], 255);
}

TEST(BitmapData, FloatExportRectAndStride) {
  BitmapData b(3, 3, false, 0);
  // Multiplying by 0x010101 puts the same number in all three channels, so the luma of a pixel is
  // its index y * 3 + x.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) b.setPixel32(x, y, 0xFF000000u | uint32_t(y * 3 + x) * 0x010101u);
  std::vector<float> out(2 + 3 + 2, -1);  // two rows of 2, stride 3 floats, offset 1 float
  Rectangle r(1, 1, 2, 2);
  // Offset 4 and stride 12 are bytes, one float and three floats. The region's rows hold 4, 5 and
  // 7, 8, and each -1 left over marks a float that must not be written.
  b.getFloats32(bytesOf(out), 4, 12, pfLuma, 0, 0, &r);
  EXPECT_EQ(out, (std::vector<float>{-1, 4, 5, -1, 7, 8, -1}));
  Rectangle outside(2, 2, 2, 2);
  EXPECT_THROW(b.getFloats32(bytesOf(out), 0, 0, pfLuma, 0, 0, &outside), std::out_of_range);
}

TEST(BitmapData, FloatImportTruncatesAndClamps) {
  auto grey = BitmapData::createGrey(8, 1);
  // Scaled by 255 and cut, not rounded: 0.5 gives 127.5 and so 127, 0.999 gives 254. 2.0 is
  // clamped to 255, -0.1 to 0, and NaN becomes 0.
  std::vector<float> in = {0.5f, 1.0f, 2.0f, -0.1f, 0.999f, NAN, 0.0f, 0.25f};
  grey->setFloats32(bytesOf(in), 0, 0, pfLuma, TRANS_UNIT_SCALE);
  std::vector<uint8_t> out(8);
  grey->getData(bytesOf(out), pfLuma);
  EXPECT_EQ(out, (std::vector<uint8_t>{127, 255, 255, 0, 254, 0, 0, 63}));

  // Import undoes the export in reverse, scaling first and then adding 128: -0.5 * 255 + 128 is
  // 0.5, cut to 0. Likewise -28.7 + 128 gives 99.
  struct Case { int flags; float f; uint8_t expect; } cases[] = {
      {TRANS_128_MEAN | TRANS_UNIT_SCALE, 0.0f, 128}, {TRANS_128_MEAN | TRANS_UNIT_SCALE, -0.5f, 0},
      {TRANS_128_MEAN, -28.7f, 99}, {0, 254.99f, 254}, {0, 255.0f, 255},
      {TRANS_ZERO_MEAN | TRANS_STD_SCALE | TRANS_SWIZZLE_RGB, 17.9f, 17},  // no effect here
  };
  for (auto c : cases) {
    std::vector<float> one(1, c.f);
    BitmapData g(1, 1, false, 0, pfLuma);
    g.setFloats32(bytesOf(one), 0, 0, pfLuma, c.flags);
    std::vector<uint8_t> b(1);
    g.getData(bytesOf(b), pfLuma);
    EXPECT_EQ(b[0], c.expect) << c.flags << " " << c.f;
  }
  // Swizzle does not reorder on import.
  BitmapData rgb(1, 1, false, 0);
  std::vector<float> px = {1, 0, 0};
  rgb.setFloats32(bytesOf(px), 0, 0, pfRGB, TRANS_UNIT_SCALE | TRANS_SWIZZLE_RGB);
  EXPECT_EQ(rgb.getPixel32(0, 0), 0xFFFF0000u);
}

TEST(BitmapData, CopyPixelsClips) {
  BitmapData src(4, 4, true, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.setPixel32(x, y, 0x80000000u | uint32_t(y * 16 + x));
  BitmapData dst(3, 3, true, 0);
  // Source rectangle partly outside the source, destination partly outside.
  dst.copyPixels(src, Rectangle(-1, 2, 3, 3), Point(1, 0));
  std::vector<uint32_t> expect = {0, 0, 0x80000000u | 0x20, 0, 0, 0x80000000u | 0x30, 0, 0, 0};
  EXPECT_EQ(dst.getPixels(), expect);
  // Into an opaque bitmap alpha becomes 255; a self-copy that overlaps.
  BitmapData o(3, 1, false, 0);
  o.copyPixels(src, Rectangle(0, 0, 3, 1), Point());
  EXPECT_EQ(o.getPixel32(2, 0), 0xFF000002u);
  // Source and target overlap, so the old pixels must be read before they are overwritten. Copying
  // left to right in place would spread the first pixel over the whole row.
  o.copyPixels(o, Rectangle(0, 0, 2, 1), Point(1, 0));
  EXPECT_EQ(o.getPixels(), (std::vector<uint32_t>{0xFF000000u, 0xFF000000u, 0xFF000001u}));
}

}  // namespace
}  // namespace nme
