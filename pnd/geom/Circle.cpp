/*
 * Tests points against a circle known only by the two ends of a diameter.
 */
#include "pnd/geom/Circle.h"

#include <stdexcept>

namespace pnd {

bool Circle::contains(double x, double y) const {
  double dx = x - (x0 + x1) * 0.5;
  double dy = y - (y0 + y1) * 0.5;
  double ex = x1 - x0;
  double ey = y1 - y0;
  // A quarter of the squared diameter is the squared radius: ends (0, 0) and (6, 8) give 25, so
  // (3, 9), 5 from the centre (3, 4), is inside.
  return (ex * ex + ey * ey) * 0.25 >= dx * dx + dy * dy;
}

bool Circle::contains(const nme::PointRef& p) const {
  if (!p) throw std::invalid_argument("Circle.contains - null point");
  return contains(p->x, p->y);
}

}  // namespace pnd
