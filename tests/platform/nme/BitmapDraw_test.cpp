/*
 * Draws bitmaps of a few pixels with BitmapData::draw and compares the result with values worked
 * out by hand. The tests go from placement (scale, shift, turn) through smoothing and alpha
 * blending to targets in other pixel formats, clipping and drawing a bitmap into itself. Each test
 * builds its own bitmaps, so none depends on another having run. Colours are written as 0xAARRGGBB
 * and are not multiplied by their alpha.
 */
#include <gtest/gtest.h>

#include "platform/nme/BitmapData.h"

namespace nme {
namespace {

// A 2x2 source: red, green / blue, white.
BitmapData quad(bool transparent = false) {
  BitmapData b(2, 2, transparent, 0);
  b.setPixels(std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
  return b;
}

// Each target pixel takes the source pixel under its centre mapped back through the matrix. Column
// 3 has its centre at 3.5, and (3.5 - 1) / 2 = 1.25 falls in source column 1, hence green; column
// 0 maps to -0.25, outside the source, and keeps its black.
TEST(BitmapDraw, NearestScaleAndTranslate) {
  BitmapData src = quad();
  BitmapData dst(5, 4, false, 0xFF000000);
  Matrix m(2, 0, 0, 2, 1, 0);
  dst.draw(src, &m);
  EXPECT_EQ(dst.getPixel32(0, 0), 0xFF000000u);  // left of the drawing
  EXPECT_EQ(dst.getPixel32(1, 0), 0xFFFF0000u);
  EXPECT_EQ(dst.getPixel32(2, 1), 0xFFFF0000u);
  EXPECT_EQ(dst.getPixel32(3, 1), 0xFF00FF00u);
  EXPECT_EQ(dst.getPixel32(4, 3), 0xFFFFFFFFu);
  EXPECT_EQ(dst.getPixel32(1, 2), 0xFF0000FFu);
}

TEST(BitmapDraw, IdentityEqualsCopyAndRotationMapsCorners) {
  BitmapData src = quad();
  BitmapData a(2, 2, false, 0), b(2, 2, false, 0);
  a.draw(src);
  EXPECT_EQ(a.getPixels(), src.getPixels());
  // Quarter turn: (x, y) -> (-y + 2, x).
  Matrix turn(0, 1, -1, 0, 2, 0);
  // Smoothing is on, yet the colours stay pure because centres land on centres: red at (0.5, 0.5)
  // goes to (1.5, 0.5), and blue at (0.5, 1.5) goes to (0.5, 0.5).
  b.draw(src, &turn, nullptr, nullptr, nullptr, true);
  EXPECT_EQ(b.getPixel32(1, 0), 0xFFFF0000u);  // red at the top right
  EXPECT_EQ(b.getPixel32(0, 0), 0xFF0000FFu);
}

// Source centres lie at 0.5 and 1.5, so 0.75 is a quarter of the way from black to 200, giving 50
// (0x32), and 1.25 gives 150 (0x96). Positions beyond the outer centres take the edge pixel and do
// not fade into the target.
TEST(BitmapDraw, BilinearBlendsAndClampsAtEdges) {
  BitmapData src(2, 1, false, 0);
  src.setPixels(std::vector<uint32_t>{0xFF000000, 0xFFC8C8C8});
  BitmapData dst(4, 1, false, 0xFF123456);
  Matrix m(2, 0, 0, 1, 0, 0);
  dst.draw(src, &m, nullptr, nullptr, nullptr, true);
  // Centres map to 0.25, 0.75, 1.25, 1.75: clamped, 1/4, 3/4, clamped.
  EXPECT_EQ(dst.getPixels(), (std::vector<uint32_t>{0xFF000000, 0xFF323232, 0xFF969696, 0xFFC8C8C8}));
}

TEST(BitmapDraw, CompositesOver) {
  BitmapData src(1, 1, true, 0x80FF0000);  // half red
  BitmapData opaque(1, 1, false, 0xFF0000FF);
  opaque.draw(src);
  // Red is 255 * 128/255 = 128 (0x80) and blue is 255 * 127/255 = 127 (0x7F), while the target
  // stays opaque.
  EXPECT_EQ(opaque.getPixel32(0, 0), 0xFF80007Fu);

  BitmapData clear(1, 1, true, 0);
  clear.draw(src);
  EXPECT_EQ(clear.getPixel32(0, 0), 0x80FF0000u);  // straight colour kept

  BitmapData half(1, 1, true, 0x800000FF);
  half.draw(src);
  // alpha 128/255 + (128/255)(127/255) = 191.7/255; red 2/3, blue 1/3.
  EXPECT_EQ(half.getPixel32(0, 0), 0xC0AA0055u);

  BitmapData none(1, 1, true, 0x00FFFFFF);
  BitmapData target(1, 1, false, 0xFF010203);
  target.draw(none);
  EXPECT_EQ(target.getPixel32(0, 0), 0xFF010203u);
}

TEST(BitmapDraw, IntoAlphaAndRgbTargets) {
  BitmapData src(2, 1, true, 0);
  src.setPixels(std::vector<uint32_t>{0xFFFFFFFF, 0x40FFFFFF});
  BitmapData mask(2, 1, true, 0, pfAlpha);
  // Only the alpha of this value matters to the mask; pixel 0 keeps its starting alpha of 0.
  mask.setPixel32(1, 0, 0x80000000);
  mask.draw(src);
  std::vector<uint8_t> a(2);
  mask.getData(std::as_writable_bytes(std::span(a)), pfAlpha);
  // 0x40 over 0x80: 64 + 128 * (1 - 64/255) = 159.9.
  EXPECT_EQ(a, (std::vector<uint8_t>{255, 160}));

  BitmapData rgb(2, 1, false, 0, pfRGB);
  rgb.draw(src);
  std::vector<uint8_t> px(6);
  rgb.getData(std::as_writable_bytes(std::span(px)), pfRGB);
  // The target starts black, so white at alpha 0x40 leaves 64 in each channel of the second pixel.
  EXPECT_EQ(px, (std::vector<uint8_t>{255, 255, 255, 64, 64, 64}));

  auto grey = BitmapData::createGrey(1, 1);
  BitmapData red(1, 1, false, 0xFFFF0000);
  grey->draw(red);
  // The multiplication copies the one luma byte into red, green and blue, as a grey pixel reads
  // back.
  EXPECT_EQ(grey->getPixel32(0, 0), 0xFF000000u | lumaOf(0xFF0000) * 0x010101u);
}

TEST(BitmapDraw, ClipRectAndDegenerateMatrix) {
  BitmapData src(4, 4, false, 0xFFFFFFFF);
  BitmapData dst(4, 4, false, 0xFF000000);
  Rectangle clip(1, 1, 2, 1);
  dst.draw(src, nullptr, nullptr, nullptr, &clip);
  int white = 0;
  // The comparison binds tighter than +=, so each white pixel adds 1. The count catches pixels
  // drawn outside the 2 x 1 clip, which the two checks below would miss.
  for (uint32_t v : dst.getPixels()) white += v == 0xFFFFFFFFu;
  EXPECT_EQ(white, 2);
  EXPECT_EQ(dst.getPixel32(1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(dst.getPixel32(2, 1), 0xFFFFFFFFu);
  // With d = 0 the determinant is 1*0 - 0*0 = 0, so the matrix has no inverse to map target pixels
  // back; the draw must leave the target alone.
  Matrix flat(1, 0, 0, 0, 0, 0);
  BitmapData untouched(4, 4, false, 0xFF000000);
  untouched.draw(src, &flat);
  EXPECT_EQ(untouched.getPixel32(0, 0), 0xFF000000u);
  // Drawing a bitmap into itself reads a copy.
  BitmapData self = quad();
  Matrix shift(1, 0, 0, 1, 1, 0);
  self.draw(self, &shift);
  // Column 1 takes what column 0 held, and column 0, left of the shifted drawing, keeps its own
  // pixels.
  EXPECT_EQ(self.getPixels(), (std::vector<uint32_t>{0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF}));
}

}  // namespace
}  // namespace nme
