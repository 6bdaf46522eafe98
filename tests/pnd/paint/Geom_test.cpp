#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PaintFixtures.h"

using namespace paint_test;
using S = Segment;

namespace {

std::string failureOf(const std::vector<nme::PointRef>& pts, const std::vector<int>& cmds) {
  QuietTrace quiet;
  try {
    Geom g(pts, cmds);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The square (0,0) (10,0) (10,10) (0,10), counter-clockwise with y up.
std::vector<nme::PointRef> squarePoints() { return points({{0, 0}, {10, 0}, {10, 10}, {0, 10}}); }
const std::vector<int> squareCommands = {0, 0, 1, 1, 1, 2, 1, 3};

}  // namespace

TEST(GeomGraph, EmptyConstructionsTraceNothing) {
  const auto pts = points({{0, 0}, {1, 1}});
  const std::vector<int> cmds = {0, 0};
  const std::vector<nme::PointRef> none;
  TraceCapture capture;
  for (auto [p, c] : {std::pair{(const std::vector<nme::PointRef>*)nullptr, (const std::vector<int>*)nullptr},
                      std::pair{&none, &cmds}, std::pair{&pts, (const std::vector<int>*)nullptr}}) {
    Geom g(p, c);
    EXPECT_TRUE(g.nodes.empty());
    EXPECT_TRUE(g.segments.empty());
    EXPECT_EQ(g.origPointCount + g.origNodeCount + g.calculatedTo + g.islandCount + g.newPid, 0);
  }
  EXPECT_TRUE(capture.lines.empty());
}

TEST(GeomGraph, PathsBecomeClosedPolygonA) {
  QuietTrace quiet;
  {
    Geom g(points({{0, 0}, {4, 0}, {0, 3}}), {0, 0, 1, 1, 1, 2});
    EXPECT_EQ(g.nodes.size(), 3u);
    ASSERT_EQ(g.segments.size(), 3u);
    for (Segment* s : g.segments) EXPECT_EQ(s->inPoly, S::POLY_A0);
    EXPECT_EQ(g.segments[2]->p0->oid, 2);  // the closing edge 2 -> 0
    EXPECT_EQ(g.segments[2]->p1->oid, 0);
    EXPECT_EQ(g.origPointCount, 3);
    EXPECT_EQ(g.newPid, 3);
    EXPECT_EQ(g.origNodeCount, 3);
    EXPECT_EQ(g.islandCount, 1);
    EXPECT_NO_THROW(g.verifyAll("triangle", false));
  }
  {  // ending on the first point adds no closing edge
    Geom g(points({{0, 0}, {4, 0}, {0, 3}}), {0, 0, 1, 1, 1, 2, 1, 0});
    EXPECT_EQ(g.segments.size(), 3u);
  }
  {  // a point within 0.01 of an earlier one is the same node: closed there
    Geom g(points({{0, 0}, {4, 0}, {0, 3}, {0.005, 0.005}}), {0, 0, 1, 1, 1, 2, 1, 3});
    EXPECT_EQ(g.nodes.size(), 3u);
    EXPECT_EQ(g.segments.size(), 3u);
  }
  {  // a control on the line of its ends gives a straight edge, otherwise a curve
    Geom g(points({{0, 0}, {2, 0}, {4, 0}, {2, 5}}), {0, 0, 2, 1, 2, 2, 3, 0});
    ASSERT_EQ(g.segments.size(), 2u);
    EXPECT_EQ(g.segments[0]->ctrl, nullptr);
    EXPECT_NE(g.segments[1]->ctrl, nullptr);
  }
  {  // a zero-length edge is not made
    Geom g(points({{0, 0}, {4, 0}, {0, 3}}), {0, 0, 1, 1, 1, 1, 1, 2});
    EXPECT_EQ(g.segments.size(), 3u);
    EXPECT_NO_THROW(g.verifyAll("repeat", false));
  }
  {  // two sub-paths: two islands
    Geom g(points({{0, 0}, {1, 0}, {0, 1}, {5, 5}, {6, 5}, {5, 6}}), {0, 0, 1, 1, 1, 2, 0, 3, 1, 4, 1, 5});
    EXPECT_EQ(g.segments.size(), 6u);
    EXPECT_EQ(g.islandCount, 2);
  }
}

TEST(GeomGraph, BadPathsFailClearly) {
  const auto pts = points({{0, 0}, {4, 0}, {0, 3}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    std::vector<nme::PointRef> pts;
    std::vector<int> cmds;
    const char* message;
  } cases[] = {
      {pts, {0, 0, 7, 1}, "Unkown command"},
      {pts, {0, 0, 1, 1, 3, 2}, "Unkown command"},
      {pts, {0, 0, 1, 3}, "Path - point index out of range"},
      {pts, {0, -1}, "Path - point index out of range"},
      {pts, {0, 0, 1}, "Path - missing operand"},
      {pts, {0, 0, 2, 1}, "Path - missing operand"},
      {pts, {1, 1, 1, 2}, "Path - no current point"},
      {pts, {2, 1, 2}, "Path - no current point"},
      {points({{0, 0}, {nan, 0}, {0, 3}}), {0, 0, 1, 1, 1, 2}, "Path - point not finite"},
      {points({{0, 0}, {1, inf}, {0, 3}}), {0, 0, 1, 1, 1, 2}, "Path - point not finite"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.pts, c.cmds), c.message) << ::testing::PrintToString(c.cmds);
  // An unused point may be anything.
  EXPECT_EQ(failureOf(points({{0, 0}, {4, 0}, {0, 3}, {nan, nan}}), {0, 0, 1, 1, 1, 2}), "");
}

TEST(GeomGraph, CreateSubCurveSplitsAtTheTangent) {
  Geom g;
  Node* p0 = g.pointToNode(&(const nme::Point&)nme::Point(0, 0));
  Node* p1 = g.pointToNode(&(const nme::Point&)nme::Point(2, 0));
  Node* c = g.pointToCtrl(1, 2);
  Segment* curve = g.addSegment(p0, p1, c, S::POLY_A0);
  Node* mid = g.pointToNode(&(const nme::Point&)nme::Point(1, 1));
  Segment* first = g.createSubCurve(curve, mid, 0.5, true, S::POLY_B0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->ctrl, nullptr);
  EXPECT_DOUBLE_EQ(first->ctrl->x, 0.5);
  EXPECT_DOUBLE_EQ(first->ctrl->y, 1);
  EXPECT_TRUE(first->ctrl->isControl());
  EXPECT_EQ(first->p0, p0);
  EXPECT_EQ(first->p1, mid);
  EXPECT_EQ(first->inPoly, S::POLY_B0);
  Segment* second = g.createSubCurve(curve, mid, 0.5, false, S::POLY_B0);
  EXPECT_DOUBLE_EQ(second->ctrl->x, 1.5);
  // A flat curve: the piece's tangents differ by under 8.6 degrees -> a line.
  Node* q0 = g.pointToNode(&(const nme::Point&)nme::Point(0, 10));
  Node* q1 = g.pointToNode(&(const nme::Point&)nme::Point(10, 10));
  Segment* flat = g.addSegment(q0, q1, g.pointToCtrl(5, 10.5), S::POLY_A0);
  const nme::Point at = flat->cubicAt(0.1);
  Node* split = g.pointToNode(&at);
  Segment* piece = g.createSubCurve(flat, split, 0.1, true, S::POLY_A0);
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(piece->ctrl, nullptr);
  EXPECT_THROW(g.createSubCurve(g.addSegment(q0, p1, nullptr, 1), split, 0.5, true, 1), std::logic_error);
}

TEST(GeomGraph, PointInSegmentsCountsCrossingsOfTheRay) {
  QuietTrace quiet;
  Geom g(squarePoints(), squareCommands);
  const auto& segs = g.segments;
  struct {
    double x, y;
    bool swap;
    int want;
  } cases[] = {{5, 5, false, -1}, {15, 5, false, 1}, {5, 10, false, 0}, {5, 0, false, 0},
               {5, 5, true, -1},  {5, 15, true, 1},  {0, 5, true, 0},   {-3, 5, false, 1}};
  for (auto c : cases) {
    const nme::Point p(c.x, c.y);
    EXPECT_EQ(g.pointInSegments(&p, segs, c.swap, nullptr), c.want) << c.x << "," << c.y << " " << c.swap;
  }
  // The top edge (10,10) -> (0,10) is segment 2; tested at its own point (5, 10)
  // its ends lie on the ray's line unswapped; swapped the own edge counts.
  Segment* top = segs[2];
  const nme::Point onTop(5, 10);
  EXPECT_EQ(g.pointInSegments(&onTop, segs, false, top), 0);
  EXPECT_EQ(g.pointInSegments(&onTop, segs, true, top), 1);
  // The bottom edge (0,0) -> (10,0) at (5, 0): 0 unswapped, 1 swapped.
  Segment* bottom = segs[0];
  const nme::Point onBottom(5, 0);
  EXPECT_EQ(g.pointInSegments(&onBottom, segs, false, bottom), 0);
  EXPECT_EQ(g.pointInSegments(&onBottom, segs, true, bottom), 1);
  // Fewer than two segments: inside, with the trace line.
  TraceCapture capture;
  const nme::Point p(5, 5);
  EXPECT_EQ(g.pointInSegments(&p, {segs[0]}, false, nullptr), -1);
  EXPECT_TRUE(capture.has("------------------------- No segments?"));
  EXPECT_EQ(g.pointInSegments(nullptr, segs, false, nullptr), -1);
}

TEST(GeomGraph, PointInSegmentsOfACurvedRegion) {
  QuietTrace quiet;
  // A lens: the line (0,0) -> (10,0) and the curve back through (5, 5).
  Geom g(points({{0, 0}, {10, 0}, {5, 10}}), {0, 0, 1, 1, 2, 2, 0});
  ASSERT_EQ(g.segments.size(), 2u);
  struct {
    double x, y;
    int want;
  } cases[] = {{5, 4, -1}, {5, 6, 1}, {2, 1, -1}, {1, 3, 1}};
  for (auto c : cases) {
    const nme::Point p(c.x, c.y);
    EXPECT_EQ(g.pointInSegments(&p, g.segments, false, nullptr), c.want) << c.x << "," << c.y;
  }
}

TEST(GeomGraph, PointInPolyUsesNonZeroWinding) {
  Geom g;
  const auto sq = squarePoints();
  PointList pts;
  for (const auto& p : sq) pts.insert(pts.end(), {p.get(), nullptr});
  struct {
    double x, y;
    bool inside;
  } cases[] = {{5, 5, true}, {5, 10.5, false}, {-1, 0, false}, {5, 0.001, true}, {15, 5, false}};
  for (auto c : cases) {
    const nme::Point p(c.x, c.y);
    EXPECT_EQ(g.pointInPoly(&p, pts), c.inside) << c.x << "," << c.y;
  }
  // Level with a vertex: the y offset keeps the answer.
  const auto diamond = points({{0, -5}, {5, 0}, {0, 5}, {-5, 0}});
  PointList d;
  for (const auto& p : diamond) d.insert(d.end(), {p.get(), nullptr});
  const nme::Point level(0, 0);
  EXPECT_TRUE(g.pointInPoly(&level, d));
  const nme::Point outsideLevel(-6, 0);
  EXPECT_FALSE(g.pointInPoly(&outsideLevel, d));
  // A curved edge: the bottom of the square bulging down to y = -5.
  const nme::Point bulge(5, -10);
  PointList curved = pts;
  curved[1] = &bulge;
  const nme::Point below(5, -2);
  EXPECT_TRUE(g.pointInPoly(&below, curved));
  EXPECT_FALSE(g.pointInPoly(&below, pts));
  EXPECT_FALSE(g.pointInPoly(nullptr, pts));
}

TEST(GeomGraph, ClosenessAndRays) {
  Parts g;
  Node* n = g.node(0, 0);
  Node* a = g.node(0.03, 0);
  Node* b = g.node(0.04, 0);
  EXPECT_TRUE(Geom::closeCtrl(nullptr, nullptr));
  EXPECT_FALSE(Geom::closeCtrl(n, nullptr));
  EXPECT_FALSE(Geom::closeCtrl(nullptr, n));
  EXPECT_TRUE(Geom::close(n, a));
  EXPECT_FALSE(Geom::close(n, b));
  EXPECT_TRUE(Geom::closeCtrl(n, a));

  QuietTrace quiet;
  const nme::Point o(0, 0), east(1, 0);
  EXPECT_DOUBLE_EQ(Geom::lineHitsRay({5, -1}, {5, 1}, o, east), 5);
  EXPECT_EQ(Geom::lineHitsRay({-5, -1}, {-5, 1}, o, east), -1);
  EXPECT_EQ(Geom::lineHitsRay({5, -1}, {5, 0}, o, east), -1);  // through the second end
  EXPECT_DOUBLE_EQ(Geom::lineHitsRay({5, 0}, {5, 1}, o, east), 5);  // through the first end
  EXPECT_EQ(Geom::lineHitsRay({5, 1}, {5, 1}, o, east), -1);
  EXPECT_EQ(Geom::lineHitsRay({0, 1}, {5, 1}, o, east), -1);  // parallel
}

TEST(GeomGraph, LeftmostSegmentAndChecks) {
  TraceCapture capture;
  Geom g(points({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {-5, 5}}), {0, 0, 1, 1, 1, 2, 1, 3, 1, 4});
  // The leftmost node is (-5, 5); its steepest segment (smallest dx/|d|) is
  // the one to (0, 0) or (0, 10): both have the same v, the first listed wins.
  Segment* s = g.findLeftmostSeg(-1);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->p0->oid == 4 || s->p1->oid == 4);
  EXPECT_EQ(s, g.nodes[4]->segments[0]);
  EXPECT_TRUE(capture.has("Leftmost Point(4: -5,5)"));
  std::vector<bool> done(5, false);
  done[4] = true;
  Segment* next = g.findLeftmostSeg(-1, &done);
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(next->p0->oid == 0 || next->p1->oid == 0);
  EXPECT_EQ(g.findLeftmostSeg(7), nullptr);
  EXPECT_TRUE(capture.has("Leftmost null"));

  EXPECT_NO_THROW(g.verifyAll("ok"));
  EXPECT_NO_THROW(g.verifyDuplicates());
  g.segments.push_back(g.segments[1]);
  try {
    g.verifyDuplicates();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Duplucate segement!");
  }
  g.segments.pop_back();
  // A node that lists a segment that does not end there.
  g.nodes[2]->segments.push_back(g.segments[0]);
  try {
    g.verifyAll("nodes", false);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Bad node reference");
  }
  g.nodes[2]->segments.pop_back();
  g.segments[0]->tagDead();
  EXPECT_NO_THROW(g.verifyAll("skip dead", false));
  EXPECT_THROW(g.verifyAll("all"), std::runtime_error);

  capture.lines.clear();
  g.dumpNodeConnections("conn");
  ASSERT_GE(capture.lines.size(), 2u);
  EXPECT_NE(capture.lines[0].find(" ==== conn ==== "), std::string::npos);
  EXPECT_NE(capture.lines[1].find("0 => [1,4]"), std::string::npos);
}

// A curve whose coordinate across the ray is linear in its parameter but for
// rounding (its control at the mean of its ends there): the leading
// coefficient is a rounding error, and the plain quadratic formula gave a
// root of noise, so the ray missed the curve.  Both point tests, and the
// curve's own ray, must see the one crossing.
TEST(GeomGraph, PointTestsCrossCurvesLinearButForRounding) {
  QuietTrace quiet;
  struct Case {
    double y0, y1;  // the curve's ends (x = 1), control at x = 1.5
    double py;      // the test point (0.5, py)
  } cases[] = {{0.1, 0.7, 0.3}, {0.7, 0.1, 0.45}, {0.3, 0.9, 0.5}, {1.1, 0.3, 0.35}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.y0 << " -> " << c.y1);
    const double yc = (c.y0 + c.y1) / 2;
    const nme::Point pt(0.5, c.py);
    // The precondition: the curve's leading coefficient about the point is
    // not exactly 0 (else the linear form is taken).
    const double a0 = c.y0 - pt.y, a1 = c.y1 - pt.y, ac = yc - pt.y;
    ASSERT_NE(a0 - 2 * ac + a1, 0.0);
    // The region: the curve from (1, y0) to (1, y1) bulging right, closed by
    // lines through (0, y1) and (0, y0).
    Geom g(points({{1, c.y0}, {1.5, yc}, {1, c.y1}, {0, c.y1}, {0, c.y0}}), {0, 0, 2, 1, 2, 1, 3, 1, 4});
    ASSERT_EQ(g.segments.size(), 4u);
    EXPECT_EQ(g.pointInSegments(&pt, g.segments, false, nullptr), -1);
    const nme::Point v0(1, c.y0), ctl(1.5, yc), v1(1, c.y1), v2(0, c.y1), v3(0, c.y0);
    EXPECT_TRUE(g.pointInPoly(&pt, {&v0, &ctl, &v1, nullptr, &v2, nullptr, &v3, nullptr}));
    const Segment* curve = nullptr;
    for (const Segment* s : g.segments)
      if (s->ctrl) curve = s;
    ASSERT_NE(curve, nullptr);
    const double x = 1 + 2 * 0.5 * 0.5 * 0.5;  // the curve's x across the middle is about 1.25
    EXPECT_NEAR(curve->ray(pt), x - pt.x, 0.26);
    EXPECT_GT(curve->ray(pt), 0.5);
  }
}
