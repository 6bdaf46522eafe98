/*
 * Grows and intersects boxes, relying on NaN bounds to mark an empty one. The first point or box
 * added to an empty envelope becomes its bounds, and later ones can only widen them. intersect
 * leaves both operands alone and builds its result through create.
 */
#include "pnd/geom/Envelope.h"

#include "platform/nme/Number.h"
#include "pnd/geom/NanMath.h"

namespace pnd {

Envelope Envelope::create(double x0, double y0, double x1, double y1) {
  Envelope e;
  e.xMin = x0;
  e.yMin = y0;
  e.xMax = x1;
  e.yMax = y1;
  return e;
}

Envelope Envelope::init(double x, double y) { return create(x, y, x, y); }

void Envelope::add(double x, double y) {
  if (valid()) {
    if (x < xMin) xMin = x;
    if (y < yMin) yMin = y;
    if (x > xMax) xMax = x;
    if (y > yMax) yMax = y;
  } else {
    xMin = xMax = x;
    yMin = yMax = y;
  }
}

bool Envelope::addEnvelope(const Envelope& other) {
  if (!other.valid()) return false;
  // Comparisons with NaN are false, so without this copy an empty envelope would stay empty.
  if (!valid()) {
    *this = other;
    return true;
  }
  bool changed = false;
  if (xMin > other.xMin) xMin = other.xMin, changed = true;
  if (yMin > other.yMin) yMin = other.yMin, changed = true;
  if (other.xMax > xMax) xMax = other.xMax, changed = true;
  if (other.yMax > yMax) yMax = other.yMax, changed = true;
  return changed;
}

Envelope Envelope::intersect(const Envelope& other) const {
  double x0 = nanMax(xMin, other.xMin), x1 = nanMin(xMax, other.xMax);
  double y0 = nanMax(yMin, other.yMin), y1 = nanMin(yMax, other.yMax);
  // Ranges 0..4 and 4..9 give x0 = x1 = 4, which passes with width 0. An empty operand makes x0
  // NaN, and the result is then empty on either return.
  if (x0 > x1 || y0 > y1) return Envelope();
  return create(x0, y0, x1, y1);
}

std::string Envelope::toString() const {
  if (!valid()) return "Envelope(new)";
  using nme::formatNumber;
  return "Envelope(" + formatNumber(xMin) + "," + formatNumber(yMin) + "..." + formatNumber(xMax) + "," +
         formatNumber(yMax) + ")";
}

}  // namespace pnd
