/*
 * Seeded random strokes are painted with PolyPainter, and the area of the resulting region is
 * compared with the exact area of the union of the stroke's pieces. The reference side works in
 * rationals: each piece is turned counter-clockwise and checked for convexity, then intersections
 * made by clipping are summed by inclusion-exclusion. Strokes whose vertices, crossings and edges
 * come too close together without touching are skipped, since the engine may move such points. The
 * order matters, because both the clipping and the signs of the sum rely on the orientation that
 * the convexity check establishes.
 */
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <random>

#include "PaintFixtures.h"
#include "pnd/paint/PolyPainter.h"

using namespace paint_test;
using boost::multiprecision::cpp_rational;

namespace {

struct Q {
  cpp_rational x, y;
  bool operator==(const Q&) const = default;
};
using Poly = std::vector<Q>;

// Positive when b lies to the left of the ray from o through a, zero when the three are collinear;
// clip uses the sign as a side test and the size as a relative distance.
cpp_rational cross(const Q& o, const Q& a, const Q& b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Twice the signed area, positive for counter-clockwise vertices; the last vertex joins the first,
// so the list must not repeat it.
cpp_rational area2(const Poly& p) {
  cpp_rational s = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Q& a = p[i];
    const Q& b = p[(i + 1) % p.size()];
    s += a.x * b.y - a.y * b.x;
  }
  return s;
}

// Reverses a clockwise piece in place, so the caller's list is changed. Collinear triples pass,
// because just a strict right turn counts as non-convex.
bool convexCcw(Poly& p) {
  if (area2(p) < 0) std::reverse(p.begin(), p.end());
  for (size_t i = 0; i < p.size(); ++i)
    if (cross(p[i], p[(i + 1) % p.size()], p[(i + 2) % p.size()]) < 0) return false;
  return true;
}

// Sutherland-Hodgman: subject clipped by a convex counter-clockwise polygon.
Poly clip(const Poly& subject, const Poly& by) {
  Poly out = subject;
  for (size_t i = 0; i < by.size() && !out.empty(); ++i) {
    const Q& a = by[i];
    const Q& b = by[(i + 1) % by.size()];
    Poly in = std::move(out);
    out.clear();
    for (size_t k = 0; k < in.size(); ++k) {
      const Q& p = in[k];
      const Q& q = in[(k + 1) % in.size()];
      const cpp_rational sp = cross(a, b, p), sq = cross(a, b, q);
      // A vertex exactly on the clip line is kept here, and the strict signs below add no crossing
      // for it, so it isn't doubled.
      if (sp >= 0) out.push_back(p);
      if ((sp > 0 && sq < 0) || (sp < 0 && sq > 0)) {
        // The signs differ, so the divisor can't be zero: with sp = 3 and sq = -1, t = 3/4 of the
        // way from p to q.
        const cpp_rational t = sp / (sp - sq);
        out.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
      }
    }
  }
  return out;
}

// Inclusion-exclusion over each non-empty subset of pieces, which must be convex and
// counter-clockwise. For two pieces the masks 1, 2 and 3 give A + B - (A and B). The work doubles
// with each piece; the test's five at most make 31 subsets.
cpp_rational unionArea(const std::vector<Poly>& pieces) {
  cpp_rational total = 0;
  const size_t n = pieces.size();
  for (unsigned mask = 1; mask < (1u << n); ++mask) {
    Poly acc;
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!(mask & (1u << i))) continue;
      acc = count++ == 0 ? pieces[i] : clip(acc, pieces[i]);
      // Fewer than three vertices enclose nothing, and further clipping can't bring area back, so
      // the subset contributes zero.
      if (acc.size() < 3) break;
    }
    if (acc.size() < 3) continue;
    const cpp_rational a = area2(acc) / 2;
    total += count % 2 ? a : -a;
  }
  return total;
}

cpp_rational dist2ToSegment(const Q& p, const Q& a, const Q& b) {
  const cpp_rational dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  cpp_rational t = len2 == 0 ? cpp_rational(0) : ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  const cpp_rational ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return ex * ex + ey * ey;
}

