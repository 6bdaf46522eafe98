#pragma once
// One row strip of a core tray: a Core made from the row quadrilateral (its
// corners copied) with the runs of core found along it.
//
// A row owns its runs; each run links back to the row, so a row neither
// copies nor moves once built.

#include <vector>

#include "pnd/geom/Core.h"
#include "pnd/geom/CoreRun.h"
#include "pnd/geom/Polygon.h"

namespace pnd {

class CoreRow : public Core {
 public:
  // The runs, sorted by along0 (NaN last, equal starts in list order), the
  // overlapping ones merged; empty when no core polygon lies in the row.
  std::vector<CoreRun> coreRuns;
  // Sum of the runs' lengths, in pixels.
  double activeLength = 0.0;

  // corners: the row quadrilateral (copied; fails as Core.set).  corePolys:
  // the candidate core polygons; those whose vertex mean lies in `bounds`
  // (half-open) become runs spanning their vertices' projections on the axis.
  CoreRow(const Polygon& corners, const std::vector<PolygonRef>& corePolys);
  // A label polygon as the corners; a null one has no corners and fails as
  // Core.set does.
  CoreRow(const PolygonRef& corners, const std::vector<PolygonRef>& corePolys)
      : CoreRow(corners ? *corners : Polygon{}, corePolys) {}
  CoreRow(const CoreRow&) = delete;
  CoreRow& operator=(const CoreRow&) = delete;

  // The point a pixels along the axis from p0: p0 + a * alongDir.
  nme::Point interp(double a) const { return nme::Point(p0.x + a * alongDir.x, p0.y + a * alongDir.y); }
};

}  // namespace pnd
