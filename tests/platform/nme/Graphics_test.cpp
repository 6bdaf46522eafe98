/*
 * Checks what drawing calls leave in a command list, without rendering, along with tile
 * registration and the defaults of Bitmap. Commands are held as variants, so a test compares the
 * whole list or picks one entry with std::get. Tile ids follow the order of addTileRect, and
 * drawTiles filters its data against the tiles registered so far, so the sheet must be filled
 * first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/nme/Bitmap.h"
#include "platform/nme/Graphics.h"
#include "platform/nme/Shape.h"
#include "platform/nme/Tilesheet.h"

namespace nme {
namespace {

using Commands = std::vector<GraphicsCommand>;

TEST(Graphics, RecordsCommandsInOrderAndClearDropsThem) {
  auto s = Shape::create();
  Graphics& g = s->graphics;
  // The top byte of the colour is dropped, so 0xFF112233 is recorded as 0x112233; the opacity of 1
  // is a separate value.
  g.lineStyle(0, 0xFF112233);
  // A fill with opacity 0 is still recorded, not skipped.
  g.beginFill(0xABCDEF, 0);
  g.drawRect(1, 2, 3, 4);
  g.drawCircle(5, 6, 7.2);
  g.moveTo(0, 0);
  g.lineTo(10, 0);
  g.endFill();
  const Commands expected{gfx::LineStyle{0, 0x112233, 1}, gfx::BeginFill{0xABCDEF, 0},
                          gfx::DrawRect{1, 2, 3, 4},       gfx::DrawCircle{5, 6, 7.2},
                          gfx::MoveTo{0, 0},               gfx::LineTo{10, 0},
                          gfx::EndFill{}};
  EXPECT_EQ(g.commands(), expected);
  g.beginFill(0xFF0000);  // an open fill, then clear
  g.clear();
  EXPECT_TRUE(g.empty());
  g.lineStyle();
  ASSERT_EQ(g.commands().size(), 1u);
  // A missing thickness is stored as NaN, which never equals itself, so isnan is needed in place
  // of a list comparison.
  EXPECT_TRUE(std::isnan(std::get<gfx::LineStyle>(g.commands()[0]).thickness));
}

TEST(Graphics, SpritesDrawToo) {
  auto s = Sprite::create();
  s->graphics.drawCircle(0, 0, 1);
  EXPECT_EQ(s->graphics.commands().size(), 1u);
}

TEST(Tilesheet, IdsInOrderAndRectsCutToTheSheet) {
  auto sheet = Tilesheet::create(BitmapData::create(32, 16));
  EXPECT_EQ(sheet->addTileRect(Rectangle(0, 0, 12, 12), Point(6, 6)), 0);
  // Spans x 20 to 50 and y 4 to 34; cut to the 32 by 16 sheet, 12 by 12 remain.
  EXPECT_EQ(sheet->addTileRect(Rectangle(20, 4, 30, 30)), 1);
  // A negative corner shortens the tile as well as moving it: x from -5 to 5 becomes 0 to 5. The
  // infinite height ends at the sheet's 16.
  EXPECT_EQ(sheet->addTileRect(Rectangle(-5, -5, 10, std::numeric_limits<double>::infinity())), 2);
  EXPECT_EQ(sheet->tileCount(), 3);
  EXPECT_EQ(sheet->tileOrigin(0).x, 6);
  EXPECT_EQ(sheet->tileOrigin(1).x, 0);
  const Rectangle& r1 = sheet->tileRect(1);
  EXPECT_EQ(r1.x, 20);
  EXPECT_EQ(r1.width, 12);
  EXPECT_EQ(r1.height, 12);
  const Rectangle& r2 = sheet->tileRect(2);
  EXPECT_EQ(r2.x, 0);
  EXPECT_EQ(r2.y, 0);
  EXPECT_EQ(r2.width, 5);
  EXPECT_EQ(r2.height, 16);
  EXPECT_THROW(Tilesheet(nullptr), std::invalid_argument);
}

TEST(Graphics, DrawTilesKeepsOnlyWellFormedTriples) {
  auto sheet = Tilesheet::create(BitmapData::create(8, 8));
  sheet->addTileRect(Rectangle(0, 0, 4, 4));
  sheet->addTileRect(Rectangle(4, 0, 4, 4));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The numbers come in triples of x, y and tile id. With two tiles only the ids 0 and 1 are
  // valid; a bad triple is dropped alone and those after it stay.
  struct Case {
    const char* what;
    std::vector<double> in, kept;
  } cases[] = {
      {"all valid", {1, 2, 0, 3, 4, 1}, {1, 2, 0, 3, 4, 1}},
      {"negative id", {1, 2, -1, 3, 4, 1}, {3, 4, 1}},
      {"id past the last", {1, 2, 2, 3, 4, 0}, {3, 4, 0}},
      {"fractional id", {1, 2, 0.5}, {}},
      {"NaN id", {1, 2, nan, 5, 6, 1}, {5, 6, 1}},
      {"incomplete last triple", {1, 2, 0, 3, 4}, {1, 2, 0}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    Graphics g;
    g.drawTiles(sheet, c.in, true, TILE_FIXED_SIZE | TILE_MOUSE_ENABLE);
    // One command is recorded even when no triple survives; its data is then empty.
    ASSERT_EQ(g.commands().size(), 1u) << c.what;
    const auto& t = std::get<gfx::DrawTiles>(g.commands()[0]);
    EXPECT_EQ(t.data, c.kept) << c.what;
    EXPECT_EQ(t.flags, 0x300) << c.what;
    EXPECT_EQ(t.sheet, sheet) << c.what;
  }
  Graphics none;
  // Without a sheet nothing is recorded at all, unlike a call whose data is empty.
  none.drawTiles(nullptr, {0, 0, 0});
  EXPECT_TRUE(none.empty());
}

TEST(Bitmap, DataMaySetLater) {
  auto b = Bitmap::create();
  EXPECT_EQ(b->bitmapData, nullptr);
  EXPECT_FALSE(b->smoothing);
  // The picture is a plain field, so it can be set after creation; the second bitmap then shares
  // the same data.
  b->bitmapData = BitmapData::create(2, 2);
  auto c = Bitmap::create(b->bitmapData, PixelSnapping::NEVER, true);
  EXPECT_TRUE(c->smoothing);
  EXPECT_EQ(c->bitmapData, b->bitmapData);
}

}  // namespace
}  // namespace nme
