#pragma once
// Region masks to and from the platform kit's alpha-only bitmaps.

#include <memory>
#include <vector>

#include "pnd/geom/AlphaMask.h"
#include "pnd/geom/Polygon.h"

namespace nme {
class BitmapData;
}

namespace pnd {

// Outlines of a one-byte-per-pixel bitmap's regions, offset by (x, y); the
// bitmap is not changed (its alpha bytes are copied first).
std::vector<Polygon> traceMasks(const nme::BitmapData& bitmap, int x, int y);

// A new alpha-only bitmap holding the mask's bytes.
std::shared_ptr<nme::BitmapData> maskToBitmap(const AlphaMask& mask);

// A new mask holding the bitmap's alpha bytes.
AlphaMaskRef maskFromBitmap(const nme::BitmapData& bitmap);

}  // namespace pnd
