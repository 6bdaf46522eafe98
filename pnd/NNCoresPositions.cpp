// Positions along a tray's run of cores: core i of n covers the fractions
// i / n to (i + 1) / n whatever its length.
#include <cmath>
#include <string>

#include "platform/nme/Number.h"
#include "pnd/NNCores.h"

namespace pnd {

double NNCores::calcPointPos(const std::vector<Core>& cores, const nme::Point& point, bool shift) {
  const int n = static_cast<int>(cores.size());
  double bestDist = NAN, bestFrac = 0.5;
  for (int i = 0; i < n; ++i) {
    const nme::Point r = cores[i].getDistFrac(point, i, n, shift);
    // A core whose axis has no length measures no distance: it never wins.
    if (std::isnan(r.x)) continue;
    if (std::isnan(bestDist) || bestDist > r.x) {
      bestDist = r.x;
      bestFrac = r.y;
    }
  }
  return bestFrac;
}

double NNCores::calcPos(const std::vector<Core>& cores, const nme::Rectangle& rect, bool shift) {
  return calcPointPos(cores, nme::Point(rect.x + rect.width / 2, rect.y + rect.height / 2), shift);
}

nme::PointRef NNCores::snap(const std::vector<Core>& cores, double x, double y, double expected) {
  const nme::Point p(x, y);
  const int n = static_cast<int>(cores.size());
  const Core* bestCore = nullptr;
  double bestDist = NAN, bestT = 0;
  for (int i = 0; i < n; ++i) {
    const nme::Point r = cores[i].getDistCore(p, i, n, expected);
    if (std::isnan(r.x)) continue;
    if (!bestCore || bestDist > r.x) {
      bestDist = r.x;
      bestT = r.y;
      bestCore = &cores[i];
    }
  }
  if (!bestCore) return nme::Point::make(x, y);
  const nme::Point on = bestCore->interpPos(bestT);
  return nme::Point::make(on.x, on.y);
}

std::string NNCores::calcText(const std::vector<Core>& cores, double /*first*/, double range,
                              const nme::Rectangle& rect, bool whole, bool shift) {
  const double pos = calcPos(cores, rect, shift);
  if (whole && range >= 10) return nme::integerPartText(pos + 0.5);
  std::string s = nme::integerPartText(pos * 10 + 0.5);
  // One decimal place without a leading zero: ".5", "1.0".
  return s.substr(0, s.size() - 1) + "." + s.back();
}

}  // namespace pnd
