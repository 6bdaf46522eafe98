// Fixed-size tiles drawn straight into an image target against the general
// path (the same display list drawn through a window onto the same
// surface, where no pixels are written directly).

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "platform/nme/PixelFormat.h"
#include "platform/nme/Render.h"
#include "platform/nme/RenderInternal.h"
#include "platform/nme/Shape.h"
#include "platform/nme/Tilesheet.h"

namespace nme {
namespace {

// Size of every Surface below; the pixel loops and the window surface rely on it, so they must
// change together.
constexpr int kW = 640, kH = 480;

// Three anti-aliased markers, one half transparent, 12 by 12 each with
// origin (6, 6), as the labelling view's sheet.
TilesheetRef markerSheet() {
  // Three 12-pixel cells at a pitch of 13 leave one clear column between neighbours: 13 * 2 + 12 =
  // 38, within the width of 39.
  auto bitmap = BitmapData::create(39, 12, true, 0);
  auto sheet = Tilesheet::create(bitmap);
  auto scratch = Shape::create();
  const uint32_t colours[3] = {0xff0000, 0x00c000, 0x4060ff};
  for (int k = 0; k < 3; ++k) {
    // Without clearing, each pass would draw the earlier circles again and thicken their
    // anti-aliased edges.
    scratch->graphics.clear();
    scratch->graphics.lineStyle(1, 0);
    scratch->graphics.beginFill(colours[k], k == 2 ? 0.5 : 1);
    // Radius 5 plus half of the 1-pixel line reaches 5.5 from the centre, so the circle stays
    // inside its 12-pixel cell.
    scratch->graphics.drawCircle(13 * k + 6, 6, 5);
    bitmap->draw(*scratch);
    sheet->addTileRect(Rectangle(13 * k, 0, 12, 12), Point(6, 6));
  }
  return sheet;
}

// n markers scattered over (and past) the frame in the layer's space.
std::shared_ptr<Sprite> markerLayer(int n, double scale) {
  auto layer = Sprite::create();
  layer->scaleX = layer->scaleY = scale;
  std::vector<double> data;
  uint32_t seed = 7;
  // A generator with a fixed seed, so each run places the same markers. The product wraps at 32
  // bits, and the shift drops the low bits, which repeat quickly in such generators.
  auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int i = 0; i < n; ++i) {
    // Positions are chosen in frame pixels, x from -30 to 669.9 and y from -30 to 509.9, then
    // divided by the scale, which the layer multiplies back. The first draw is 4006077; modulo
    // 7000 that is 2077, so x is 207.7 - 30 = 177.7 before the division.
    const double x = (double(next() % 7000) / 10 - 30) / scale, y = (double(next() % 5400) / 10 - 30) / scale;
    // Each tile takes three numbers: x, y and the tile index, which cycles through the three
    // markers.
    data.insert(data.end(), {x, y, double(i % 3)});
  }
  layer->graphics.drawTiles(markerSheet(), data, true, TILE_FIXED_SIZE);
  return layer;
}

// A half-transparent backdrop, so blending (not copying) is what shows.
void backdrop(cairo_t* cr) {
  cairo_set_source_rgba(cr, 0.2, 0.4, 0.6, 0.5);
  cairo_paint(cr);
}

using Prepare = std::function<void(cairo_t*)>;

// Owns one cairo image surface, released in the destructor; copying is deleted because two owners
// would destroy it twice. Drawing must be flushed before at() reads the memory.
struct Surface {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  Surface() = default;
  Surface(const Surface&) = delete;
  ~Surface() { cairo_surface_destroy(s); }
  uint32_t at(int x, int y) const {
    // The stride counts bytes, so the row is found on the byte pointer before the cast to 32-bit
    // pixels. Coordinates are not checked.
    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                             size_t(y) * size_t(cairo_image_surface_get_stride(s)))[x];
  }
};

