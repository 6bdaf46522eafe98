#pragma once
// Reading a merge's result and classifying points against plain vertex
// lists: the references the merge tests check the engine with.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/nme/Number.h"
#include "pnd/paint/Geom.h"
#include "pnd/paint/Path.h"

namespace paint_test {

using namespace pnd::paint;

using Piece = std::vector<nme::Point>;

// Non-zero winding of a closed vertex list (y up; the pieces run
// counter-clockwise).
inline int winding(const Piece& poly, double x, double y) {
  int w = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const nme::Point& a = poly[i];
    const nme::Point& b = poly[(i + 1) % poly.size()];
    if ((a.y <= y) != (b.y <= y)) {
      const double cx = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (cx > x) w += b.y > a.y ? 1 : -1;
    }
  }
  return w;
}

inline double distanceToEdges(const Piece& poly, double x, double y) {
  double best = INFINITY;
  for (size_t i = 0; i < poly.size(); ++i) {
    const nme::Point& a = poly[i];
    const nme::Point& b = poly[(i + 1) % poly.size()];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len2 : 0;
    t = std::fmax(0, std::fmin(1, t));
    best = std::fmin(best, std::hypot(x - a.x - t * dx, y - a.y - t * dy));
  }
  return best;
}

// Samples points of a grid (from x0, y0 by steps dx, dy up to x1, y1) away
// from the pieces' edges: each lies inside the result's outlines exactly
// when it lies inside a piece.  Answers how many points were sampled; the
// first mismatch fails the test, naming `what` and the point.
inline int expectCoversThePieces(const std::vector<Piece>& pieces, const std::vector<Piece>& result, double x0,
                                 double y0, double x1, double y1, double dx, double dy, const std::string& what) {
  int samples = 0;
  for (double y = y0; y < y1; y += dy) {
    for (double x = x0; x < x1; x += dx) {
      bool nearEdge = false, want = false;
      for (const Piece& p : pieces) {
        nearEdge = nearEdge || distanceToEdges(p, x, y) < 1e-3;
        want = want || winding(p, x, y) != 0;
      }
      if (nearEdge) continue;
      int w = 0;
      for (const Piece& o : result) w += winding(o, x, y);
      ++samples;
      if ((w != 0) != want) {
        ADD_FAILURE() << what << " at " << x << "," << y << ": inside the pieces " << want;
        return samples;
      }
    }
  }
  return samples;
}

// The result's outlines as vertex lists, read the painter's way.
inline std::vector<Piece> outlines(const Geom& g, const std::vector<int>& cmds) {
  const auto pts = g.getNewPoints();
  std::vector<Piece> out;
  for (size_t k = 0; k + 1 < cmds.size(); k += 2) {
    const nme::Point& p = *pts.at(static_cast<size_t>(cmds[k + 1]));
    if (cmds[k] == Path::MOVE) out.emplace_back();
    out.back().push_back(p);
  }
  for (Piece& o : out) o.pop_back();  // the closing command repeats the first vertex
  return out;
}

inline std::string text(const std::vector<Piece>& pieces) {
  std::string s;
  for (const Piece& p : pieces) {
    s += "{";
    for (const auto& v : p) s += "(" + nme::formatNumber(v.x) + "," + nme::formatNumber(v.y) + ")";
    s += "} ";
  }
  return s;
}

}  // namespace paint_test
