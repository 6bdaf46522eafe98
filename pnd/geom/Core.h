#pragma once
// One quadrilateral piece of drill core, or one row strip, in a photograph of
// a core tray: four corners (expected top-left, top-right, bottom-right,
// bottom-left), the axis from the middle of the left side to the middle of the
// right side, the unit direction along it and a thickness.
//
// The derived fields follow the corners by formula whatever their order: with
// another order `bounds` can have a negative width or height and then contains
// nothing.  `thick` is the vertical extent alone (y coordinates only).
//
// A core made without corners has `points` null; every operation that needs
// the corners then fails "Core.<operation> - no points" (std::logic_error) and
// changes nothing.

#include <vector>

#include "platform/nme/Matrix.h"
#include "platform/nme/Point.h"
#include "platform/nme/Rectangle.h"
#include "pnd/geom/Polygon.h"

namespace pnd {

class Core {
 public:
  // Top-left at corner 0, size (corner 2 - corner 0).
  nme::Rectangle bounds;
  // The corners; the array given to `set` itself.  Null without corners.
  PolygonRef points;
  nme::Point p0;        // midpoint of corners 0 and 3
  nme::Point p1;        // midpoint of corners 1 and 2
  nme::Point alongDir;  // unit p0 -> p1, (0, 0) when the axis is 1e-7 long or shorter
  double thick = 0.0;   // ((c3.y - c0.y) + (c2.y - c1.y)) / 2

  // No corners.
  Core() = default;
  // Each of the corners copied into a new point; null gives no corners.
  explicit Core(const PolygonRef& corners);
  explicit Core(const Polygon& corners);

  // The array itself becomes `points` and every derived field is recomputed.
  // Fails "Core.set - expected 4 corners" (fewer than four, or a null array)
  // or "Core.set - null corner" (std::invalid_argument) and changes nothing.
  void set(const PolygonRef& corners);

  // x: the squared distance from the point to the axis segment; y: the
  // fraction (index + t) / count of a sequence of count cores, t the clamped
  // projection parameter (0 at p0, 1 at p1).  With shift the point is first
  // moved down by 0.4 * thick.  An axis of zero length answers NaN for both.
  nme::Point getDistFrac(const nme::Point& point, int index, int count, bool shift = false) const;
  // x: the squared distance plus the square of (expectedFrac - frac) * thick *
  // count * 0.25 when expectedFrac >= 0 (a NaN expectation adds nothing);
  // y: t itself.
  nme::Point getDistCore(const nme::Point& point, int index, int count, double expectedFrac) const;
  // p0 + (p1 - p0) * t; t is not clamped.
  nme::Point interpPos(double t) const;
  // (point - p0) . alongDir: the signed distance along the axis in pixels.
  double getAlong(const nme::Point& point) const;
  // Every corner through the matrix into a new array, then `set`.
  void transform(const nme::Matrix& matrix);
  // In place: bounds, corners and axis ends scaled, thick times sy; alongDir
  // is left as it is (not renormalised) and `set` is not called.
  void scale(double sx, double sy);

 private:
  struct Projection {
    double dist2;
    double t;
    double frac;
  };
  Projection project(double x, double y, int index, int count) const;
  void requirePoints(const char* operation) const;
};

// How far along a sequence of cores a point lies: the fraction (getDistFrac
// without shift) on the core whose axis is nearest, the first on a tie;
// cores whose distance is not a number never win; 0.5 for no cores (or when
// no distance is a number).
double corePointPosition(const std::vector<Core>& cores, const nme::Point& point);

}  // namespace pnd
