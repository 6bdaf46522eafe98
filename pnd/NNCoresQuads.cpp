// Quad cleaning (small quads out, the rest top first) and the small quad
// utilities.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "pnd/NNCores.h"

namespace pnd {

namespace {

// The axis-parallel box around a quad's corners as the cleaning sees it.
struct QuadBox {
  double left, top, right, bottom;
  double area() const { return (right - left) * (bottom - top); }
};

void requireQuad(const Polygon& q, const char* operation) {
  if (q.size() < 4 || !q[0] || !q[1] || !q[2] || !q[3])
    throw std::invalid_argument(std::string("NNCores.") + operation + " - a quad needs 4 corners");
}

// A polygon's point; a missing one is refused, as a missing corner is.
const nme::Point& pointOf(const nme::PointRef& p, const char* operation) {
  if (!p) throw std::invalid_argument(std::string("NNCores.") + operation + " - a point is missing");
  return *p;
}

QuadBox boxOf(const Polygon& q) {
  return {std::min(q[0]->x, q[3]->x), std::min(q[0]->y, q[1]->y), std::max(q[1]->x, q[2]->x),
          std::max(q[2]->y, q[3]->y)};
}

// Small quads out, only when there are three or more to compare: a fifth
// of the median box area (the upper middle one for an even count) is the
// limit, and a tenth of that for the last quad, which may be a short end
// row.  Small quads are dropped, not merged into a neighbour.
void removeSmallQuads(std::vector<Polygon>& quads) {
  const size_t n = quads.size();
  if (n <= 2) return;
  std::vector<double> areas(n);
  for (size_t i = 0; i < n; ++i) areas[i] = boxOf(quads[i]).area();
  std::vector<double> sorted = areas;
  std::sort(sorted.begin(), sorted.end());
  const double t = 0.2 * sorted[n / 2];
  for (size_t i = n; i-- > 0;) {
    const double limit = i == n - 1 ? 0.1 * t : t;
    if (areas[i] <= limit) quads.erase(quads.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace

void NNCores::cleanQuads(std::vector<Polygon>& quads) {
  for (const Polygon& q : quads) requireQuad(q, "cleanQuads");
  removeSmallQuads(quads);
  std::stable_sort(quads.begin(), quads.end(), [](const Polygon& a, const Polygon& b) { return a[0]->y < b[0]->y; });
  // From the fourth quad on, a quad without area (all its corners on one
  // line) is no row of cores.
  std::vector<Polygon> kept;
  kept.reserve(quads.size());
  for (Polygon& q : quads)
    if (kept.size() < 3 || quadArea(q) > 0) kept.push_back(std::move(q));
  quads = std::move(kept);
}

double NNCores::quadArea(const Polygon& polygon) {
  double sum = 0;
  const size_t n = polygon.size();
  for (size_t k = 0; k < n; ++k) {
    const nme::Point& p = pointOf(polygon[k], "quadArea");
    const nme::Point& prev = pointOf(polygon[(k + n - 1) % n], "quadArea");
    sum += p.x * prev.y - p.y * prev.x;
  }
  return std::fabs(sum);
}

bool NNCores::overlaps(const Polygon& a, const Polygon& b) {
  requireQuad(a, "overlaps");
  requireQuad(b, "overlaps");
  return std::min(b[0]->y, b[1]->y) <= std::max(a[2]->y, a[3]->y);
}

int NNCores::closest(double x) {
  // Held within the integers: beyond them the conversion is undefined.
  const double r = std::floor(x + 0.5);
  if (std::isnan(r)) return 0;
  if (r <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (r >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(r);
}

Polygon NNCores::cloneRect(const Polygon& points) {
  Polygon copy;
  copy.reserve(points.size());
  for (const nme::PointRef& p : points) {
    const nme::Point& q = pointOf(p, "cloneRect");
    copy.push_back(nme::Point::make(q.x, q.y));
  }
  return copy;
}

std::vector<Polygon> NNCores::transformPolys(const std::vector<Polygon>& polygons, const tessel::Transform& transform,
                                             double height) {
  std::vector<Polygon> result;
  result.reserve(polygons.size());
  for (const Polygon& poly : polygons) {
    Polygon moved;
    moved.reserve(poly.size());
    for (const nme::PointRef& p : poly) {
      nme::PointRef q = transform.apply(pointOf(p, "transformPolys"));
      q->y = height - q->y;
      moved.push_back(std::move(q));
    }
    result.push_back(std::move(moved));
  }
  return result;
}

}  // namespace pnd