// Directly into the image target.
void drawDirect(Surface& out, const DisplayObject& layer, const Prepare& setup, const ColorTransform& ct) {
  cairo_t* cr = cairo_create(out.s);
  backdrop(cr);
  // The setup runs after the backdrop, so a clip limits the tiles alone and the backdrop still
  // fills the whole surface.
  setup(cr);
  renderDisplayObject(cr, layer, layer.localMatrix(), ct);
  cairo_destroy(cr);
  cairo_surface_flush(out.s);
}

// Through a window of the same surface, which is no image surface: the
// general per-tile path onto the same pixels.
void drawGeneral(Surface& out, const DisplayObject& layer, const Prepare& setup, const ColorTransform& ct) {
  // The window starts at (0, 0) with the full size, so coordinates match those of drawDirect and
  // the results can be compared pixel by pixel.
  cairo_surface_t* window = cairo_surface_create_for_rectangle(out.s, 0, 0, kW, kH);
  cairo_t* cr = cairo_create(window);
  backdrop(cr);
  setup(cr);
  renderDisplayObject(cr, layer, layer.localMatrix(), ct);
  cairo_destroy(cr);
  cairo_surface_destroy(window);
  cairo_surface_flush(out.s);
}

// Looks at all four bytes of each pixel, alpha included. The casts to int come before the
// subtraction, since an unsigned difference would wrap.
int worstChannelDifference(const Surface& a, const Surface& b) {
  int worst = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(int((a.at(x, y) >> shift) & 0xFF) - int((b.at(x, y) >> shift) & 0xFF)));
  return worst;
}

// Counts pixels that the layer changed. It guards against two blank pictures passing as equal.
int64_t inkedPixels(const Surface& a, const Surface& backdropOnly) {
  int64_t n = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) n += a.at(x, y) != backdropOnly.at(x, y);
  return n;
}

struct Case {
  const char* name;
  int markers;
  double scale;
  Prepare setup;
  ColorTransform colour;
};

TEST(RenderFixedTiles, DirectAndGeneralPathsGiveTheSamePixels) {
  const Case cases[] = {
      {"20,000 markers, half of them past the edges", 20000, 0.45, [](cairo_t*) {}, ColorTransform()},
      {"a whole-pixel clip rectangle", 3000, 1,
       [](cairo_t* cr) {
         cairo_rectangle(cr, 101, 57, 300, 211);
         cairo_clip(cr);
       },
       ColorTransform()},
      {"a clip with fractional edges", 3000, 1,
       [](cairo_t* cr) {
         cairo_rectangle(cr, 100.5, 57.25, 300, 211);
         cairo_clip(cr);
       },
       ColorTransform()},
      {"a round clip", 3000, 1,
       [](cairo_t* cr) {
         cairo_arc(cr, 320, 240, 150, 0, 2 * M_PI);
         cairo_clip(cr);
       },
       ColorTransform()},
      {"everything clipped away", 3000, 1,
       [](cairo_t* cr) {
         cairo_rectangle(cr, 10, 10, 0, 0);
         cairo_clip(cr);
       },
       ColorTransform()},
      {"a tinting colour transform", 3000, 1, [](cairo_t*) {}, ColorTransform(0.5, 1, 1, 1, 0, 40)},
      {"half alpha", 3000, 1, [](cairo_t*) {}, ColorTransform(1, 1, 1, 0.5)},
  };
  Surface plain;
  // An empty sprite leaves the backdrop alone, the reference for counting inked pixels.
  drawDirect(plain, *Sprite::create(), [](cairo_t*) {}, ColorTransform());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto layer = markerLayer(c.markers, c.scale);
    Surface direct, general;
    drawDirect(direct, *layer, c.setup, c.colour);
    drawGeneral(general, *layer, c.setup, c.colour);
    // The golden tolerance, and in fact the very same pixels.
    EXPECT_LE(worstChannelDifference(direct, general), 3);
    EXPECT_EQ(worstChannelDifference(direct, general), 0);
    // With an empty clip no tile may show, so there is no ink to demand.
    if (std::string(c.name) != "everything clipped away") {
      EXPECT_GT(inkedPixels(direct, plain), 1000);
    }
  }
}

