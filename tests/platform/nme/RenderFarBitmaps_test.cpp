// Bitmaps and tiles that land far beyond what cairo can hold are passed
// over; passing over them must not keep anything of them alive.

#include <gtest/gtest.h>

#include <cairo.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/nme/Bitmap.h"
#include "platform/nme/RenderInternal.h"
#include "platform/nme/Shape.h"
#include "platform/nme/DisplayObject.h"
#include "platform/nme/Tilesheet.h"

namespace nme {
namespace {

// Each draw of a source far away leaves the reference count of the
// bitmap's cached surface as it was: a pattern made for a region that is
// then skipped is released too.
TEST(RenderFarBitmaps, ARegionPassedOverKeepsNoReferenceToItsBitmap) {
  const double far = 4 * render::kDeviceLimit;
  struct Case {
    const char* what;
    std::function<DisplayObjectRef(const BitmapDataRef&)> make;
  } cases[] = {
      {"a bitmap far right",
       [far](const BitmapDataRef& b) {
         auto bitmap = Bitmap::create(b);
         bitmap->x = far;
         return DisplayObjectRef(bitmap);
       }},
      {"scaled tiles far off in every direction, one in sight",
       [far](const BitmapDataRef& b) {
         auto sheet = Tilesheet::create(b);
         sheet->addTileRect(Rectangle(0, 0, 8, 8), Point(4, 4));
         auto layer = Sprite::create();
         layer->scaleX = layer->scaleY = 3;
         layer->graphics.drawTiles(sheet, {far, 0, 0, -far, 5, 0, 10, far, 0, 10, -far, 0, 6, 6, 0}, true, 0);
         return DisplayObjectRef(layer);
       }},
      {"scaled tiles far off, smoothed and tinted",
       [far](const BitmapDataRef& b) {
         auto sheet = Tilesheet::create(b);
         sheet->addTileRect(Rectangle(0, 0, 8, 8), Point(4, 4));
         auto layer = Sprite::create();
         layer->scaleX = layer->scaleY = 1e6;
         layer->transform.colorTransform = ColorTransform(0.5, 1, 1, 1);
         layer->graphics.drawTiles(sheet, {far, far, 0}, true, 0);
         return DisplayObjectRef(layer);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = BitmapData::create(16, 16, true, 0xFFFF0000u);
    std::shared_ptr<const void> keep;
    cairo_surface_t* surface = render::wholePremultiplied(*source, keep);
    ASSERT_NE(surface, nullptr);
    const unsigned before = cairo_surface_get_reference_count(surface);
    const DisplayObjectRef shown = c.make(source);
    auto target = BitmapData::create(64, 48, true, 0);
    for (int frame = 0; frame < 3; ++frame) target->draw(*shown);
    EXPECT_EQ(cairo_surface_get_reference_count(surface), before);
  }
}

}  // namespace
}  // namespace nme
