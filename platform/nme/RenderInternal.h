#pragma once
// Pieces of the cairo renderer shared by its source files.

#include <cairo.h>

#include <memory>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "platform/nme/ColorTransform.h"
#include "platform/nme/Graphics.h"
#include "platform/nme/Matrix.h"

namespace nme::render {

// Device coordinates cairo can hold exactly (it keeps them in 24.8 fixed
// point, and extents, twice as wide, must fit too): geometry reaching
// further is clipped to this box first.
inline constexpr double kDeviceLimit = double(1 << 21);

// cr's current matrix set to m (the caller checked m is usable).
void setMatrix(cairo_t* cr, const Matrix& m);

// A colour 0xRRGGBB with alpha through a colour transform, as cairo's
// source.
void setSourceColour(cairo_t* cr, uint32_t rgb, double alpha, const ColorTransform& ct);

// Draws the pixels `src` (whole pixels of the bitmap) with their top-left
// corner at (dx, dy) in cr's current user space.  An alpha-only bitmap is
// white with its byte as alpha; the colour transform tints it.
struct IntBox {
  int x, y, w, h;
};
void drawBitmapRegion(cairo_t* cr, const BitmapData& bitmap, IntBox src, double dx, double dy, bool smooth,
                      const ColorTransform& ct);

// The bitmap's cached premultiplied ARGB32 copy when it is not alpha-only
// and fits one cairo surface, else null; `keep` holds the copy alive.
cairo_surface_t* wholePremultiplied(const BitmapData& bitmap, std::shared_ptr<const void>& keep);

// Fixed-size tiles of an opaque-or-ARGB sheet, without a colour transform,
// onto an ARGB32 image target whose clip is one whole-pixel rectangle: each
// tile's premultiplied pixels blended over the target's pixels at its
// whole-pixel position (the same pixels cairo's OVER gives).  False, with
// nothing drawn, when the case is not that one.
bool blitFixedTiles(cairo_t* cr, const gfx::DrawTiles& tiles, const Matrix& m, const ColorTransform& ct);

// Premultiplied `src` over `dst`, n pixels, exactly as cairo's OVER rounds.
void blendOverRow(uint32_t* dst, const uint32_t* src, int n);
void blendOverRowScalar(uint32_t* dst, const uint32_t* src, int n);

// Draws recorded vector commands; m maps the graphics' space to device
// space.
void drawGraphics(cairo_t* cr, const Graphics& g, const Matrix& m, const ColorTransform& ct);

}  // namespace nme::render
namespace nme {
class TextField;
// A text field's lines; m maps the field's space to device space.
void drawTextField(cairo_t* cr, const TextField& field, const Matrix& m, const ColorTransform& ct);
}  // namespace nme