// blitFixedTiles returns whether it took the job. True does not mean that pixels changed: the
// first tile covers 94 to 105, outside the clip that ends at 55, and that row still expects true.
// False leaves the drawing to the general path.
TEST(RenderFixedTiles, TheDirectPathActsOnlyWhereItKeepsThePixels) {
  auto sheet = markerSheet();
  // The second tile, at x = 700, lies wholly past the 640-pixel frame and must not make the direct
  // path refuse.
  const gfx::DrawTiles fixed{sheet, {100, 100, 0, 700, 100, 1}, true, TILE_FIXED_SIZE};
  auto alphaSheet = Tilesheet::create(BitmapData::create(12, 12, true, 0, pfAlpha));
  alphaSheet->addTileRect(Rectangle(0, 0, 12, 12), Point(6, 6));
  struct Row {
    const char* name;
    bool image;
    gfx::DrawTiles tiles;
    ColorTransform colour;
    Prepare setup;
    bool direct;
  };
  const Row rows[] = {
      {"plain", true, fixed, ColorTransform(), [](cairo_t*) {}, true},
      {"whole-pixel clip", true, fixed, ColorTransform(),
       [](cairo_t* cr) {
         cairo_rectangle(cr, 5, 5, 50, 50);
         cairo_clip(cr);
       },
       true},
      {"empty clip", true, fixed, ColorTransform(),
       [](cairo_t* cr) {
         cairo_rectangle(cr, 5, 5, 0, 0);
         cairo_clip(cr);
       },
       true},
      {"fractional clip", true, fixed, ColorTransform(),
       [](cairo_t* cr) {
         // The left edge at 5.5 covers half of a pixel column, which a plain rectangle of whole
         // pixels cannot express.
         cairo_rectangle(cr, 5.5, 5, 50, 50);
         cairo_clip(cr);
       },
       false},
      {"no image target", false, fixed, ColorTransform(), [](cairo_t*) {}, false},
      {"scaled tiles", true, gfx::DrawTiles{sheet, {1, 1, 0}, true, 0}, ColorTransform(), [](cairo_t*) {}, false},
      {"alpha-only sheet", true, gfx::DrawTiles{alphaSheet, {1, 1, 0}, true, TILE_FIXED_SIZE}, ColorTransform(),
       [](cairo_t*) {}, false},
      {"alpha multiplier", true, fixed, ColorTransform(1, 1, 1, 0.5), [](cairo_t*) {}, false},
      {"other operator", true, fixed, ColorTransform(), [](cairo_t* cr) { cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE); },
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Surface out;
    // The extra reference lets both branches end in the same cairo_surface_destroy below, while
    // out keeps its own.
    cairo_surface_t* target = r.image ? cairo_surface_reference(out.s) : cairo_surface_create_for_rectangle(out.s, 0, 0, kW, kH);
    cairo_t* cr = cairo_create(target);
    r.setup(cr);
    EXPECT_EQ(render::blitFixedTiles(cr, r.tiles, Matrix(), r.colour), r.direct);
    // Refusing must leave the context usable, without a cairo error.
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_destroy(target);
  }
}

TEST(RenderFixedTiles, BitmapDrawPlacesTilesAlikeOnEitherRoute) {
  // Small targets are drawn straight onto one image surface (the direct
  // path), a target beyond a 4K frame records first (the general path); a
  // clip moves the surface's origin.
  auto sheetData = BitmapData::create(12, 12, true, 0xFF00FF00);
  auto sheet = Tilesheet::create(sheetData);
  sheet->addTileRect(Rectangle(0, 0, 12, 12), Point(6, 6));
  auto root = Sprite::create();
  root->graphics.drawTiles(sheet, {30, 30, 0, 3000, 2000, 0}, true, TILE_FIXED_SIZE);
  struct Row {
    const char* name;
    int w, h;
    std::optional<Rectangle> clip;
  };
  const Row rows[] = {{"direct", 60, 60, std::nullopt},
                      {"direct, clipped", 60, 60, Rectangle(27, 29, 20, 20)},
                      {"recorded", 4000, 2200, std::nullopt}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto b = BitmapData::create(r.w, r.h, true, 0);
    b->draw(*root, nullptr, nullptr, nullptr, r.clip ? &*r.clip : nullptr);
    // The tile at 30 with origin 6 covers 24 to 35. The clip starting at (27, 29) cuts its left
    // and top; its far edges, 47 and 49, lie beyond the tile.
    const int left = r.clip ? 27 : 24, top = r.clip ? 29 : 24;
    // The scan reaches four pixels past the tile on each side, so a shifted or enlarged tile fails
    // too.
    for (int y = 20; y < 40; ++y)
      for (int x = 20; x < 40; ++x) {
        const bool inside = x >= left && x <= 35 && y >= top && y <= 35;
        ASSERT_EQ(b->getPixel32(x, y), inside ? 0xFF00FF00u : 0u) << x << ", " << y;
      }
    if (r.w > 3000) {
      // The top left pixel of the second tile: 3000 - 6 and 2000 - 6.
      EXPECT_EQ(b->getPixel32(2994, 1994), 0xFF00FF00u);
    }
  }
}

