#pragma once
// One quadrilateral piece of drill core in a tray photograph: its four
// corners (top-left, top-right, bottom-right, bottom-left) and the axis that
// runs from the middle of the left side to the middle of the right side.
// Only what placing a point along a sequence of cores needs so far.

#include <array>
#include <vector>

#include "platform/nme/Point.h"
#include "pnd/geom/Polygon.h"

namespace pnd {

class Core {
 public:
  // Copies the first four points; the polygon must hold at least four.
  explicit Core(const Polygon& corners);

  std::array<nme::Point, 4> points;
  nme::Point p0;  // midpoint of corners 0 and 3
  nme::Point p1;  // midpoint of corners 1 and 2

  struct DistFrac {
    double dist2;  // squared distance from the point to the axis segment
    double frac;   // (index + t) / count, t the clamped axis parameter
  };
  // The point against this core, the index-th of count cores.
  DistFrac getDistFrac(const nme::Point& point, int index, int count) const;
};

// How far along a sequence of cores a point lies, 0 … 1: the fraction on the
// core whose axis is nearest (the first on a tie); 0.5 for no cores.
double corePointPosition(const std::vector<Core>& cores, const nme::Point& point);

}  // namespace pnd
