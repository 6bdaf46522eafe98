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
  double bx = 0, by = 0;
  for (int i = 0; i < 4; ++i) {
    double x = i < 2 ? r.x : r.x + r.width;
    double y = (i == 0 || i == 3) ? r.y : r.y + r.height;
    double dx = x * extractionScale, dy = y * yScale;
    double px = centreX + dx * c + dy * s;
    double py = centreY - dx * s + dy * c;
    // The first corner starts the search; later ones must score strictly lower.
    if (i == 0 || bx + by * 2 > px + py * 2) bx = px, by = py;
  }
  return nme::Point::make(bx, by);
}

}  // namespace pnd
