#pragma once
// One continuous stretch of core inside a row of a tray: the interval it
// covers along the row's axis (pixels from the row's p0 along alongDir), the
// core polygons that make it up, and the depth interval given to it.
//
// `row` is a plain link to the row that holds the run; it does not own, and
// is valid while the row (and the interpretation holding it) lives.  `polys`
// holds the label data's own polygons, never copies; it is null once the run
// has been merged into another.

#include <memory>
#include <string>
#include <vector>

#include "platform/nme/Point.h"
#include "pnd/geom/Polygon.h"

namespace pnd {

class CoreRow;

class CoreRun {
 public:
  using PolyList = std::vector<PolygonRef>;

  CoreRow* row = nullptr;
  double depth0 = 0.0;
  double depth1 = 0.0;
  double along0 = 0.0;
  double along1 = 0.0;
  std::shared_ptr<PolyList> polys;

  // `polys` becomes a new list holding poly; depths stay 0.
  CoreRun(CoreRow* row, const PolygonRef& poly, double along0, double along1);

  double length() const { return along1 - along0; }
  double get_length() const { return length(); }
  void setDepthRange(double d0, double d1) {
    depth0 = d0;
    depth1 = d1;
  }
  // The row's interp at along0 / along1; fail "CoreRun.getP0 - no row" /
  // "CoreRun.getP1 - no row" on a run without a row.
  nme::Point getP0() const;
  nme::Point getP1() const;
  // The intervals share more than a point: min(a1, along1) > max(a0, along0).
  bool overlaps(double a0, double a1) const;
  // When the intervals overlap: this run spans both, its polys become a new
  // list of its own followed by the other's, the other's polys become null;
  // true.  Otherwise false and nothing changes.
  bool merge(CoreRun& other);
  // "CoreRun(<along0>,<along1>: <depth0>,<depth1>)": the along values
  // truncated toward zero, the depths as "%.15g".
  std::string toString() const;
};

}  // namespace pnd