// Two distinct vertices or crossings closer than 0.05, or a vertex that
// far from an edge it does not touch: the engine's join radius and
// crossing windows may move such points.
bool nearCoincidence(const std::vector<Poly>& pieces) {
  std::vector<Q> events;
  std::vector<std::pair<Q, Q>> edges;
  for (const Poly& p : pieces)
    for (size_t i = 0; i < p.size(); ++i) {
      events.push_back(p[i]);
      edges.emplace_back(p[i], p[(i + 1) % p.size()]);
    }
  for (size_t i = 0; i < edges.size(); ++i)
    for (size_t j = i + 1; j < edges.size(); ++j) {
      const auto& [a, b] = edges[i];
      const auto& [c, d] = edges[j];
      const cpp_rational den = (b.x - a.x) * (d.y - c.y) - (b.y - a.y) * (d.x - c.x);
      // Parallel edges give no single crossing; where they overlap, their end points are already
      // among the events.
      if (den == 0) continue;
      const cpp_rational s = ((c.x - a.x) * (d.y - c.y) - (c.y - a.y) * (d.x - c.x)) / den;
      const cpp_rational v = ((c.x - a.x) * (b.y - a.y) - (c.y - a.y) * (b.x - a.x)) / den;
      if (s > 0 && s < 1 && v > 0 && v < 1) events.push_back({a.x + s * (b.x - a.x), a.y + s * (b.y - a.y)});
    }
  // Decided in doubles where the rounding cannot matter, exactly otherwise.
  const cpp_rational limit = cpp_rational(1, 400);  // 0.05 squared
  // The exact limit is 0.0025. Values between 0.0024 and 0.0026, and those up to 1e-9, go to the
  // exact test; the latter because coinciding points (distance zero) are allowed while tiny gaps
  // are not.
  auto close = [&](double approx, auto exact) {
    if (approx > 0.0026) return false;
    if (approx > 1e-9 && approx < 0.0024) return true;
    const cpp_rational d2 = exact();
    return d2 > 0 && d2 < limit;
  };
  auto toD = [](const Q& q) { return std::pair{static_cast<double>(q.x), static_cast<double>(q.y)}; };
  std::vector<std::pair<double, double>> ev;
  for (const Q& q : events) ev.push_back(toD(q));
  for (size_t i = 0; i < events.size(); ++i) {
    for (size_t j = i + 1; j < events.size(); ++j) {
      const double dx = ev[i].first - ev[j].first, dy = ev[i].second - ev[j].second;
      if (close(dx * dx + dy * dy, [&] {
            const cpp_rational ex = events[i].x - events[j].x, ey = events[i].y - events[j].y;
            // The explicit conversion yields a value; a bare Boost expression could refer to ex
            // and ey after they are gone.
            return cpp_rational(ex * ex + ey * ey);
          }))
        return true;
    }
    for (const auto& [a, b] : edges) {
      const auto [ax, ay] = toD(a);
      const auto [bx, by] = toD(b);
      const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
      double t = len2 == 0 ? 0 : ((ev[i].first - ax) * dx + (ev[i].second - ay) * dy) / len2;
      t = std::clamp(t, 0.0, 1.0);
      const double ex = ax + t * dx - ev[i].first, ey = ay + t * dy - ev[i].second;
      if (close(ex * ex + ey * ey, [&] { return dist2ToSegment(events[i], a, b); })) return true;
    }
  }
  return false;
}

}  // namespace

// Small strokes with integer brush vertices against the exact union area.
TEST(PolyPainterExact, SmallStrokesHaveTheExactUnionArea) {
  QuietTrace quiet;
  std::mt19937 rng(1108);
  std::uniform_int_distribution<int> start(0, 20), step(-12, 12), moves(1, 4);
  int compared = 0, skipped = 0;
  for (int iter = 0; iter < 120; ++iter) {
    std::vector<nme::Point> path = {{double(start(rng)), double(start(rng))}};
    const int n = moves(rng);
    for (int k = 0; k < n; ++k)
      path.push_back({path.back().x + (rng() % 5 == 0 ? 0 : step(rng)), path.back().y + step(rng)});
    auto painter = PolyPainter::create();
    // The press sets the brush that the blob calls below need; the whole-number radii 10 and 7
    // keep the piece vertices integral, so add converts them without loss.
    painter->onMouseDown(path[0], 10, 7);
    std::vector<Poly> pieces;
    auto add = [&](const std::vector<nme::Point>& blob) {
      Poly p;
      for (const auto& v : blob) p.push_back({cpp_rational(static_cast<long long>(v.x)), cpp_rational(static_cast<long long>(v.y))});
      pieces.push_back(p);
    };
    add(painter->blob(path[0], nullptr));
    for (size_t k = 1; k < path.size(); ++k) {
      add(painter->blob(path[k], &path[k - 1]));
      painter->onMouseMove(path[k]);
    }
    bool convex = true;
    // After one non-convex piece the rest stay unturned, which is harmless as the stroke is then
    // skipped.
    for (Poly& p : pieces) convex = convex && convexCcw(p);
    if (!convex || nearCoincidence(pieces)) {
      ++skipped;
      continue;
    }
    ++compared;
    const double exact = static_cast<double>(unionArea(pieces));
    const auto polys = painter->onMouseUp();
    ASSERT_TRUE(polys);
    double area = 0;
    // The painter's outlines repeat their first vertex at the end, hence no wrap-around. Signed
    // areas are summed so that holes, running the other way, subtract.
    for (const auto& p : *polys)
      for (size_t i = 0; i + 1 < p.size(); ++i) area += (p[i]->x * p[i + 1]->y - p[i]->y * p[i + 1]->x) / 2;
    std::string where;
    for (const auto& p : path) where += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    // The tolerance is relative: a lone octagon of area 280 may differ by 2.8e-7.
    EXPECT_NEAR(std::fabs(area), exact, 1e-9 * exact) << where;
  }
  // More than half of the 120 strokes must really be compared, so skipping can't make the test
  // pass emptily.
  EXPECT_GT(compared, 60);
  RecordProperty("skipped", skipped);
}
