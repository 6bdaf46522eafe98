// Drawings of the program's own pictures compared with images checked by eye
// (data/golden; CORVANE_UPDATE_GOLDENS=1 writes them anew).

#include <gtest/gtest.h>

#include <string>

#include "platform/nme/RenderTestSupport.h"
#include "platform/nme/Shape.h"
#include "platform/nme/Tilesheet.h"

namespace nme {
namespace {

using testing::expectMatchesGolden;

// A status disc at skin scale 1: 16 by 16, radius 7.2.
BitmapDataRef statusDisc(int code) {
  const double s = 16;
  auto shape = Shape::create();
  Graphics& g = shape->graphics;
  switch (code) {
    case 1: g.lineStyle(1, 0x808080), g.beginFill(0x808080); break;
    case 2: g.lineStyle(1, 0x808080), g.beginFill(0xffaa00); break;
    case 3: g.lineStyle(1, 0x000000), g.beginFill(0xaaffaa); break;
    case 4: g.lineStyle(1, 0x000000), g.beginFill(0xffaaaa); break;
    default: g.lineStyle(0, 0x808080); break;
  }
  g.drawCircle(s / 2, s / 2, 0.45 * s);
  auto b = BitmapData::create(16, 16, true, 0);
  b->draw(*shape);
  return b;
}

TEST(GoldenImages, StatusDiscs) {
  for (int code : {0, 1, 2, 3, 4}) {
    auto disc = statusDisc(code);
    expectMatchesGolden(*disc, "status_disc_" + std::to_string(code));
  }
  // The empty ring: nothing inside, grey on the ring.
  auto ring = statusDisc(0);
  EXPECT_EQ(ring->getPixel32(8, 8), 0u);
  EXPECT_EQ(ring->getPixel32(8, 8) >> 24, 0u);
}

TEST(GoldenImages, ProcessingCircleIcon) {
  const double s = 24;
  auto shape = Shape::create();
  Graphics& g = shape->graphics;
  g.lineStyle(2, 0x408040);
  g.beginFill(0x80B080);
  g.drawCircle(s / 2, s / 2, 0.3 * s);
  g.lineStyle(0, 0x408040);
  g.beginFill(0xB0F0B0);
  g.drawCircle(s / 2 - 0.3 * s, s / 2, 0.1 * s);
  g.drawCircle(s / 2 + 0.3 * s, s / 2, 0.1 * s);
  auto b = BitmapData::create(24, 24, true, 0);
  b->draw(*shape);
  expectMatchesGolden(*b, "processing_circle");
}

// The marker sheet of three categories (circle, small circle, square) with
// marker size 10, drawn tile by tile through one scratch layer.
TEST(GoldenImages, MarkerSheet) {
  const int m = 10, n = 3;
  const uint32_t colours[n] = {0xff0000, 0x00c000, 0x4060ff};
  enum { Circle, SmallCircle, Square } shapes[n] = {Circle, SmallCircle, Square};
  auto bitmap = BitmapData::create((n + 2) * (m + 3), m + 2, true, 0);
  auto sheet = Tilesheet::create(bitmap);
  auto scratch = Sprite::create();
  scratch->scaleX = 5;  // the layer's own placement plays no part
  Graphics& g = scratch->graphics;
  for (int k = 0; k < n + 2; ++k) {
    const double x0 = (m + 3) * k;
    g.clear();
    g.lineStyle(k == n ? 2 : 1, 0x000000);
    g.beginFill(k < n ? colours[k] : k == n ? 0xFFFF00 : 0x808080);
    if (k < n && shapes[k] == Square)
      g.drawRect(x0 + 1, 1, m, m);
    else
      g.drawCircle(x0 + m / 2.0 + 1, m / 2.0 + 1, k < n && shapes[k] == SmallCircle ? m / 4.0 : m / 2.0);
    bitmap->draw(*scratch);
    EXPECT_EQ(sheet->addTileRect(Rectangle(x0, 0, m + 2, m + 2), Point(m / 2.0 + 1, m / 2.0 + 1)), k);
  }
  expectMatchesGolden(*bitmap, "marker_sheet");
}

}  // namespace
}  // namespace nme
