// Positions and snapped points against a separate version of the rules
// (independent_positions.py, numpy): exact ties between cores, touching
// cores, axes of no length and of 1e-7, tilted, crossing and reversed cores,
// far coordinates and marks outside every core.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "pnd/NNCores.h"

using pnd::Core;
using pnd::NNCores;

namespace {

struct IndependentSnap {
  double expected, x, y;
};

struct IndependentPoint {
  double x, y, pos, shiftedPos;
  std::vector<IndependentSnap> snaps;
};

struct IndependentPositions {
  const char* what;
  std::vector<std::vector<std::pair<double, double>>> cores;
  std::vector<IndependentPoint> points;
};

#include "IndependentPositions.inc"

std::vector<Core> coresOf(const IndependentPositions& c) {
  std::vector<Core> cores;
  for (const auto& corners : c.cores) {
    pnd::Polygon q;
    for (const auto& [x, y] : corners) q.push_back(nme::Point::make(x, y));
    cores.emplace_back(q);
  }
  return cores;
}

void expectClose(double actual, double expected, const char* what) {
  EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << what;
}

}  // namespace

TEST(CorePositionsIndependent, PositionsAndSnapsMatchASeparateVersion) {
  for (const auto& c : independentPositions) {
    SCOPED_TRACE(c.what);
    const std::vector<Core> cores = coresOf(c);
    for (const auto& p : c.points) {
      SCOPED_TRACE(nme::Point(p.x, p.y).toString());
      expectClose(NNCores::calcPointPos(cores, nme::Point(p.x, p.y), false), p.pos, "position");
      expectClose(NNCores::calcPointPos(cores, nme::Point(p.x, p.y), true), p.shiftedPos, "shifted position");
      for (const auto& s : p.snaps) {
        SCOPED_TRACE(s.expected);
        const nme::PointRef at = NNCores::snap(cores, p.x, p.y, s.expected);
        expectClose(at->x, s.x, "snap x");
        expectClose(at->y, s.y, "snap y");
      }
    }
  }
}
