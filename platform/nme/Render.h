#pragma once
// The cairo renderer of the display list.
//
// Vector fills use the even-odd rule; a fill left open is closed when drawn.
// A hairline (thickness 0) is stroked in device space, one pixel wide; a
// thicker line is stroked in the object's space, so its width scales.
// Bitmaps and tiles are drawn from a premultiplied copy of their pixels that
// is remade when the bitmap's change count moves on; bitmaps beyond cairo's
// 32,767-pixel limit are drawn in pieces.  Objects whose placement or
// coordinates are not finite, or whose placement is singular, are skipped.

#include <cairo.h>

#include <memory>

#include "platform/nme/ColorTransform.h"
#include "platform/nme/DisplayObject.h"
#include "platform/nme/Matrix.h"

namespace nme {

class BitmapData;

// Edge anti-aliasing of fills, strokes and bitmap edges: on by default; a
// switch for tests that want exact coverage.  Read when a draw starts.
void setEdgeAntialiasing(bool on);
bool edgeAntialiasing();

// The largest bitmap side cairo draws in one piece.
inline constexpr int kMaxSurfaceSide = 32767;

// Draws `object` and its children onto cr.  `placement` maps the object's
// own coordinates to cr's device space (the object's own placement is not
// added: callers that want it pass `object.concatenatedMatrix()` or its
// equivalent).  `colour` is applied on top of the children's colour
// transforms and alphas; the object's own ones are applied only when
// `ownTransform` is true.  Throws std::runtime_error when cairo fails.
void renderDisplayObject(cairo_t* cr, const DisplayObject& object, const Matrix& placement,
                         const ColorTransform& colour = ColorTransform(), bool ownTransform = true);

// A std::runtime_error "<what> - <cairo's text>" when cr is in an error
// state.
void checkCairo(cairo_t* cr, const char* what);

// Pixel conversions between a bitmap and cairo's premultiplied ARGB32.
uint32_t premultiplyArgb(uint32_t straight);
uint32_t unpremultiplyArgb(uint32_t premultiplied);

}  // namespace nme
