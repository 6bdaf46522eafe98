// The cell network's working image of an area of a photograph, drawn the
// way the network was trained on it: the whole area scaled to fit within
// the working size (s = min(width / w, height / h)), centred, and every
// pixel whose centre lies outside the area's box grey (0xFF808080), so
// nothing of the area is cut off and nothing outside it is searched.
#pragma once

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

// Grey over every pixel whose centre lies outside the box (x0, y0) - (x1, y1).
void greyOutside(nme::BitmapData& bitmap, double x0, double y0, double x1, double y1);

}  // namespace corvane