TEST(RenderFixedTiles, TheVectorBlendAgreesWithTheScalarOneAndBothWithCairo) {
  // Every source alpha, colours at and inside the premultiplied bound, over
  // varied targets; row lengths that leave a tail after the 4-pixel steps.
  std::vector<uint32_t> src, dst;
  uint32_t seed = 99;
  auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (uint32_t a = 0; a < 256; ++a)
    for (int k = 0; k < 16; ++k) {
      // Premultiplied colours may not exceed their alpha, and the modulo by a + 1 keeps them in 0
      // to a. The first of each 16 sets green to exactly a, the bound itself.
      const uint32_t r = a ? next() % (a + 1) : 0, g = k == 0 ? a : (a ? next() % (a + 1) : 0), b = a ? next() % (a + 1) : 0;
      src.push_back(a << 24 | r << 16 | g << 8 | b);
      const uint32_t da = next() & 0xFF;
      // The order of these next() calls is not fixed by the language, so the values may differ
      // between compilers. The test holds anyway, as every route blends the same arrays.
      dst.push_back(da << 24 | (next() % (da + 1)) << 16 | (next() % (da + 1)) << 8 | (next() % (da + 1)));
    }
  // Runs of whole-opaque and whole-clear groups take the shortcuts.
  for (int i = 0; i < 8; ++i) src.push_back(0xFF123456u), dst.push_back(0x80402010u);
  for (int i = 0; i < 8; ++i) src.push_back(0), dst.push_back(0x80402010u);
  // 256 * 16 + 16 = 4112 pixels.
  const int n = int(src.size());

  auto viaCairo = dst;
  // Both surfaces use the vectors' own memory, so the vectors must not be resized until the
  // surfaces are destroyed.
  cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(src.data()),
                                                          CAIRO_FORMAT_ARGB32, n, 1, n * 4);
  cairo_surface_t* d = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(viaCairo.data()),
                                                          CAIRO_FORMAT_ARGB32, n, 1, n * 4);
  cairo_t* cr = cairo_create(d);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // The flush completes cairo's drawing before viaCairo is read as plain memory.
  cairo_surface_flush(d);
  cairo_surface_destroy(d);
  cairo_surface_destroy(s);

  auto scalar = dst;
  render::blendOverRowScalar(scalar.data(), src.data(), n);
  EXPECT_EQ(scalar, viaCairo);
  for (int len : {0, 1, 3, 4, 5, 7, 8, 13, n}) {
    SCOPED_TRACE(len);
    auto vec = dst, ref = dst;
    // Starting one pixel in shifts the row off the buffer's own alignment, and the cap at n - 1
    // keeps the longest run inside: 4111 pixels, a tail of 3 after the 4-pixel steps.
    render::blendOverRow(vec.data() + 1, src.data() + 1, std::min(len, n - 1));
    render::blendOverRowScalar(ref.data() + 1, src.data() + 1, std::min(len, n - 1));
    // Whole buffers are compared, so a write before the start or past the length shows up as well.
    EXPECT_EQ(vec, ref);
  }
}

}  // namespace
}  // namespace nme
