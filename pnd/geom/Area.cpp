/*
 * Finds a region's anchor by scaling and rotating the four corners of a rectangle about the area's
 * centre and keeping the lowest-scoring point.
 */
#include "pnd/geom/Area.h"

#include <cmath>
#include <stdexcept>

#include "platform/io/Trace.h"

namespace pnd {

nme::PointRef Area::getAnchor(const nme::RectangleRef& r) const {
  if (!r) return nme::Point::make(0, 0);
  return getAnchor(*r);
}

nme::PointRef Area::getAnchor(const nme::Rectangle& r) const {
  if (!rect) throw std::logic_error("Area.getAnchor - area has no rect");
  double yScale = minor / rect->height;
  corvane::io::trace(r.toString() + "/" + rect->toString());
  double c = std::cos(angle), s = std::sin(angle);
  // The search starts from (centreX, 2 centreY); a corner replaces the
  // candidate only when it scores strictly lower.
  double bx = centreX, by = centreY * 2;
  for (int i = 0; i < 4; ++i) {
    // The corners run (left, top), (left, bottom), (right, bottom), (right, top); this order
    // settles ties.
    double x = i < 2 ? r.x : r.x + r.width;
    double y = (i == 0 || i == 3) ? r.y : r.y + r.height;
    double dx = x * extractionScale, dy = y * yScale;
    // Image y grows downward, so a positive angle turns the first axis upward: at 90 degrees, dx =
    // 10 lands 10 pixels above the centre.
    double px = centreX + dx * c + dy * s;
    double py = centreY - dx * s + dy * c;
    if (bx + by * 2 > px + py * 2) bx = px, by = py;
  }
  return nme::Point::make(bx, by);
}

}  // namespace pnd
