// The cell network's working image of an area of a photograph, drawn the
// way the network was trained on it: the whole area scaled to fit within
// the working size (s = min(width / w, height / h)), centred, and every
// pixel whose centre lies outside the area's box grey (0xFF808080), so
// nothing of the area is cut off and nothing outside it is searched.
#pragma once

#include <cmath>
#include <functional>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Matrix.h"
#include "platform/nme/Rectangle.h"
#include "pnd/SourceInfo.h"

namespace corvane {

// width x height (with transpose, the request drawn with its axes exchanged:
// height x width, the area lying on its side).  `matrix` is set to map the
// working image's pixels to image pixels.  The provider, when given, yields
// the photograph already in memory.  Throws "No working image for <name>"
// when the loader gives none (no size recorded, no image).
nme::BitmapDataRef fittedWorkingImage(pnd::SourceInfo& source, const nme::Rectangle& area, int width, int height,
                                      nme::Matrix& matrix, const std::function<nme::BitmapDataRef()>& provider,
                                      bool transpose = false);

// Whether an area holds pixels to search: finite, wider and higher than
// nothing (the loader draws no working image of any other).
inline bool hasPixels(const nme::Rectangle& area) {
  return area.width > 0 && area.height > 0 && std::isfinite(area.x) && std::isfinite(area.y) &&
         std::isfinite(area.width) && std::isfinite(area.height);
}

// An area standing taller than wide (a photograph stored a quarter turn
// from upright) lies on its side in the cell network's working image.
inline bool liesOnItsSide(const nme::Rectangle& area) { return area.height > area.width; }

// The cell network's working image of an area: width x height (the
// landscape size), the area lying on its side when `liesOnItsSide`, so that
// a standing frame is drawn at the scale of the same frame lying, not at the
// fraction of it that fits its height into the working image's.
nme::BitmapDataRef cellWorkingImage(pnd::SourceInfo& source, const nme::Rectangle& area, int width, int height,
                                    nme::Matrix& matrix, const std::function<nme::BitmapDataRef()>& provider);

// The largest reduction (1, 2, 4 or 8) at which a picture showing the
// photograph at `scale` (picture pixels per image pixel) is still made by
// shrinking, never by enlarging.
int decodeDenominator(double scale);

// The photograph decoded once for a job's working images.
struct SharedPhoto {
  nme::BitmapDataRef bitmap;  // null: none could be made (the loader reads the file)
  int denominator = 1;        // the reduction it was decoded at
};
// The source's photograph decoded at the largest reduction that still
// serves the finest scale its pictures need (`finestScale` of the
// photograph's size; without `scaled`: at full size).  A JPEG's size comes
// from its header, over the one the source recorded (the file may have been
// replaced since), and is recorded on the source; any other photograph is
// decoded whole and its size recorded.
SharedPhoto decodeSharedPhoto(pnd::SourceInfo& source, const std::function<double(int width, int height)>& finestScale,
                              bool scaled);

// Grey over every pixel whose centre lies outside the box (x0, y0) - (x1, y1).
void greyOutside(nme::BitmapData& bitmap, double x0, double y0, double x1, double y1);

}  // namespace corvane
