/*
 * Builds a region's box and mask, tests single pixels against the mask and turns it into scaled
 * outlines. The constructor decides whether a mask exists, and both hits and toPolygons treat a
 * missing one as an empty region. toPolygons traces, filters by hit, simplifies and scales, in
 * that order.
 */
#include "pnd/geom/Seg.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/io/Trace.h"
#include "platform/nme/Number.h"

namespace pnd {

// The atomic increment keeps ids distinct across threads; a box rejected as too large has already
// used one up.
std::atomic<int> Seg::sIdAlloc{0};

Seg::Seg(int x0, int y0, int x1, int y1, int type)
    : x0(x0), y0(y0), x1(x1), y1(y1), id(sIdAlloc.fetch_add(1)), type(type) {
  // Widths in 64 bits: boxes of extreme ints must not overflow.
  if (int64_t(x0) < x1 && int64_t(y0) < y1) {
    int64_t w = int64_t(x1) - x0, h = int64_t(y1) - y0;
    if (w > INT32_MAX || h > INT32_MAX) throw std::invalid_argument("Seg - box too large");
    mask = std::make_shared<AlphaMask>(int(w), int(h));
  }
}

bool Seg::hits(const nme::Point& p) const {
  double tx = std::trunc(p.x), ty = std::trunc(p.y);
  // Comparing as doubles keeps NaN and huge values out of an integer cast.
  if (!(tx >= x0 && tx < x1 && ty >= y0 && ty < y1) || !mask) return false;
  return mask->at(int(tx - x0), int(ty - y0)) != 0;
}

bool Seg::hits(const nme::PointRef& p) const {
  if (!p) throw std::invalid_argument("Seg.hits - null point");
  return hits(*p);
}

std::vector<Polygon> Seg::toPolygons(const nme::PointRef& hit, double sx, double sy) const {
  std::vector<Polygon> result;
  if (!mask) return result;
  for (Polygon& poly : traceMasks(*mask, x0, y0)) {
    // hit is compared in unscaled image coordinates, so this must precede the scaling.
    if (hit && !pointInPoly(*hit, poly)) continue;
    if (poly.size() > 10) {
      // One percent of the shorter side, at least 2.1: a 400 x 300 box gives 3, a 100 x 80 box
      // gives 0.8, raised to 2.1.
      double tol = std::min(x1 - x0, y1 - y0) * 0.01;
      if (tol < 2.1) tol = 2.1;
      corvane::io::trace("Filter " + std::to_string(poly.size()) + "@" + nme::formatNumber(tol) + "...");
      poly = filterPoly(poly, tol);
      corvane::io::trace(" to " + std::to_string(poly.size()) + "...");
    }
    // traceMasks made these points for this call, so scaling in place alters no other polygon.
    for (auto& p : poly) {
      p->x *= sx;
      p->y *= sy;
    }
    result.push_back(std::move(poly));
  }
  return result;
}

}  // namespace pnd
