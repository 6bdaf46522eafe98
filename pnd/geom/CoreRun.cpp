/*
 * Implements an interval along a row's axis that can absorb overlapping neighbours and be turned
 * back into image points. The end points come from the row's interp(), so they follow the row's
 * current axis.
 */
#include "pnd/geom/CoreRun.h"

#include <stdexcept>

#include "platform/nme/Number.h"
#include "pnd/geom/CoreRow.h"
#include "pnd/geom/NanMath.h"

namespace pnd {

CoreRun::CoreRun(CoreRow* row, const PolygonRef& poly, double along0, double along1)
    : row(row), along0(along0), along1(along1), polys(std::make_shared<PolyList>(PolyList{poly})) {}

nme::Point CoreRun::getP0() const {
  if (!row) throw std::logic_error("CoreRun.getP0 - no row");
  return row->interp(along0);
}

nme::Point CoreRun::getP1() const {
  if (!row) throw std::logic_error("CoreRun.getP1 - no row");
  return row->interp(along1);
}

// Strict, so touching intervals stay apart: 0..10 and 10..20 compare 10 > 10.
bool CoreRun::overlaps(double a0, double a1) const { return nanMin(a1, along1) > nanMax(a0, along0); }

bool CoreRun::merge(CoreRun& other) {
  // Without the self check, a run would list its polygons twice and then lose the list.
  if (&other == this || !overlaps(other.along0, other.along1)) return false;
  along0 = nanMin(along0, other.along0);
  along1 = nanMax(along1, other.along1);
  // A fresh list leaves the old one unchanged for anyone still sharing it.
  auto joined = std::make_shared<PolyList>();
  if (polys) joined->insert(joined->end(), polys->begin(), polys->end());
  if (other.polys) joined->insert(joined->end(), other.polys->begin(), other.polys->end());
  polys = std::move(joined);
  // Marks the other run as absorbed; its interval stays as it was, and removing it is left to the
  // caller.
  other.polys = nullptr;
  return true;
}

std::string CoreRun::toString() const {
  return "CoreRun(" + std::to_string(nme::saturatingInt(along0)) + "," + std::to_string(nme::saturatingInt(along1)) +
         ": " + nme::formatNumber(depth0) + "," + nme::formatNumber(depth1) + ")";
}

}  // namespace pnd
