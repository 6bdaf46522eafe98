/*
 * Builds small display trees, draws them into in-memory bitmaps and checks single pixels of the
 * result. A test records commands on the graphics of a Shape or Sprite, passes the object to
 * BitmapData::draw, with or without a matrix, and reads colours back with getPixel32 as alpha,
 * red, green and blue from the top byte down. Where a placement or colour transform matters, the
 * object hangs under a root, since draw ignores those of its source. Edge anti-aliasing is a
 * switch outside the drawn objects: tests that count on hard edges hold an AntialiasOff, and those
 * that set the switch by hand turn it on again at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "platform/nme/Bitmap.h"
#include "platform/nme/Render.h"
#include "platform/nme/Shape.h"
#include "platform/nme/Tilesheet.h"
#include "platform/nme/RenderTestSupport.h"

namespace nme {
namespace {

using testing::AntialiasOff;
using testing::alphaOf;
using testing::coveredRows;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Starts fully transparent, so a pixel that no drawing touched reads exactly 0.
BitmapDataRef clearBitmap(int w, int h) { return BitmapData::create(w, h, true, 0); }

// The square covers pixels 2..7 both ways. Pixel (2, 7) lies against the left edge, which was not
// recorded and comes from closing the ring; (8, 8) is just past the far corner, because a pixel n
// spans n to n + 1.
TEST(RenderFill, AnOpenFillIsClosedAndFilled) {
  AntialiasOff aa;
  auto s = Shape::create();
  s->graphics.beginFill(0xFF0000);
  s->graphics.moveTo(2, 2);
  s->graphics.lineTo(8, 2);
  s->graphics.lineTo(8, 8);
  s->graphics.lineTo(2, 8);  // never closed, never ended
  auto b = clearBitmap(10, 10);
  b->draw(*s);
  EXPECT_EQ(b->getPixel32(5, 5), 0xFFFF0000u);
  EXPECT_EQ(b->getPixel32(2, 7), 0xFFFF0000u);
  EXPECT_EQ(b->getPixel32(1, 1), 0u);
  EXPECT_EQ(b->getPixel32(8, 8), 0u);
}

TEST(RenderFill, RingsOfOneFillMakeHolesAndAlphaZeroDrawsNothing) {
  AntialiasOff aa;
  auto s = Shape::create();
  s->graphics.beginFill(0x0000FF);
  s->graphics.drawRect(0, 0, 20, 20);
  // Rings of one fill count as even-odd: (2, 2) lies in one ring and is filled, (6, 6) in two and
  // is empty, (10, 10) in three and is filled again.
  s->graphics.drawRect(5, 5, 10, 10);
  s->graphics.drawCircle(10, 10, 3);  // an island inside the hole
  s->graphics.endFill();
  // Covers the whole bitmap after the blue fill, so any trace of an alpha 0 fill would change the
  // pixels checked below.
  s->graphics.beginFill(0xFF0000, 0);
  s->graphics.drawRect(0, 0, 20, 20);
  auto b = clearBitmap(20, 20);
  b->draw(*s);
  EXPECT_EQ(b->getPixel32(2, 2), 0xFF0000FFu);
  EXPECT_EQ(b->getPixel32(6, 6), 0u);  // the hole
  EXPECT_EQ(b->getPixel32(10, 10), 0xFF0000FFu);
}

// Coordinates at .5 run through pixel centres, so the line at y 1.5 fills row 1 alone. The red
// line starts at the pen position the green one left, (8.5, 8.5), so a style change must keep the
// pen. Pixel (1, 4) would be set by a closing line, (4, 4) by a fill.
TEST(RenderFill, LinesFollowTheirOwnStyleAndOpenLinesStayOpen) {
  AntialiasOff aa;
  auto s = Shape::create();
  s->graphics.lineStyle(0, 0x00FF00);
  s->graphics.moveTo(1.5, 1.5);
  s->graphics.lineTo(8.5, 1.5);
  s->graphics.lineTo(8.5, 8.5);  // no closing line back to the start
  s->graphics.lineStyle(0, 0xFF0000);
  s->graphics.lineTo(1.5, 8.5);
  auto b = clearBitmap(10, 10);
  b->draw(*s);
  EXPECT_EQ(b->getPixel32(4, 1), 0xFF00FF00u);
  EXPECT_EQ(b->getPixel32(8, 4), 0xFF00FF00u);
  EXPECT_EQ(b->getPixel32(4, 8), 0xFFFF0000u);
  EXPECT_EQ(b->getPixel32(1, 4), 0u);
  EXPECT_EQ(b->getPixel32(4, 4), 0u);
}

// At scale 4 a hairline stays one pixel, thickness 2 becomes 8.
TEST(RenderLine, HairlineInDeviceSpaceThickLineInUserSpace) {
  for (bool aaOn : {true, false}) {
    setEdgeAntialiasing(aaOn);
    auto root = Sprite::create();
    auto layer = Sprite::create();
    layer->scaleX = layer->scaleY = 4;
    root->addChild(layer);
    // Row 40 follows from 10.125 * 4 = 40.5, the middle of that row, which lets a one-pixel line
    // cover it fully even with anti-aliasing on.
    layer->graphics.lineStyle(0, 0x000000);
    layer->graphics.moveTo(1, 10.125);  // device row 40
    layer->graphics.lineTo(4, 10.125);
    // The centre lands at 20 * 4 = 80 and half the thickness is 4 device pixels, so the band runs
    // from 76 to 84 and has no partly covered row.
    layer->graphics.lineStyle(2, 0x000000);
    layer->graphics.moveTo(6, 20);  // device rows 76..83
    layer->graphics.lineTo(9, 20);
    auto b = clearBitmap(40, 100);
    b->draw(*root);
    // Column 10 crosses only the hairline, which spans x 4 to 16 on the device; column 30 crosses
    // only the thick line, which spans 24 to 36.
    EXPECT_EQ(coveredRows(*b, 10, 1), 1) << "anti-aliasing " << aaOn;
    EXPECT_EQ(alphaOf(b->getPixel32(10, 40)), 255u);
    EXPECT_EQ(coveredRows(*b, 30, 1), 8) << "anti-aliasing " << aaOn;
    EXPECT_EQ(alphaOf(b->getPixel32(30, 76)), 255u);
    EXPECT_EQ(alphaOf(b->getPixel32(30, 83)), 255u);
  }
  // The loop ends with the switch off; left so, later tests would draw with hard edges.
  setEdgeAntialiasing(true);
}

TEST(RenderEdges, TheSwitchTurnsEdgeAntialiasingOff) {
  auto s = Shape::create();
  s->graphics.beginFill(0x000000);
  s->graphics.drawCircle(10, 10, 7.3);
  // Draws the same recorded shape under either setting and counts the pixels that are neither
  // empty nor opaque. The shape is not rebuilt, so the switch has to take effect when drawing, not
  // when recording.
  auto partial = [&](bool on) {
    setEdgeAntialiasing(on);
    auto b = clearBitmap(20, 20);
    b->draw(*s);
    int n = 0;
    for (uint32_t p : b->getPixels()) n += alphaOf(p) != 0 && alphaOf(p) != 255;
    return n;
  };
  EXPECT_GT(partial(true), 0);
  EXPECT_EQ(partial(false), 0);
  setEdgeAntialiasing(true);
}

// draw: the source's own placement and colour are ignored, its children's
// apply; then the matrix; into each kind of target.
TEST(RenderDraw, IntoArgbRgbAndAlphaTargets) {
  AntialiasOff aa;
  auto source = Sprite::create();
  source->x = 50;  // ignored
  source->scaleX = 3;
  source->alpha = 0.1;
  auto child = Shape::create();
  child->x = 2;
  child->graphics.beginFill(0xFF0000, 0.5);
  child->graphics.drawRect(0, 0, 4, 4);
  source->addChild(child);
  // Shifts by one pixel to the right: the child's square, at x 2 in the source, lands on columns
  // 3..6 and rows 0..3. If the source's own x of 50 counted, nothing would reach a target 10
  // pixels wide.
  const Matrix shift(1, 0, 0, 1, 1, 0);
  // The expected values come from red at alpha 0.5: over blue half of each remains, 80 00 80; over
  // black only 80 of red. An alpha target keeps no colour, and over an alpha of 0.5 it gets 0.5 +
  // 0.5 * 0.5 = 0.75, which is C0.
  struct Case {
    const char* what;
    BitmapDataRef target;
    uint32_t inside;
  } cases[] = {
      {"transparent ARGB", BitmapData::create(10, 10, true, 0), 0x80FF0000u},
      {"ARGB over blue", BitmapData::create(10, 10, true, 0xFF0000FF), 0xFF800080u},
      {"opaque RGB over black", BitmapData::create(10, 10, false, 0, pfRGB), 0xFF800000u},
      {"alpha only", BitmapData::create(10, 10, true, 0, pfAlpha), 0x80000000u},
      {"alpha only over 0.5", BitmapData::create(10, 10, true, 0x80000000u, pfAlpha), 0xC0000000u},
  };
  for (auto& c : cases) {
    // Read before drawing, because each target starts from its own background and the pixels
    // around the square must keep it.
    const uint32_t outside = c.target->getPixel32(0, 0);
    c.target->draw(*source, &shift);
    // Compares the four 8-bit channels one by one and allows a difference of 1, as half of 255 may
    // round either way.
    auto near = [](uint32_t a, uint32_t b) {
      for (int s = 0; s < 32; s += 8)
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 1) return false;
      return true;
    };
    EXPECT_TRUE(near(c.target->getPixel32(3, 0), c.inside)) << c.what << std::hex << c.target->getPixel32(3, 0);
    EXPECT_TRUE(near(c.target->getPixel32(6, 3), c.inside)) << c.what;
    EXPECT_EQ(c.target->getPixel32(2, 0), outside) << c.what;
    EXPECT_EQ(c.target->getPixel32(7, 0), outside) << c.what;
    EXPECT_EQ(c.target->getPixel32(3, 4), outside) << c.what;
  }
}

// The fill's edges and the clip's edge at x 5 lie on whole pixels, so coverage is full or none
// without turning anti-aliasing off. Column 4 is the last inside the clip, column 5 the first
// outside. White leaves only its alpha, hence FF000000.
TEST(RenderDraw, WhiteIntoAnAlphaTargetWritesCoverageAndTheClipHolds) {
  auto s = Shape::create();
  s->graphics.beginFill(0xFFFFFF);
  s->graphics.drawRect(0, 0, 10, 10);
  auto a8 = BitmapData::create(10, 10, true, 0, pfAlpha);
  Rectangle clip(0, 0, 5, 10);
  a8->draw(*s, nullptr, nullptr, nullptr, &clip);
  EXPECT_EQ(a8->getPixel32(4, 4), 0xFF000000u);
  EXPECT_EQ(a8->getPixel32(5, 4), 0u);
}

// A clip in the object's own coordinates cuts the object and its children,
// through the parents' placements; an empty clip draws nothing.
TEST(RenderDraw, AClipCutsTheObjectAndItsChildrenInItsOwnCoordinates) {
  AntialiasOff aa;
  auto root = Sprite::create();
  auto placed = Sprite::create();
  placed->x = 2;
  placed->scaleX = placed->scaleY = 2;  // the clip (1, 1, 3, 2) covers (4..10, 2..6)
  root->addChild(placed);
  auto clipped = Sprite::create();
  clipped->graphics.beginFill(0xFF0000);
  clipped->graphics.drawRect(0, 0, 10, 10);
  auto child = Shape::create();
  child->graphics.beginFill(0x00FF00);
  child->graphics.drawRect(0, 0, 10, 10);
  child->y = 2;  // from 4 down
  clipped->addChild(child);
  clipped->clip = Rectangle(1, 1, 3, 2);
  placed->addChild(clipped);
  auto b = BitmapData::create(12, 12, false, 0xFF000000);
  b->draw(*root);
  // Pixel centre (5.5, 3.5) is (1.75, 1.75) in the object's coordinates: inside the clip and above
  // the child, which starts at 2. Pixel (9, 5) maps to (3.75, 2.75), where the child covers the
  // object.
  EXPECT_EQ(b->getPixel32(5, 3), 0xFFFF0000u) << "the object inside";
  EXPECT_EQ(b->getPixel32(9, 5), 0xFF00FF00u) << "the child inside";
  // One point beyond each side of the clip and one further down. The unclipped squares would cover
  // all five, so black here is the work of the clip.
  for (auto [x, y] : {std::pair{3, 3}, {10, 3}, {5, 1}, {5, 6}, {9, 8}})
    EXPECT_EQ(b->getPixel32(x, y), 0xFF000000u) << x << "," << y;
  // A width of zero is still a clip: it must hide everything, not count as no clip.
  clipped->clip = Rectangle(1, 1, 0, 2);
  auto c = BitmapData::create(12, 12, false, 0xFF000000);
  c->draw(*root);
  EXPECT_EQ(c->getPixel32(5, 3), 0xFF000000u);
}

TEST(RenderColour, ColourTransformAndAlphaMultiplyDownTheTree) {
  AntialiasOff aa;
  auto root = Sprite::create();
  auto mid = Sprite::create();
  mid->transform.colorTransform = ColorTransform(0.5, 1, 1, 1);
  auto leaf = Shape::create();
  leaf->alpha = 0.5;
  leaf->graphics.beginFill(0xFFFFFF);
  leaf->graphics.drawRect(0, 0, 2, 2);
  mid->addChild(leaf);
  root->addChild(mid);
  // Opaque black, so that the leaf's alpha shows up in the colour channels.
  auto b = BitmapData::create(2, 2, false, 0xFF000000);
  b->draw(*root);
  uint32_t p = b->getPixel32(0, 0);
  // Red takes the parent's multiplier and the leaf's alpha, 255 * 0.5 * 0.5 = 64; green and blue
  // take only the alpha, 255 * 0.5 = 128.
  EXPECT_NEAR(int((p >> 16) & 0xFF), 64, 2);
  EXPECT_NEAR(int((p >> 8) & 0xFF), 128, 2);
  EXPECT_NEAR(int(p & 0xFF), 128, 2);
  // Invisible children are not drawn.
  leaf->visible = false;
  auto c = BitmapData::create(2, 2, false, 0xFF000000);
  c->draw(*root);
  EXPECT_EQ(c->getPixel32(0, 0), 0xFF000000u);
}

TEST(RenderBitmap, ShowsPixelsChangedInPlaceAndSmoothsBilinearly) {
  AntialiasOff aa;
  auto data = BitmapData::create(2, 1, true, 0xFF000000);
  data->setPixel32(1, 0, 0xFFFFFFFF);
  auto root = Sprite::create();
  auto bitmap = Bitmap::create(data, PixelSnapping::AUTO, true);
  bitmap->scaleX = 4;
  root->addChild(bitmap);
  auto b = BitmapData::create(8, 1, true, 0);
  b->draw(*root);
  // Pixel centres at 0.5/4 .. 7.5/4 of the source: black, a ramp, white.
  EXPECT_EQ(b->getPixel32(0, 0), 0xFF000000u);
  EXPECT_EQ(b->getPixel32(7, 0), 0xFFFFFFFFu);
  // Pixel 4 samples the source at 4.5 / 4 = 1.125, which is 0.625 of the way from the black centre
  // at 0.5 to the white one at 1.5: about 159. Nearest-pixel sampling would give 255 and break the
  // upper bound.
  const int mid = int(b->getPixel32(4, 0) & 0xFF);
  EXPECT_GT(mid, 80);
  EXPECT_LT(mid, 180);
  // Changed in place: drawn anew.
  data->fillRect(data->rect(), 0xFF00FF00);
  // Same display object and same bitmap data as before, so a copy of the pixels kept from the
  // first draw would show up as black here.
  b->draw(*root);
  EXPECT_EQ(b->getPixel32(0, 0), 0xFF00FF00u);
}

TEST(RenderBitmap, AlphaOnlyBitmapsShowWhiteTintedByTheColourTransform) {
  AntialiasOff aa;
  auto mask = BitmapData::create(2, 2, true, 0, pfAlpha);
  mask->setPixel32(0, 0, 0xFF000000);
  mask->setPixel32(1, 0, 0x80000000);
  auto root = Sprite::create();
  auto bitmap = Bitmap::create(mask);
  root->addChild(bitmap);
  auto plain = BitmapData::create(2, 2, false, 0xFF000000);
  plain->draw(*root);
  EXPECT_EQ(plain->getPixel32(0, 0), 0xFFFFFFFFu);
  EXPECT_NEAR(int(plain->getPixel32(1, 0) & 0xFF), 128, 1);
  EXPECT_EQ(plain->getPixel32(0, 1), 0xFF000000u);
  // Multiplies red by 1 and green and blue by 0, so white turns red while the alpha stays.
  bitmap->transform.colorTransform = ColorTransform(1, 0, 0, 1);
  auto tinted = BitmapData::create(2, 2, false, 0xFF000000);
  tinted->draw(*root);
  EXPECT_EQ(tinted->getPixel32(0, 0), 0xFFFF0000u);
}

TEST(RenderBitmap, PiecesBeyondTheSurfaceLimitAreDrawn) {
  AntialiasOff aa;
  const int wide = kMaxSurfaceSide + 5000;
  auto data = BitmapData::create(wide, 2, true, 0xFF0000FF);
  data->fillRect(Rectangle(wide - 100, 0, 100, 2), 0xFFFF0000);
  auto root = Sprite::create();
  auto bitmap = Bitmap::create(data);
  // Target column 0 shows source column wide - 110, and red begins at wide - 100, so the border
  // falls on column 10. The visible part lies wholly past kMaxSurfaceSide.
  bitmap->x = -(wide - 110);
  root->addChild(bitmap);
  auto b = BitmapData::create(20, 2, true, 0);
  b->draw(*root);
  EXPECT_EQ(b->getPixel32(5, 0), 0xFF0000FFu);
  EXPECT_EQ(b->getPixel32(15, 1), 0xFFFF0000u);
  // A tile from past the limit.
  auto sheet = Tilesheet::create(data);
  // The tile starts four columns before the red part: its columns 0..3 are blue and 4..7 red.
  sheet->addTileRect(Rectangle(wide - 104, 0, 8, 2));
  auto s = Shape::create();
  s->graphics.drawTiles(sheet, {0, 0, 0});
  auto t = BitmapData::create(8, 2, true, 0);
  t->draw(*s);
  EXPECT_EQ(t->getPixel32(2, 0), 0xFF0000FFu);
  EXPECT_EQ(t->getPixel32(5, 1), 0xFFFF0000u);
}

TEST(RenderTiles, FixedSizeTilesKeepTheirPixelsAtTheTransformedPosition) {
  AntialiasOff aa;
  auto sheetData = BitmapData::create(12, 12, true, 0xFF00FF00);
  auto sheet = Tilesheet::create(sheetData);
  // The point (6, 6) is the spot of the tile that lands on the drawn position, here its centre.
  // The position itself goes through the layer's scale, 10 * 3 = 30, whether or not the size does.
  sheet->addTileRect(Rectangle(0, 0, 12, 12), Point(6, 6));
  auto root = Sprite::create();
  auto layer = Sprite::create();
  layer->scaleX = layer->scaleY = 3;
  root->addChild(layer);
  layer->graphics.drawTiles(sheet, {10, 10, 0}, false, TILE_FIXED_SIZE);
  auto b = clearBitmap(60, 60);
  b->draw(*root);
  // Centre at (30, 30), 12 pixels: columns 24..35.
  EXPECT_EQ(b->getPixel32(24, 30), 0xFF00FF00u);
  EXPECT_EQ(b->getPixel32(35, 30), 0xFF00FF00u);
  EXPECT_EQ(b->getPixel32(23, 30), 0u);
  EXPECT_EQ(b->getPixel32(36, 30), 0u);
  // Without the flag the tile scales: 36 pixels, columns 12..47.
  layer->graphics.clear();
  layer->graphics.drawTiles(sheet, {10, 10, 0});
  auto c = clearBitmap(60, 60);
  c->draw(*root);
  EXPECT_EQ(c->getPixel32(12, 30), 0xFF00FF00u);
  EXPECT_EQ(c->getPixel32(47, 30), 0xFF00FF00u);
  EXPECT_EQ(c->getPixel32(48, 30), 0u);
}

TEST(RenderRobustness, NonFiniteAndSingularInputsDrawNothingAndNeverFail) {
  auto root = Sprite::create();
  auto good = Shape::create();
  // Added first, so it lies beneath everything else; any of the faulty red shapes that drew at the
  // origin would hide the green pixel.
  good->graphics.beginFill(0x00FF00);
  good->graphics.drawRect(0, 0, 1, 1);
  root->addChild(good);
  for (double bad : {kNaN, kInf, 0.0}) {
    auto s = Shape::create();
    s->scaleY = bad;
    s->graphics.beginFill(0xFF0000);
    s->graphics.drawRect(0, 0, 4, 4);
    root->addChild(s);
  }
  auto odd = Shape::create();
  odd->graphics.lineStyle(kNaN, 0xFF0000);
  odd->graphics.beginFill(0xFF0000, kNaN);
  odd->graphics.moveTo(kNaN, 1);
  odd->graphics.lineTo(kInf, 3);
  odd->graphics.drawCircle(2, 2, -1);
  odd->graphics.drawCircle(2, 2, kInf);
  odd->graphics.drawRect(0, 0, kNaN, 1);
  // Thickness 2 around y 3 covers rows 2 and 3, so (1, 3) turns red while the green pixel at (0,
  // 0) stays free.
  odd->graphics.lineStyle(2, 0xFF0000);
  odd->graphics.moveTo(1e300, 3);  // clipped in device space, still drawn
  odd->graphics.lineTo(-1e300, 3);
  odd->graphics.lineStyle();
  odd->graphics.beginFill(0xFF0000);
  odd->graphics.drawCircle(-1e12, -1e12, 1e9);
  root->addChild(odd);
  auto b = clearBitmap(4, 4);
  {
    AntialiasOff aa;
    EXPECT_NO_THROW(b->draw(*root));
  }
  EXPECT_EQ(b->getPixel32(0, 0), 0xFF00FF00u);
  EXPECT_EQ(b->getPixel32(1, 3), 0xFFFF0000u);
  // An unusable matrix applies to the whole drawing, so even the good shape must vanish.
  for (const Matrix& m : {Matrix(kNaN), Matrix(0, 0, 0, 0), Matrix(1, 0, 0, 1, kInf, 0)}) {
    auto c = clearBitmap(4, 4);
    EXPECT_NO_THROW(c->draw(*root, &m));
    EXPECT_EQ(c->getPixel32(0, 0), 0u);
  }
}

// Workers make shapes and draw them into their own bitmaps at once, sharing
// one read-only tile sheet (run under ThreadSanitizer as well).
TEST(ConcurrentRender, FourWorkersDrawAtOnce) {
  // Built before the workers start and only read by them; each worker makes its own shapes and
  // bitmaps.
  auto sheet = Tilesheet::create(BitmapData::create(4, 4, true, 0xFF123456));
  sheet->addTileRect(Rectangle(0, 0, 4, 4));
  // Sized up front: each worker writes its own element and the vector does not grow, so no lock is
  // needed.
  std::vector<uint32_t> seen(4);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto s = Shape::create();
        s->graphics.beginFill(0x0000FF);
        s->graphics.drawCircle(8, 8, 6);
        s->graphics.drawTiles(sheet, {0, 0, 0});
        auto b = BitmapData::create(16, 16, true, 0, t % 2 ? pfAlpha : pfDefault);
        b->draw(*s);
        seen[size_t(t)] = b->getPixel32(1, 1);
      }
    });
  for (auto& w : workers) w.join();
  // Pixel (1, 1) lies in the 4 by 4 tile and outside the circle, 9.2 from its centre against a
  // radius of 6, so it shows the tile alone. Worker 1 draws into an alpha target, which keeps only
  // the FF.
  EXPECT_EQ(seen[0], 0xFF123456u);
  EXPECT_EQ(seen[1], 0xFF000000u);
}

}  // namespace
}  // namespace nme
