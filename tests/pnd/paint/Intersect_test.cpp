#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <limits>
#include <random>

#include "MergeFixtures.h"
#include "PaintFixtures.h"

using namespace paint_test;
using S = Segment;

namespace {

struct Graph {
  Geom g;
  Node* at(double x, double y) {
    const nme::Point p(x, y);
    return g.pointToNode(&p);
  }
  Segment* line(double x0, double y0, double x1, double y1, int flags) {
    Node* a = at(x0, y0);
    Node* b = at(x1, y1);
    return g.addSegment(a, b, nullptr, flags);
  }
  Segment* curve(double x0, double y0, double cx, double cy, double x1, double y1, int flags) {
    Node* a = at(x0, y0);
    Node* b = at(x1, y1);
    return g.addSegment(a, b, g.pointToCtrl(cx, cy), flags);
  }
  int live() const {
    int n = 0;
    for (Segment* s : g.segments) n += !s->isDead();
    return n;
  }
  bool hasNodeNear(double x, double y, double tol) const {
    for (Node* n : g.nodes)
      if (!n->isControl() && std::hypot(n->x - x, n->y - y) <= tol) return true;
    return false;
  }
  void check() const {
    g.verifyAll("pass");
    g.verifyDuplicates();
  }
};

}  // namespace

TEST(Intersect, CrossingAtTheMiddlesSplitsBothOnce) {
  QuietTrace quiet;
  Graph t;
  t.line(0, 0, 10, 10, S::POLY_A0);
  t.line(0, 10, 10, 0, S::POLY_B0);
  EXPECT_TRUE(t.g.bruteForce());
  EXPECT_EQ(t.live(), 4);
  EXPECT_EQ(t.g.segments.size(), 4u);
  EXPECT_TRUE(t.hasNodeNear(5, 5, 1e-12));
  EXPECT_EQ(t.g.nodes.size(), 5u);
  EXPECT_EQ(t.g.calculatedTo, 4);
  t.check();
  const auto tested = t.g.counters.pairsTested;
  EXPECT_FALSE(t.g.bruteForce());
  EXPECT_EQ(t.g.counters.pairsTested, tested);
  // Every segment ends at the crossing or at an original end; the new node's
  // id continues after the ones handed out.
  EXPECT_EQ(t.g.nodes[4]->oid, 4);
  EXPECT_EQ(t.g.nodes[4]->segments.size(), 4u);
}

TEST(Intersect, SamePolygonPairsAreSkippedUnlessAllPairs) {
  QuietTrace quiet;
  Graph t;
  t.line(0, 0, 10, 10, S::POLY_A0);
  t.line(0, 10, 10, 0, S::POLY_A0);
  EXPECT_FALSE(t.g.bruteForce());
  t.g.calculatedTo = 0;
  EXPECT_TRUE(t.g.bruteForce(true));
  EXPECT_EQ(t.live(), 4);
}

