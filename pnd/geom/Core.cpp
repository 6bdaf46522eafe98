#include "pnd/geom/Core.h"

#include <algorithm>
#include <stdexcept>

namespace pnd {

Core::Core(const Polygon& corners) {
  if (corners.size() < 4) throw std::invalid_argument("Core: a core needs four corners");
  for (size_t i = 0; i < 4; ++i) {
    if (!corners[i]) throw std::invalid_argument("Core: a null corner");
    points[i] = nme::Point(corners[i]->x, corners[i]->y);
  }
  p0 = nme::Point((points[0].x + points[3].x) * 0.5, (points[0].y + points[3].y) * 0.5);
  p1 = nme::Point((points[1].x + points[2].x) * 0.5, (points[1].y + points[2].y) * 0.5);
}

Core::DistFrac Core::getDistFrac(const nme::Point& point, int index, int count) const {
  const double dx = p1.x - p0.x;
  const double dy = p1.y - p0.y;
  const double len2 = dx * dx + dy * dy;
  double t = 0.0;
  if (len2 > 0.0) t = std::clamp(((point.x - p0.x) * dx + (point.y - p0.y) * dy) / len2, 0.0, 1.0);
  const double ex = p0.x + dx * t - point.x;
  const double ey = p0.y + dy * t - point.y;
  return {ex * ex + ey * ey, (index + t) / count};
}

double corePointPosition(const std::vector<Core>& cores, const nme::Point& point) {
  if (cores.empty()) return 0.5;
  const int n = static_cast<int>(cores.size());
  Core::DistFrac best = cores[0].getDistFrac(point, 0, n);
  for (int i = 1; i < n; ++i) {
    const Core::DistFrac d = cores[i].getDistFrac(point, i, n);
    if (d.dist2 < best.dist2) best = d;
  }
  return best.frac;
}

}  // namespace pnd
