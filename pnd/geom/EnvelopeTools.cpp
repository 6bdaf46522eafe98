/*
 * Compares envelopes with points and with each other using plain comparisons, which are false for
 * NaN, so an empty envelope holds no point and intersects nothing in y.
 */
#include "pnd/geom/EnvelopeTools.h"

#include <stdexcept>

#include "pnd/geom/NanMath.h"

namespace pnd::EnvelopeTools {

Envelope& addArray(Envelope& e, const std::vector<nme::PointRef>& points) {
  // A separate pass, because checking while adding would leave e partly grown when a null comes
  // late.
  for (const auto& p : points)
    if (!p) throw std::invalid_argument("addArray - null point in the list");
  for (const auto& p : points) e.add(p->x, p->y);
  return e;
}

std::vector<nme::PointRef> getBounds(const Envelope& e) {
  return {nme::Point::make(e.xMin, e.yMin), nme::Point::make(e.xMax, e.yMin), nme::Point::make(e.xMax, e.yMax),
          nme::Point::make(e.xMin, e.yMax)};
}

bool intersectY(const Envelope& a, const Envelope& b) { return b.yMax > a.yMin && a.yMax > b.yMin; }

double overlapY(const Envelope& a, const Envelope& b) {
  // Disjoint ranges 0..2 and 5..9 give 2 - 5 = -3, raised to 0. std::max(0.0, NaN) would answer 0
  // and hide an empty operand.
  return nanMax(0.0, nanMin(a.yMax, b.yMax) - nanMax(a.yMin, b.yMin));
}

bool hasPoint(const Envelope& e, const nme::Point& p) {
  return p.x >= e.xMin && p.x < e.xMax && p.y >= e.yMin && p.y < e.yMax;
}

bool hasPoint(const Envelope& e, const nme::PointRef& p) { return p && hasPoint(e, *p); }

bool contains(const Envelope& a, const Envelope& b) {
  return a.xMax >= b.xMax && a.yMax >= b.yMax && b.xMin >= a.xMin && b.yMin >= a.yMin;
}

}  // namespace pnd::EnvelopeTools
