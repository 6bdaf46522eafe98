/*
 * Keeps a quadrilateral and the axis derived from it, and measures points against that axis. The
 * constructors and transform() go through set(), which checks the corners and then computes every
 * derived field; scale() instead adjusts the fields directly. The distance queries share
 * project(), and corePointPosition() uses them to place a point along a whole sequence of cores.
 */
#include "pnd/geom/Core.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "pnd/geom/NanMath.h"

namespace pnd {

namespace {

// Gives the core points of its own, so that a later scale(), which writes into the points, does
// not alter the caller's corners.
PolygonRef copyCorners(const Polygon& corners) {
  auto copy = std::make_shared<Polygon>();
  copy->reserve(corners.size());
  for (const auto& c : corners) {
    if (!c) throw std::invalid_argument("Core.set - null corner");
    copy->push_back(nme::Point::make(c->x, c->y));
  }
  return copy;
}

}  // namespace

Core::Core(const PolygonRef& corners) {
  if (corners) set(copyCorners(*corners));
}

Core::Core(const Polygon& corners) { set(copyCorners(corners)); }

void Core::requirePoints(const char* operation) const {
  if (!points) throw std::logic_error(std::string("Core.") + operation + " - no points");
}

void Core::set(const PolygonRef& corners) {
  if (!corners || corners->size() < 4) throw std::invalid_argument("Core.set - expected 4 corners");
  // All four corners are checked before the first assignment, so a failure leaves the old state
  // whole. Corners past the fourth are kept in points but not checked or used here.
  for (size_t i = 0; i < 4; ++i)
    if (!(*corners)[i]) throw std::invalid_argument("Core.set - null corner");
  const nme::Point& c0 = *(*corners)[0];
  const nme::Point& c1 = *(*corners)[1];
  const nme::Point& c2 = *(*corners)[2];
  const nme::Point& c3 = *(*corners)[3];
  points = corners;
  bounds = nme::Rectangle(c0.x, c0.y, c2.x - c0.x, c2.y - c0.y);
  p0 = nme::Point((c0.x + c3.x) * 0.5, (c0.y + c3.y) * 0.5);
  p1 = nme::Point((c1.x + c2.x) * 0.5, (c1.y + c2.y) * 0.5);
  // The mean height of the left and right sides. Corners (0, 0), (100, 0), (100, 20), (0, 20) give
  // thick 20, p0 (0, 10), p1 (100, 10) and alongDir (1, 0).
  thick = ((c3.y - c0.y) + (c2.y - c1.y)) * 0.5;
  const double dx = p1.x - p0.x;
  const double dy = p1.y - p0.y;
  double len = std::sqrt(dx * dx + dy * dy);
  // Beyond about 1e154 the squares overflow and the axis would lose its
  // direction (1 / infinity is 0); its length itself is still a number.
  if (std::isinf(len) && std::isfinite(dx) && std::isfinite(dy)) len = std::hypot(dx, dy);
  const double s = std::fabs(len) > 1e-7 ? 1.0 / len : 0.0;
  alongDir = nme::Point(dx * s, dy * s);
}

Core::Projection Core::project(double x, double y, int index, int count) const {
  const double ax = p1.x - p0.x;
  const double ay = p1.y - p0.y;
  // A zero-length axis divides zero by zero: t, and with it everything, is NaN.
  double t = ((x - p0.x) * ax + (y - p0.y) * ay) / (ax * ax + ay * ay);
  // The clamp makes a point beyond either end measure its distance to that end, not to the endless
  // line.
  t = nanMax(0.0, nanMin(1.0, t));
  const double ex = x - (p0.x + t * ax);
  const double ey = y - (p0.y + t * ay);
  // Each core takes an equal share of the sequence whatever its length: index 2 of 4 with t = 0.5
  // gives 2.5 / 4 = 0.625.
  return {ex * ex + ey * ey, t, (double(index) + t) / double(count)};
}

nme::Point Core::getDistFrac(const nme::Point& point, int index, int count, bool shift) const {
  requirePoints("getDistFrac");
  const double y = shift ? point.y + thick * 0.4 : point.y;
  const Projection p = project(point.x, y, index, count);
  return nme::Point(p.dist2, p.frac);
}

nme::Point Core::getDistCore(const nme::Point& point, int index, int count, double expectedFrac) const {
  requirePoints("getDistCore");
  const Projection p = project(point.x, point.y, index, count);
  // Turns the error in the fraction into a pixel-like length before squaring. Expected 0.5, found
  // 0.25, thick 40 and count 4 give 0.25 * 40 * 4 * 0.25 = 10, adding 100 to the squared distance.
  // A negative expectation switches the penalty off.
  const double penalty = expectedFrac >= 0 ? (expectedFrac - p.frac) * thick * double(count) * 0.25 : 0.0;
  return nme::Point(p.dist2 + penalty * penalty, p.t);
}

nme::Point Core::interpPos(double t) const {
  requirePoints("interpPos");
  return nme::Point(p0.x + (p1.x - p0.x) * t, p0.y + (p1.y - p0.y) * t);
}

double Core::getAlong(const nme::Point& point) const {
  requirePoints("getAlong");
  // Not clamped: negative before p0 and greater than the axis length beyond p1.
  return (point.x - p0.x) * alongDir.x + (point.y - p0.y) * alongDir.y;
}

void Core::transform(const nme::Matrix& matrix) {
  requirePoints("transform");
  // Built apart from points, so a null corner found midway leaves the core unchanged.
  auto moved = std::make_shared<Polygon>();
  moved->reserve(points->size());
  for (const auto& c : *points) {
    if (!c) throw std::invalid_argument("Core.transform - null corner");
    moved->push_back(matrix.transformPoint(*c));
  }
  set(moved);
}

void Core::scale(double sx, double sy) {
  requirePoints("scale");
  // A separate pass before any change, so that a null corner cannot leave the core half scaled.
  for (const auto& c : *points)
    if (!c) throw std::invalid_argument("Core.scale - null corner");
  bounds.x *= sx;
  bounds.width *= sx;
  bounds.y *= sy;
  bounds.height *= sy;
  // Writes into the shared point objects, so anyone else holding the array last given to set()
  // sees the scaled corners.
  for (const auto& c : *points) {
    c->x *= sx;
    c->y *= sy;
  }
  p0.x *= sx;
  p0.y *= sy;
  p1.x *= sx;
  p1.y *= sy;
  thick *= sy;
}

double corePointPosition(const std::vector<Core>& cores, const nme::Point& point) {
  const int count = static_cast<int>(cores.size());
  // NaN stands for "no core yet", which lets the first core with a real distance win whatever its
  // size.
  double bestDist = NAN;
  double bestFrac = 0.5;
  for (int i = 0; i < count; ++i) {
    const nme::Point d = cores[i].getDistFrac(point, i, count);
    if (std::isnan(d.x)) continue;
    if (std::isnan(bestDist) || d.x < bestDist) {
      bestDist = d.x;
      bestFrac = d.y;
    }
  }
  return bestFrac;
}

}  // namespace pnd
