/*
 * Generates pointer paths by formula, without random numbers, and turns a path into the separate
 * brush pieces that the peer benchmarks merge.
 */
#include "PaintStrokes.h"

#include <cmath>
#include <numbers>

#include "pnd/paint/PolyPainter.h"

namespace paint_bench {

const char* strokeName(Stroke s) {
  switch (s) {
    case Stroke::Straight: return "straight";
    case Stroke::ZigZag: return "zigzag";
    case Stroke::Spiral: return "spiral";
    default: return "selfcrossing";
  }
}

std::vector<nme::Point> strokePath(Stroke s, int moves) {
  std::vector<nme::Point> path;
  // Gives moves + 1 points, as the first is the press and not a move.
  for (int k = 0; k <= moves; ++k) {
    const double t = k;
    switch (s) {
      case Stroke::Straight: path.emplace_back(3 * t, 0.5 * t); break;
      // The height climbs by 4 a step for ten steps, then falls: k = 9 gives 36, 10 gives 40, 13
      // gives 28 and 20 gives 0.
      case Stroke::ZigZag: path.emplace_back(2 * t, (k / 10) % 2 ? 40 - 4 * (k % 10) : 4 * (k % 10)); break;
      case Stroke::Spiral: {
        const double a = t * 0.08, r = 20 + 0.4 * t;
        path.emplace_back(r * std::cos(a), r * std::sin(a));
        break;
      }
      default: {  // loops around a circle drifting sideways: crosses itself
        const double a = t * 0.1;
        path.emplace_back(60 * std::cos(a) + 0.3 * t, 60 * std::sin(2 * a));
        break;
      }
    }
  }
  return path;
}

// The first piece comes from the press point alone, each later one from a point and its
// predecessor. The path must not be empty.
std::vector<std::vector<nme::Point>> strokePieces(const std::vector<nme::Point>& path) {
  auto painter = pnd::paint::PolyPainter::create();
  painter->onMouseDown(path[0], 10, std::sqrt(50.0));
  std::vector<std::vector<nme::Point>> pieces = {painter->blob(path[0], nullptr)};
  for (size_t k = 1; k < path.size(); ++k) pieces.push_back(painter->blob(path[k], &path[k - 1]));
  painter->clear();
  return pieces;
}

}  // namespace paint_bench