TEST(Intersect, LineLineCasesOfTheTest) {
  QuietTrace quiet;
  struct Case {
    const char* name;
    double a[4], b[4];
    bool hit;
    double x, y;
  } cases[] = {
      {"apart parallel", {0, 0, 10, 0}, {0, 1, 10, 1}, false, 0, 0},
      {"overlap b.p0 first", {0, 0, 10, 0}, {5, 0, 15, 0}, true, 5, 0},
      {"overlap b.p1", {0, 0, 10, 0}, {-5, 0, 5, 0}, true, 5, 0},
      {"b covers a: a.p0", {2, 0, 8, 0}, {-5, 0, 15, 0}, true, 2, 0},
      {"b ends at a.p0: a.p1", {0, 0, 10, 0}, {0, 0, 15, 0}, true, 10, 0},
      {"den at 0.0001: general", {0, 0, 1, 0}, {0.5, -0.00005, 1.5, 0.00005}, true, 1, 0},
      {"den under 0.0001: parallel", {0, 0, 1, 0}, {0.5, -0.00005, 1.5, 0.0000499}, true, 0.5, -0.00005},
      {"0.009 beyond a's end", {0, 0, 1, 1}, {0, 2.018, 2.018, 0}, true, 1.009, 1.009},
      {"0.011 beyond a's end", {0, 0, 1, 1}, {0, 2.022, 2.022, 0}, false, 0, 0},
      {"0.009 before b's start", {0, 0, 1, 1}, {0.491, 0.509, -0.509, 1.509}, true, 0.5, 0.5},
      {"0.011 before b's start", {0, 0, 1, 1}, {0.489, 0.511, -0.511, 1.511}, false, 0, 0},
      {"zero-length a", {3, 3, 3, 3}, {0, 0, 10, 10}, false, 0, 0},
      {"boxes apart", {0, 0, 1, 1}, {3, 0, 4, 1}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parts p;
    Segment* a = p.seg(p.node(c.a[0], c.a[1]), p.node(c.a[2], c.a[3]));
    Segment* b = p.seg(p.node(c.b[0], c.b[1]), p.node(c.b[2], c.b[3]), nullptr, S::POLY_B0);
    Geom g;
    double t[2] = {7, 7};
    const nme::Point* hit = g.intersect(a, b, t);
    ASSERT_EQ(hit != nullptr, c.hit);
    if (!hit) continue;
    EXPECT_NEAR(hit->x, c.x, 1e-12);
    EXPECT_NEAR(hit->y, c.y, 1e-12);
  }
}

TEST(Intersect, OverlapsSplitUntilThePiecesMerge) {
  QuietTrace quiet;
  Graph t;
  Segment* a = t.line(0, 0, 10, 0, S::POLY_A0);
  Segment* b = t.line(15, 0, 5, 0, S::POLY_B0);  // runs the other way
  EXPECT_TRUE(t.g.bruteForce());
  t.check();
  EXPECT_TRUE(a->isDead());
  EXPECT_TRUE(b->isDead());
  // Three pieces: A only, the shared middle carrying both (B reversed), B only.
  ASSERT_EQ(t.g.segments.size(), 3u);
  int shared = 0;
  for (Segment* s : t.g.segments) {
    if (s->isPolyA() && s->isPolyB()) {
      ++shared;
      EXPECT_TRUE(s->isAOppositeB());
      EXPECT_EQ(std::min(s->p0->x, s->p1->x), 5);
      EXPECT_EQ(std::max(s->p0->x, s->p1->x), 10);
    }
  }
  EXPECT_EQ(shared, 1);
}

TEST(Intersect, SplitWhosePiecesMergeDropsTheSegment) {
  QuietTrace quiet;
  Graph t;
  Segment* whole = t.line(0, 0, 10, 0, S::POLY_A0);
  t.line(0, 0, 5, 0, S::POLY_A0);
  t.line(5, 0, 10, 0, S::POLY_A0);
  t.line(5, -5, 5, 5, S::POLY_B0);
  EXPECT_TRUE(t.g.bruteForce());
  t.check();
  EXPECT_TRUE(whole->isDead());
  EXPECT_EQ(std::count(t.g.segments.begin(), t.g.segments.end(), whole), 0);
  // The two halves and the two halves of the crossing B edge.
  EXPECT_EQ(t.g.segments.size(), 4u);
  EXPECT_EQ(t.live(), 4);
}

TEST(Intersect, LinesAreNotSplitBeyondTheirEnds) {
  QuietTrace quiet;
  Graph t;
  // b stops 0.14 short of a (0.7 % of its length): a is split at the
  // crossing of the lines, b keeps its end instead of folding back past it.
  Segment* a = t.line(1, 6, 8, 9, S::POLY_A0);
  Segment* b = t.line(3, 7, 3, 27, S::POLY_B0);
  EXPECT_TRUE(t.g.bruteForce());
  t.check();
  EXPECT_TRUE(a->isDead());
  EXPECT_FALSE(b->isDead());
  EXPECT_EQ(t.g.segments.size(), 3u);
  EXPECT_TRUE(t.hasNodeNear(3, 6 + 6.0 / 7, 1e-12));
}

TEST(Intersect, CrossingsNearANodeJoinIt) {
  QuietTrace quiet;
  Graph t;
  t.line(0, 0, 10, 0, S::POLY_A0);
  t.line(10.0008, -5, 10.0008, 5, S::POLY_B0);  // meets a within 0.01 of its end
  EXPECT_TRUE(t.g.bruteForce());
  t.check();
  // a is not split (the node is its end); b is split at a's end.
  EXPECT_EQ(t.g.segments.size(), 3u);
  EXPECT_EQ(t.g.nodes[1]->segments.size(), 3u);
}

namespace {

// Whether two straight segments cross at a point inside both (exact signs of
// the orientation products; touching at a node is not a crossing).
bool crossProperly(const Segment* a, const Segment* b) {
  auto side = [](const nme::Point& o, const nme::Point& p, const nme::Point& q) {
    const double c = (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
    return (c > 0) - (c < 0);
  };
  return side(*a->p0, *a->p1, *b->p0) * side(*a->p0, *a->p1, *b->p1) < 0 &&
         side(*b->p0, *b->p1, *a->p0) * side(*b->p0, *b->p1, *a->p1) < 0;
}

// A square with a shallow notch in its top edge, and a triangle whose tip
// pokes 0.004 out over the notch: both of the tip's edges meet the notch
// within the join radius of one of its vertices, so the tip's pieces end at
// those vertices and run a little off the triangle's edges.  The piece from
// the tip down to (0.0154, 9.9869) then crosses the notch's edge from
// (0.0499, 10.0003) to (0.0292, 9.9975), a segment the pass had tested
// only against the whole edge.
const std::vector<nme::Point> notchedSquare = {{-10, -10}, {10, -10},        {10, 10},        {0.0499, 10.0003},
                                               {0.0292, 9.9975}, {0.0154, 9.9869}, {0, 10}, {-10, 10}};
const std::vector<nme::Point> tipOverTheNotch = {{7.109, 7.075}, {0.038, 10.004}, {-7.033, 7.075}};

PointList listOf(const std::vector<nme::Point>& vertices) {
  PointList list;
  for (const nme::Point& v : vertices) list.insert(list.end(), {&v, nullptr});
  return list;
}

}  // namespace

TEST(Intersect, PiecesEndingAtANearbyNodeAreCrossedAgain) {
  QuietTrace quiet;
  Geom g;
  g.addPoly(listOf(notchedSquare));
  g.insertSegments(listOf(tipOverTheNotch));
  g.bruteForce();
  g.verifyAll("pass");
  g.verifyDuplicates();
  for (const Segment* a : g.segments) {
    for (const Segment* b : g.segments) {
      if (a->isPolyA() && b->isPolyB() && !b->isPolyA()) {
        EXPECT_FALSE(crossProperly(a, b)) << a->toString() << " crosses " << b->toString();
      }
    }
  }
  EXPECT_EQ(g.calculatedTo, static_cast<int>(g.segments.size()));
  EXPECT_FALSE(g.bruteForce());  // settled: nothing new to test

  // The union is the square with the tip on top, not nothing.
  Geom u;
  u.addPoly(listOf(notchedSquare));
  const std::vector<int> cmds = u.addPoly(listOf(tipOverTheNotch));
  const std::vector<Piece> result = outlines(u, cmds);
  double area = 0;
  for (const Piece& o : result)
    for (size_t i = 0; i < o.size(); ++i) {
      const nme::Point& a = o[i];
      const nme::Point& b = o[(i + 1) % o.size()];
      area += (a.x * b.y - a.y * b.x) / 2;
    }
  EXPECT_NEAR(area, 400, 0.01) << text(result);
  for (auto [x, y] : {std::pair{0.0, 0.0}, {-9.0, 9.0}, {9.0, -9.0}, {0.03, 9.9}}) {
    int w = 0;
    for (const Piece& o : result) w += winding(o, x, y);
    EXPECT_NE(w, 0) << x << "," << y << " " << text(result);
  }
}

TEST(Intersect, CurveCases) {
  QuietTrace quiet;
  {  // curves sharing an end and bending away: no quartic solved
    Graph t;
    t.curve(0, 0, 5, 5, 10, 0, S::POLY_A0);
    t.curve(0, 0, -5, 5, -10, 0, S::POLY_B0);
    t.curve(0, 0, -5, -5, 0, -10, S::POLY_B0);
    EXPECT_FALSE(t.g.bruteForce());
    EXPECT_EQ(t.g.counters.quarticsSolved, 0);
  }
  {  // b's control x is the mean of its ends (bx2 = 0): the y equation
    Graph t;
    t.curve(0, 0, 5, 10, 10, 0, S::POLY_A0);   // up to y = 5 at x = 5
    t.curve(0, 6, 5, -2, 10, 6, S::POLY_B0);   // down to y = 2 at x = 5
    EXPECT_TRUE(t.g.bruteForce());
    t.check();
    EXPECT_GE(t.g.counters.quarticsSolved, 1);
    // Crossings where 10·x/10·(1 - x/10)... : y_a = x - x²/10, y_b = 6 - 0.8x + 0.08x²·...
    for (Node* n : t.g.nodes) {
      if (n->isControl() || n->oid < 6) continue;
      // Each new node lies on both curves: y_a(x) = x(10 - x)/5 and y_b(x) = 6 - 4x(10 - x)/25.
      EXPECT_NEAR(n->y, n->x * (10 - n->x) / 5, 1e-9);
      EXPECT_NEAR(n->y, 6 - 4 * n->x * (10 - n->x) / 25, 1e-9);
    }
    EXPECT_EQ(t.live(), 6);  // two crossings: each curve in three pieces
  }
  {  // a line and a curve meeting at a shared end only
    Graph t;
    t.curve(0, 0, 5, 5, 10, 0, S::POLY_A0);
    t.line(0, 0, -10, 0, S::POLY_B0);
    EXPECT_FALSE(t.g.bruteForce());
  }
  {  // a zero-length line against a curve
    Parts p;
    Segment* dot = p.seg(p.node(5, 2), p.node(5, 2));
    Segment* c = p.seg(p.node(0, 0), p.node(10, 0), p.ctrl(5, 4));
    Geom g;
    double t[2];
    EXPECT_EQ(g.lineIntersectCurve(dot, c, t), nullptr);
  }
  {  // a line through a curve: the curve's parameter goes into element 1
    Parts p;
    Segment* l = p.seg(p.node(5, -5), p.node(5, 5));
    Segment* c = p.seg(p.node(0, 0), p.node(10, 0), p.ctrl(5, 4), S::POLY_B0);
    Geom g;
    double t[2] = {9, 9};
    const nme::Point* hit = g.intersect(l, c, t);
    ASSERT_NE(hit, nullptr);
    EXPECT_NEAR(hit->x, 5, 1e-12);
    EXPECT_NEAR(hit->y, 2, 1e-12);
    EXPECT_EQ(t[0], 0);
    EXPECT_NEAR(t[1], 0.5, 1e-12);
    hit = g.intersect(c, l, t);
    ASSERT_NE(hit, nullptr);
    EXPECT_NEAR(t[0], 0.5, 1e-12);
  }
}

// A curve that ends inside a line meets it there, at the curve's end
// parameter, whether or not the curve's offset from the line is linear in
// its parameter (the control's offset the mean of the ends').  The linear
// form rejected its end roots outright, where the quadratic one snaps them
// to the end, so a T-junction of such a curve made no node.
TEST(Intersect, ACurveEndingInsideALineMeetsItThere) {
  const struct {
    const char* name;
    double c0x, c0y, kx, ky, c1x, c1y;
    double t;
  } cases[] = {
      {"offset linear in t", 0, 5, 5, 0, 10, 5, 0},
      {"offset quadratic in t", 0, 5, 3, 0, 10, 5, 0},
      {"offset linear, ending on the line", 10, 5, 5, 0, 0, 5, 1},
      {"offset quadratic, ending on the line", 10, 5, 3, 0, 0, 5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parts p;
    Segment* l = p.seg(p.node(0, 10), p.node(0, 0));
    Segment* curve = p.seg(p.node(c.c0x, c.c0y), p.node(c.c1x, c.c1y), p.ctrl(c.kx, c.ky), S::POLY_B0);
    Geom g;
    double t[2] = {9, 9};
    const nme::Point* hit = g.lineIntersectCurve(l, curve, t);
    EXPECT_NE(hit, nullptr);
    if (!hit) continue;
    EXPECT_EQ(hit->x, 0);
    EXPECT_EQ(hit->y, 5);
    EXPECT_EQ(t[0], c.t);
  }
}

// Curve equations that cannot be solved give no crossing and say why in a
// trace line; the pass goes on.
TEST(Intersect, DegenerateCurveEquationsGiveNoCrossingAndATrace) {
  struct Case {
    const char* trace;
    double a[6];  // p0, control, p1; a line when the control is NaN
    double b[6];
  } cases[] = {
      // A straight "curve" parallel to the line: no term in t is left.
      {"Degenerate?", {0, 0, NAN, NAN, 10, 0}, {0, 1, 5, 1, 10, 1}},
      // b's x is constant (bx2 = bx1 = 0).
      {"Dx==0", {0, 0, 0, 10, 10, 10}, {5, 0, 5, 5, 5, 10}},
      // b's y is constant (by2 = by1 = 0), its x is not.
      {"Dy==0", {0, 0, 0, 10, 10, 10}, {0, 5, 2, 5, 10, 5}},
      // b runs along a straight line with uneven speed: bx1*by2 - by1*bx2 = 0.
      {"Denom = 0", {0, 10, 0, 0, 10, 0}, {0, 0, 1, 1, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    Parts p;
    auto make = [&](const double* v, int flags) {
      Node* k = std::isnan(v[2]) ? nullptr : p.ctrl(v[2], v[3]);
      return p.seg(p.node(v[0], v[1]), p.node(v[4], v[5]), k, flags);
    };
    Segment* a = make(c.a, S::POLY_A0);
    Segment* b = make(c.b, S::POLY_B0);
    Geom g;
    double t[2] = {7, 7};
    TraceCapture capture;
    const nme::Point* hit = a->ctrl ? g.curveIntersectCurve(a, b, t) : g.lineIntersectCurve(a, b, t);
    EXPECT_EQ(hit, nullptr);
    EXPECT_TRUE(capture.has(c.trace));
  }
}

TEST(Intersect, HugeCoordinatesNeverMakeNodesAtNaN) {
  QuietTrace quiet;
  Graph t;
  t.line(-1e300, -1e300, 1e300, 1e300, S::POLY_A0);
  t.line(-1e300, 1e300, 1e300, -1e300, S::POLY_B0);
  t.curve(-1e300, 0, 0, 1e300, 1e300, 0, S::POLY_B0);
  t.g.bruteForce();
  for (Node* n : t.g.nodes) EXPECT_TRUE(std::isfinite(n->x) && std::isfinite(n->y));
  t.check();
}

// Line pairs with integer ends against the crossing computed exactly.
TEST(Intersect, LineCrossingsMatchExactRationals) {
  using boost::multiprecision::cpp_rational;
  QuietTrace quiet;
  std::mt19937 rng(69);
  std::uniform_int_distribution<int> coord(-10, 10);
  int crossings = 0, misses = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    int c[8];
    for (int& v : c) v = coord(rng);
    const cpp_rational dx = c[2] - c[0], dy = c[3] - c[1], ex = c[4] - c[0], ey = c[5] - c[1];
    const cpp_rational fx = c[6] - c[4], fy = c[7] - c[5];
    const cpp_rational den = dx * fy - dy * fx;
    if (den == 0) continue;  // parallel pairs: the table above
    // Shared or coincident ends are the connected-segment rules, not this.
    if ((c[0] == c[4] && c[1] == c[5]) || (c[0] == c[6] && c[1] == c[7]) || (c[2] == c[4] && c[3] == c[5]) ||
        (c[2] == c[6] && c[3] == c[7]))
      continue;
    const cpp_rational s = (ex * fy - ey * fx) / den, v = (ex * dy - ey * dx) / den;
    const cpp_rational lo(-1, 100), hi(101, 100), margin(1, 1000000);
    auto nearBound = [&](const cpp_rational& p) {
      return abs(p - lo) < margin || abs(p - hi) < margin;
    };
    if (nearBound(s) || nearBound(v)) continue;
    const bool expect = s >= lo && s <= hi && v >= lo && v <= hi;
    Graph t;
    t.line(c[0], c[1], c[2], c[3], S::POLY_A0);
    t.line(c[4], c[5], c[6], c[7], S::POLY_B0);
    SCOPED_TRACE(::testing::PrintToString(std::vector<int>(c, c + 8)));
    ASSERT_EQ(t.g.bruteForce(), expect);
    t.check();
    if (!expect) {
      ++misses;
      continue;
    }
    ++crossings;
    const double x = static_cast<double>(cpp_rational(c[0] + s * dx));
    const double y = static_cast<double>(cpp_rational(c[1] + s * dy));
    // A crossing within the join radius of an end becomes that end.
    bool nearEnd = false;
    for (int k = 0; k < 8; k += 2) nearEnd = nearEnd || std::hypot(c[k] - x, c[k + 1] - y) < 0.0101;
    if (!nearEnd) { EXPECT_TRUE(t.hasNodeNear(x, y, 1e-12 * 10)) << x << "," << y; }
  }
  EXPECT_GT(crossings, 300);
  EXPECT_GT(misses, 300);
}

namespace {

struct Quad {
  double x0, y0, cx, cy, x1, y1;
  double x(double t) const { return (1 - t) * (1 - t) * x0 + 2 * (1 - t) * t * cx + t * t * x1; }
  double y(double t) const { return (1 - t) * (1 - t) * y0 + 2 * (1 - t) * t * cy + t * t * y1; }
  // The control points of the piece [t0, t1].
  Quad piece(double t0, double t1) const {
    auto blossom = [&](double a, double b, double p0, double c, double p1) {
      return (1 - a) * (1 - b) * p0 + ((1 - a) * b + a * (1 - b)) * c + a * b * p1;
    };
    return {x(t0), y(t0), blossom(t0, t1, x0, cx, x1), blossom(t0, t1, y0, cy, y1), x(t1), y(t1)};
  }
  double distance(double px, double py) const {
    double best = 1e300, bt = 0;
    for (int i = 0; i <= 400; ++i) {
      const double t = i / 400.0, d = std::hypot(x(t) - px, y(t) - py);
      if (d < best) best = d, bt = t;
    }
    double lo = std::max(0.0, bt - 1 / 400.0), hi = std::min(1.0, bt + 1 / 400.0);
    for (int i = 0; i < 100; ++i) {
      const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
      if (std::hypot(x(m1) - px, y(m1) - py) < std::hypot(x(m2) - px, y(m2) - py))
        hi = m2;
      else
        lo = m1;
    }
    return std::min(best, std::hypot(x(lo) - px, y(lo) - py));
  }
};

// Bisection of both curves with their control boxes.
void crossingsOf(const Quad& a, double a0, double a1, const Quad& b, double b0, double b1,
                 std::vector<std::pair<double, double>>& out, int& budget) {
  if (--budget < 0) return;
  const Quad pa = a.piece(a0, a1), pb = b.piece(b0, b1);
  auto box = [](const Quad& q, double& lx, double& ly, double& hx, double& hy) {
    lx = std::min({q.x0, q.cx, q.x1});
    hx = std::max({q.x0, q.cx, q.x1});
    ly = std::min({q.y0, q.cy, q.y1});
    hy = std::max({q.y0, q.cy, q.y1});
  };
  double alx, aly, ahx, ahy, blx, bly, bhx, bhy;
  box(pa, alx, aly, ahx, ahy);
  box(pb, blx, bly, bhx, bhy);
  if (alx > bhx || blx > ahx || aly > bhy || bly > ahy) return;
  if (a1 - a0 < 1e-10 && b1 - b0 < 1e-10) {
    const double s = (a0 + a1) / 2, v = (b0 + b1) / 2;
    for (auto& [ps, pv] : out)
      if (std::fabs(ps - s) < 1e-6 && std::fabs(pv - v) < 1e-6) return;
    out.emplace_back(s, v);
    return;
  }
  if (a1 - a0 >= b1 - b0) {
    const double m = (a0 + a1) / 2;
    crossingsOf(a, a0, m, b, b0, b1, out, budget);
    crossingsOf(a, m, a1, b, b0, b1, out, budget);
  } else {
    const double m = (b0 + b1) / 2;
    crossingsOf(a, a0, a1, b, b0, m, out, budget);
    crossingsOf(a, a0, a1, b, m, b1, out, budget);
  }
}

}  // namespace

// Curve pairs and line-curve pairs against the subdivision search.
TEST(Intersect, CurveCrossingsMatchASubdivisionSearch) {
  QuietTrace quiet;
  std::mt19937 rng(70);
  std::uniform_real_distribution<double> coord(-10, 10);
  int found = 0, checked = 0;
  for (int iter = 0; iter < 400; ++iter) {
    const bool lineFirst = iter % 4 == 0;
    Quad a{coord(rng), coord(rng), coord(rng), coord(rng), coord(rng), coord(rng)};
    Quad b{coord(rng), coord(rng), coord(rng), coord(rng), coord(rng), coord(rng)};
    if (lineFirst) a.cx = (a.x0 + a.x1) / 2, a.cy = (a.y0 + a.y1) / 2;
    std::vector<std::pair<double, double>> ref;
    int budget = 400000;
    crossingsOf(a, 0, 1, b, 0, 1, ref, budget);
    if (budget < 0) continue;  // a tangency: the search does not settle
    Graph t;
    if (lineFirst)
      t.line(a.x0, a.y0, a.x1, a.y1, S::POLY_A0);
    else
      t.curve(a.x0, a.y0, a.cx, a.cy, a.x1, a.y1, S::POLY_A0);
    t.curve(b.x0, b.y0, b.cx, b.cy, b.x1, b.y1, S::POLY_B0);
    SCOPED_TRACE(iter);
    const size_t before = t.g.nodes.size();
    t.g.bruteForce();
    t.check();
    // After the first split the pieces are the tangent-construction halves,
    // and a half within 8.6 degrees of straight becomes a line: further
    // crossings are those of the approximation.  The pairs that cross once
    // inside are compared exactly.
    std::vector<std::pair<double, double>> inside;
    for (auto [s, v] : ref)
      if (s >= 0.001 && s <= 0.999 && v >= 0.001 && v <= 0.999) inside.emplace_back(s, v);
    if (inside.size() != ref.size() || inside.size() > 1) continue;
    ++checked;
    for (auto [s, v] : inside) {
      ++found;
      EXPECT_TRUE(t.hasNodeNear(a.x(s), a.y(s), 1e-6)) << "crossing at " << a.x(s) << "," << a.y(s);
    }
    for (size_t k = before; k < t.g.nodes.size(); ++k) {
      const Node* n = t.g.nodes[k];
      if (n->isControl()) continue;
      EXPECT_LT(a.distance(n->x, n->y), 1e-6) << n->toString();
      EXPECT_LT(b.distance(n->x, n->y), 1e-6) << n->toString();
    }
  }
  EXPECT_GT(checked, 200);
  EXPECT_GT(found, 50);
}

// Random paths, damaged: a clear failure or a consistent graph.
TEST(Intersect, DamagedPathsFailClearlyOrBuildConsistentGraphs) {
  QuietTrace quiet;
  std::mt19937 rng(71);
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -1e300, 0, 1e-300};
  int built = 0, failed = 0;
  for (int iter = 0; iter < 300; ++iter) {
    const int np = 3 + static_cast<int>(rng() % 6);
    std::vector<nme::PointRef> pts;
    for (int i = 0; i < np; ++i) {
      auto v = [&] {
        return rng() % 10 == 0 ? specials[rng() % 7] : std::uniform_real_distribution<double>(-20, 20)(rng);
      };
      pts.push_back(nme::Point::make(v(), v()));
    }
    std::vector<int> cmds = {0, 0};
    const int nc = 2 + static_cast<int>(rng() % 8);
    for (int k = 0; k < nc; ++k) {
      const int code = static_cast<int>(rng() % 3);
      cmds.push_back(code);
      for (int o = 0; o < (code == 2 ? 2 : 1); ++o) cmds.push_back(static_cast<int>(rng() % np));
    }
    // Damage: a code, an operand, or the length.
    switch (rng() % 4) {
      case 0: cmds[rng() % cmds.size()] = static_cast<int>(rng() % 5) - 1; break;
      case 1: cmds[rng() % cmds.size()] = np + static_cast<int>(rng() % 3); break;
      case 2: cmds.pop_back(); break;
      default: break;
    }
    try {
      Geom g(pts, cmds);
      g.verifyAll("mutant");
      g.verifyDuplicates();
      for (Node* n : g.nodes) ASSERT_TRUE(std::isfinite(n->x) && std::isfinite(n->y));
      ++built;
    } catch (const std::runtime_error&) {
      ++failed;
    }
  }
  EXPECT_GT(built, 50);
  EXPECT_GT(failed, 50);
}

// A curve whose offset from a line is linear in its parameter but for
// rounding (the control at the mean of the ends across the line): the
// leading coefficient is a rounding error, and the plain quadratic formula
// gave a root of noise, so the crossing was missed.
TEST(Intersect, ACurveLinearButForRoundingAcrossALineCrossesIt) {
  const struct {
    double x0, x1;  // the curve's ends (y 0.2 and 0.8), control at y 0.9
    double lineX;   // the vertical line's place
  } cases[] = {{0.1, 0.3, 0.2}, {0.1, 1.1, 0.65}, {0.7, 0.1, 0.25}, {0.3, 0.9, 0.45}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x0 << " -> " << c.x1);
    const double xc = (c.x0 + c.x1) / 2;
    Parts p;
    Segment* l = p.seg(p.node(c.lineX, -1), p.node(c.lineX, 2));
    Segment* curve = p.seg(p.node(c.x0, 0.2), p.node(c.x1, 0.8), p.ctrl(xc, 0.9), S::POLY_B0);
    // The precondition: the offsets' leading coefficient is not exactly 0.
    const double g0 = c.x0 * 3, gk = xc * 3, g1 = c.x1 * 3;
    ASSERT_NE(g0 - 2 * gk + g1, 0.0);
    Geom g;
    double t[2] = {9, 9};
    const nme::Point* hit = g.lineIntersectCurve(l, curve, t);
    ASSERT_NE(hit, nullptr);
    const double want = (c.lineX - c.x0) / (c.x1 - c.x0);  // x is linear in t
    EXPECT_NEAR(t[0], want, 1e-12);
    EXPECT_NEAR(hit->x, c.lineX, 1e-12);
  }
}
