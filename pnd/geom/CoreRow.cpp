#include "pnd/geom/CoreRow.h"

#include <cmath>

#include "pnd/geom/CoreInfo.h"
#include "pnd/geom/NanMath.h"
#include "pnd/geom/StableSort.h"

namespace pnd {

namespace {

// Ascending start, a start that is not a number last.
int byStart(const CoreRun& a, const CoreRun& b) {
  const bool before = !std::isnan(a.along0) && (std::isnan(b.along0) || a.along0 < b.along0);
  return before ? -1 : 1;
}

}  // namespace

CoreRow::CoreRow(const Polygon& corners, const std::vector<PolygonRef>& corePolys) : Core(corners) {
  for (const auto& poly : corePolys) {
    if (!poly || poly->empty()) continue;
    const nme::Point c = CoreInfo::centroid(*poly);
    if (!bounds.contains(c.x, c.y)) continue;
    double lo = getAlong(*poly->front());
    double hi = lo;
    for (const auto& v : *poly) {
      const double a = getAlong(*v);
      lo = nanMin(lo, a);
      hi = nanMax(hi, a);
    }
    coreRuns.emplace_back(this, poly, lo, hi);
  }
  stableMergeSort(coreRuns, byStart);
  // Sorted by start, one pass joins every chain of overlapping runs; runs that
  // only touch stay apart.
  for (size_t i = 0; i + 1 < coreRuns.size(); ++i) {
    for (size_t j = i + 1; j < coreRuns.size();) {
      if (coreRuns[i].merge(coreRuns[j]))
        coreRuns.erase(coreRuns.begin() + std::ptrdiff_t(j));
      else
        ++j;
    }
  }
  for (const auto& run : coreRuns) activeLength += run.length();
}

}  // namespace pnd
