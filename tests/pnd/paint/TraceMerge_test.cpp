#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "PaintFixtures.h"
#include "platform/nme/Sys.h"

using namespace paint_test;
using S = Segment;

namespace {

std::vector<nme::PointRef> squarePoints() { return points({{0, 0}, {10, 0}, {10, 10}, {0, 10}}); }
const std::vector<int> squareCommands = {0, 0, 1, 1, 1, 2, 1, 3};

// A vertex / control list of straight edges.
struct Blob {
  std::vector<nme::Point> pts;
  PointList list() const {
    PointList l;
    for (const auto& p : pts) l.insert(l.end(), {&p, nullptr});
    return l;
  }
};

Blob rect(double x0, double y0, double x1, double y1) { return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// The area of a command list over a graph's points, outlines signed by
// their orientation.
double area(const Geom& g, const std::vector<int>& cmds, const std::vector<nme::PointRef>& orig = {}) {
  const auto fresh = g.getNewPoints();
  auto at = [&](int id) { return id < g.origPointCount ? orig[id] : fresh[id - g.origPointCount]; };
  double sum = 0;
  nme::PointRef prev;
  for (size_t k = 0; k + 1 < cmds.size(); k += 2) {
    const auto p = at(cmds[k + 1]);
    if (cmds[k] == Path::LINE) sum += prev->x * p->y - prev->y * p->x;
    prev = p;
  }
  return sum / 2;
}

}  // namespace

TEST(Trace, SquareRegionsOutlinesAndCommands) {
  QuietTrace quiet;
  {
    Geom g(squarePoints(), squareCommands);
    for (Segment* s : g.segments) {
      EXPECT_TRUE(g.calcRegion(s, false) & S::POLY_A0);
      EXPECT_FALSE(g.calcRegion(s, true) & S::POLY_A0);
    }
    for (Segment* s : g.segments) {
      if (s->canTraceFrom(false)) g.traceRegion(s, true, false);
      if (s->canTraceFrom(true)) { EXPECT_EQ(g.traceRegion(s, false, true), 4); }
    }
    for (Segment* s : g.segments) EXPECT_EQ(s->inPoly, S::POLY_A0 | S::TRACED0 | S::TRACED1 | S::INSIDE0);
    std::vector<Segment*> outlineSegs;
    auto outline = g.nextOutline(outlineSegs);
    ASSERT_TRUE(outline);
    ASSERT_EQ(outline->size(), 8u);
    for (size_t i = 0; i < 8; i += 2) {
      EXPECT_EQ((*outline)[i]->oid, static_cast<int>(i / 2));
      EXPECT_EQ((*outline)[i + 1], nullptr);
    }
    EXPECT_EQ(outlineSegs.size(), 4u);
    EXPECT_FALSE(g.nextOutline(outlineSegs));
    for (Segment* s : g.segments) EXPECT_EQ(s->inPoly, S::POLY_A0);
  }
  {
    Geom g(squarePoints(), squareCommands);
    EXPECT_TRUE(g.getNewPoints().empty());
    EXPECT_EQ(g.getAllPoints().size(), 4u);
    const auto cmds = g.extractPoly();
    ASSERT_TRUE(cmds);
    EXPECT_EQ(*cmds, (std::vector<int>{0, 0, 1, 1, 1, 2, 1, 3, 1, 0}));
  }
}

TEST(Trace, TraceOutlineWalksWithNextAndMarksPoints) {
  QuietTrace quiet;
  Geom g(squarePoints(), squareCommands);
  std::vector<bool> done;
  std::vector<Segment*> used;
  // The first segment runs (0,0) -> (10,0): p0.y is not above p1.y, so the
  // walk starts at its p1 and turns with findNext.
  const Outline outline = g.traceOutline(nullptr, &done, &used);
  ASSERT_EQ(outline.size(), 8u);
  EXPECT_EQ(outline[0]->oid, 1);
  for (size_t i = 1; i < 8; i += 2) EXPECT_EQ(outline[i], nullptr);
  std::vector<int> ids;
  for (size_t i = 0; i < 8; i += 2) ids.push_back(outline[i]->oid);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(done, (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(used.size(), 4u);
  // Every walked segment is relabelled as polygon A in the walk's direction.
  for (Segment* s : g.segments) EXPECT_TRUE(s->inPoly == S::POLY_A0 || s->inPoly == S::POLY_A1);
  // A forced direction starts at p0.
  EXPECT_EQ(g.traceOutline(g.segments[0], nullptr, nullptr, 0)[0]->oid, 0);
}

TEST(Trace, CurvesEncodeWithTheirControls) {
  Parts p;
  Node* v[3] = {p.store.makeNode({0, 0}, 0, 0, false), p.store.makeNode({1, 0}, 1, 1, false),
                p.store.makeNode({1, 1}, 2, 2, false)};
  Node* c7 = p.store.makeNode({2, 1}, 7, 3, true);
  Node* c8 = p.store.makeNode({0, 2}, 8, 4, true);
  std::vector<int> cmds;
  Geom::encodeOutline({v[0], nullptr, v[1], c7, v[2], c8}, cmds);
  EXPECT_EQ(cmds, (std::vector<int>{0, 0, 1, 1, 2, 7, 2, 2, 8, 0}));
}

TEST(Trace, SimplifyPointsRemovesOnlyRedundantEntries) {
  Parts p;
  Node* A = p.node(0, 0);
  Node* B = p.node(1, 1);
  Node* C = p.node(2, 2);
  Node* Coff = p.node(2, 0);
  Node* D = p.node(0, 5);
  struct Case {
    Outline in, out;
  } cases[] = {
      {{A, nullptr, B, nullptr, C, nullptr}, {}},
      {{A, nullptr, B, nullptr, Coff, nullptr}, {A, nullptr, B, nullptr, Coff, nullptr}},
      {{A, nullptr, A, nullptr, B, nullptr, Coff, nullptr}, {A, nullptr, B, nullptr, Coff, nullptr}},
      {{A, nullptr, B, nullptr, A, nullptr, Coff, nullptr, D, nullptr}, {A, nullptr, Coff, nullptr, D, nullptr}},
      {{A, nullptr, B}, {}},
      // An odd length: the last vertex's edge back to the first is straight.
      {{A, nullptr, B, nullptr, Coff}, {A, nullptr, B, nullptr, Coff, nullptr}},
      {{A, nullptr, B, nullptr, C}, {}},
      {{A, nullptr, nullptr}, {}},
      {{A, B, C}, {A, B, C}},
      {{}, {}},
  };
  for (auto& c : cases) {
    Outline o = c.in;
    Geom::simplifyPoints(o);
    EXPECT_EQ(o, c.out) << c.in.size();
  }
}

TEST(Trace, WalksOnBrokenOrEmptyGraphs) {
  TraceCapture capture;
  {
    Geom g;
    EXPECT_TRUE(g.traceOutline().empty());
  }
  // A triangle with a spur: the outer face runs along the spur twice.
  Geom g(points({{0, 0}, {10, 0}, {0, 10}}), {0, 0, 1, 1, 1, 2});
  Node* far = g.pointToNode(&(const nme::Point&)nme::Point(20, 0));
  g.addSegment(g.nodes[1], far, nullptr, S::POLY_A0);
  for (Node* n : g.nodes) n->sortSegments();
  g.calcRegion(g.segments[0], true);
  EXPECT_TRUE(capture.has("loop not meeting back!"));
  // A node list that leads away from the start: the walk fails, never hangs.
  Geom h(squarePoints(), squareCommands);
  h.segments[0]->inPoly |= S::INSIDE0;
  h.nodes[2]->segments.clear();
  h.nodes[2]->segments.push_back(h.segments[1]);
  Segment* loose = h.addSegment(h.nodes[3], h.pointToNode(&(const nme::Point&)nme::Point(50, 50)), nullptr, 1);
  h.nodes[2]->segments.push_back(loose);
  std::vector<Segment*> segs;
  EXPECT_THROW(h.nextOutline(segs), std::runtime_error);
}

TEST(Merge, FirstPieceInsideOverAndOpposite) {
  QuietTrace quiet;
  {  // into an empty graph: B's own outline
    Geom g;
    const Blob b = rect(0, 0, 4, 4);
    const auto cmds = g.addPoly(b.list());
    EXPECT_EQ(cmds, (std::vector<int>{0, 0, 1, 1, 1, 2, 1, 3, 1, 0}));
    EXPECT_EQ(g.getNewPoints().size(), 4u);
    EXPECT_NO_THROW(g.verifyAll("first"));
  }
  {  // wholly inside A: A unchanged, B's nodes dropped
    const auto sq = squarePoints();
    Geom g(sq, squareCommands);
    const Blob b = rect(2, 2, 4, 4);
    const auto cmds = g.addPoly(b.list());
    EXPECT_EQ(cmds, (std::vector<int>{0, 0, 1, 1, 1, 2, 1, 3, 1, 0}));
    EXPECT_TRUE(g.getNewPoints().empty());
    EXPECT_EQ(g.newPid, 4);
  }
  {  // over A's edge: one outline around both, ids dense from origPointCount
    const auto sq = squarePoints();
    Geom g(sq, squareCommands);
    const Blob b = rect(5, 5, 15, 8);
    const auto cmds = g.addPoly(b.list());
    EXPECT_NEAR(area(g, cmds, sq), 100 + 5 * 3, 1e-9);
    const auto fresh = g.getNewPoints();
    for (size_t i = 0; i < fresh.size(); ++i) EXPECT_EQ(g.nodes[g.origNodeCount + i]->oid, 4 + static_cast<int>(i));
    EXPECT_NO_THROW(g.verifyAll("over"));
    EXPECT_NO_THROW(g.verifyDuplicates());
  }
  {  // an edge of B on an edge of A the other way: removed for the union
    Geom g;
    const Blob a = rect(0, 0, 10, 10);
    g.addPoly(a.list());
    const Blob b = rect(10, 0, 20, 10);
    const auto cmds = g.addPoly(b.list());
    EXPECT_NEAR(area(g, cmds), 200, 1e-9);
    for (Segment* s : g.segments) EXPECT_FALSE(s->p0->x == 10 && s->p1->x == 10);
  }
  {  // ... and kept for the difference
    Geom g;
    const Blob a = rect(0, 0, 10, 10);
    g.addPoly(a.list());
    const Blob b = rect(5, -5, 20, 20);
    const auto cmds = g.addPoly(b.list(), false);
    EXPECT_NEAR(area(g, cmds), 50, 1e-9);
  }
  {  // an odd-length list closes with a straight edge
    Geom g;
    const nme::Point p0(0, 0), p1(6, 0), p2(0, 6);
    const auto cmds = g.addPoly({&p0, nullptr, &p1, nullptr, &p2});
    EXPECT_NEAR(area(g, cmds), 18, 1e-9);
  }
}

// A thin triangle whose tip pokes 2 out of the square (0,0)-(10,10): its two
// long edges cross the square's edge 0.0016 apart, closer than the join
// radius, so both crossings are one node and the tip outside becomes one
// segment that the sliver's polygon runs along both ways.  The tip had no
// area to speak of (0.0016), so the union is the square, whichever polygon
// the sliver is and wherever its list starts; before, the face outside both
// took the collapsed tip for the sliver's boundary and came out as inside
// too, and the region vanished (a second outline, the square backwards).
TEST(Merge, ASliverCollapsedByTheJoinRadiusAddsNothing) {
  QuietTrace quiet;
  const std::vector<nme::Point> sliver = {{2, 4.996}, {12, 5}, {2, 5.004}};
  for (bool sliverFirst : {false, true})
    for (int quarterTurns = 0; quarterTurns < 4; ++quarterTurns)
      for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(testing::Message() << "sliver first " << sliverFirst << ", turns " << quarterTurns
                                        << ", start " << start);
        Blob thin;
        for (int i = 0; i < 3; ++i) {  // turned about the square's centre
          double x = sliver[(i + start) % 3].x - 5, y = sliver[(i + start) % 3].y - 5;
          for (int k = 0; k < quarterTurns; ++k) std::tie(x, y) = std::pair(-y, x);
          thin.pts.emplace_back(x + 5, y + 5);
        }
        const Blob square = rect(0, 0, 10, 10);
        Geom g;
        g.addPoly((sliverFirst ? thin : square).list());
        const auto cmds = g.addPoly((sliverFirst ? square : thin).list());
        EXPECT_NEAR(area(g, cmds), 100, 1e-9);
        int outlines = 0;
        for (size_t k = 0; k < cmds.size(); k += 2) outlines += cmds[k] == Path::MOVE;
        EXPECT_EQ(outlines, 1);
        EXPECT_NO_THROW(g.verifyAll("sliver", false));
        // The graph is still the square: a piece apart from it adds its own.
        const auto more = g.addPoly(rect(20, 0, 30, 10).list());
        EXPECT_NEAR(area(g, more), 200, 1e-9);
      }
}

// Pieces of no area (every vertex on one line) run each of their edges both
// ways.  Lying along the region's edge, such an edge merged into the
// region's own and carried A one way and B both ways; taken for B running
// against A, it was removed, its neighbours went with it as a dangling
// chain, and the whole region vanished.  With three vertices or more, the
// piece's edges overlap one another, which the merge never intersects, and
// the outline walk failed.  A piece of no area adds nothing and takes
// nothing away.
TEST(Merge, APieceOfNoAreaLeavesTheRegionAsItWas) {
  QuietTrace quiet;
  const struct {
    const char* name;
    Blob piece;
  } cases[] = {
      {"on an edge", {{{2, 0}, {8, 0}}}},
      {"on an edge, three vertices", {{{2, 0}, {5, 0}, {8, 0}}}},
      {"on an edge, out past its end", {{{5, 0}, {15, 0}}}},
      {"along a whole edge", {{{0, 10}, {10, 10}}}},
      {"from a corner along an edge", {{{0, 0}, {0, 6}}}},
      {"across an edge", {{{5, 5}, {15, 5}}}},
      {"inside", {{{2, 5}, {8, 5}}}},
      {"a single point", {{{5, 0}, {5, 0}, {5, 0}}}},
      // Not on one line, but its last two vertices are one node by the join
      // radius: its two edges are one segment on the square's edge.
      {"collapsed onto an edge by the join radius", {{{2, 0}, {8, 0}, {8, 0.004}}}},
  };
  for (const auto& c : cases)
    for (bool unite : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (unite ? ", union" : ", difference"));
      Geom g;
      g.addPoly(rect(0, 0, 10, 10).list());
      std::vector<int> cmds;
      ASSERT_NO_THROW(cmds = g.addPoly(c.piece.list(), unite));
      EXPECT_NEAR(area(g, cmds), 100, 1e-9);
      int outlines = 0;
      for (size_t k = 0; k < cmds.size(); k += 2) outlines += cmds[k] == Path::MOVE;
      EXPECT_EQ(outlines, 1);
      EXPECT_NO_THROW(g.verifyAll("no area", false));
      // The graph is still the square: a piece over its edge adds its part.
      std::vector<int> more;
      ASSERT_NO_THROW(more = g.addPoly(rect(5, 5, 15, 8).list()));
      EXPECT_NEAR(area(g, more), 115, 1e-9);
    }
}

namespace {

// The signed area of a result, with the exact term of each quadratic piece,
// and the number of its outlines.
std::pair<double, int> curvedResultArea(const Geom& g, const std::vector<int>& cmds) {
  const auto pts = g.getNewPoints();
  double sum = 0;
  int outlines = 0;
  nme::Point prev;
  for (size_t k = 0; k < cmds.size();) {
    const int code = cmds[k++];
    if (code == Path::MOVE) {
      prev = *pts.at(cmds[k++]);
      ++outlines;
      continue;
    }
    const nme::Point* q = code == Path::CURVE ? pts.at(cmds[k++]).get() : nullptr;
    const nme::Point p = *pts.at(cmds[k++]);
    const double chord = prev.x * p.y - prev.y * p.x;
    sum += chord / 2;
    if (q) sum += ((prev.x * q->y - prev.y * q->x) + (q->x * p.y - q->y * p.x) - chord) / 3;
    prev = p;
  }
  return {sum, outlines};
}

}  // namespace

// A lens of two curves from the middle of the square's left side to the
// middle of its right side.  Its curves' offsets from those sides are linear
// in their parameters, and their ends were not taken for crossings of the
// sides: the lens stayed apart from the square, and the square less the lens
// came out as the whole square.
TEST(Merge, ACurvedPieceAcrossTheRegionCutsItInTwo) {
  QuietTrace quiet;
  Geom g;
  g.addPoly(rect(0, 0, 10, 10).list());
  const nme::Point a(0, 5), below(5, 0), b(10, 5), above(5, 10);
  const auto cmds = g.addPoly({&a, &below, &b, &above}, false);
  const auto [sum, outlines] = curvedResultArea(g, cmds);
  EXPECT_EQ(outlines, 2);
  EXPECT_NEAR(sum, 100 - 2 * 50.0 / 3, 1e-9);  // each half of the lens is 2/3 of a 25 triangle
  EXPECT_NO_THROW(g.verifyAll("lens", false));
}

TEST(Merge, UndecidedSamplesRetryAtSeededRandomPoints) {
  QuietTrace quiet;
  std::vector<double> draws;
  nme::Random::setSource([&] {
    draws.push_back(0.25);
    return 0.25;
  });
  Geom g;
  const Blob a = {{{0, 0}, {10, 0}, {10, 10}, {3, 15}, {0, 10}}};
  g.addPoly(a.list());
  EXPECT_TRUE(draws.empty());
  // B's edge (8,14)-(12,16) has its midpoint (10, 15) level with A's vertex
  // (3, 15) and plumb with (10, 0): neither axis decides at the middle, so
  // later passes sample it at 0.1 + 0.8 r.
  const Blob b = {{{8, 14}, {12, 16}, {12, 20}}};
  const auto cmds = g.addPoly(b.list());
  nme::Random::setSource(nullptr);
  EXPECT_FALSE(draws.empty());
  EXPECT_NEAR(area(g, cmds), 125 + 8, 1e-9);
  int outlines = 0;
  for (size_t k = 0; k < cmds.size(); k += 2) outlines += cmds[k] == Path::MOVE;
  EXPECT_EQ(outlines, 2);
  EXPECT_NO_THROW(g.verifyAll("retry"));
}

TEST(Merge, IslandsOrientationAndDumps) {
  TraceCapture capture;
  Geom g(points({{0, 0}, {1, 0}, {0, 1}, {5, 5}, {6, 5}, {5, 6}}), {0, 0, 1, 1, 1, 2, 0, 3, 1, 4, 1, 5});
  const auto islands = g.getIslandSegments();
  ASSERT_EQ(islands.size(), 2u);
  EXPECT_EQ(islands[0].size(), 3u);
  EXPECT_EQ(islands[1].size(), 3u);
  for (Segment* s : islands[1]) EXPECT_GE(s->p0->x, 5);
  Geom::tagIslandDead(islands[1]);
  for (Segment* s : islands[1]) EXPECT_TRUE(s->isDead());

  Parts p;
  Outline ccw = {p.node(0, 0), nullptr, p.node(4, 0), nullptr, p.node(4, 4), nullptr, p.node(0, 4), nullptr};
  EXPECT_DOUBLE_EQ(Geom::outlineOrientation(ccw), 32);
  Outline cw = {ccw[6], nullptr, ccw[4], nullptr, ccw[2], nullptr, ccw[0], nullptr};
  EXPECT_DOUBLE_EQ(Geom::outlineOrientation(cw), -32);
  // Without its last control entry the list still runs back to its first vertex.
  EXPECT_DOUBLE_EQ(Geom::outlineOrientation(Outline(ccw.begin(), ccw.end() - 1)), 32);

  capture.lines.clear();
  g.dump();
  EXPECT_TRUE(capture.has("0] 0,0"));
  EXPECT_TRUE(capture.has("Line(0*,1*|0,0 - 1,0|In A)"));
  capture.lines.clear();
  g.dumpOutline("outline", ccw);
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_NE(capture.lines[0].find("outline Point("), std::string::npos);
}

TEST(Merge, RefusesNonFinitePointsBeforeAnyChange) {
  QuietTrace quiet;
  Geom g;
  const Blob a = rect(0, 0, 10, 10);
  g.addPoly(a.list());
  const size_t nodes = g.nodes.size(), segs = g.segments.size();
  const nme::Point p0(1, 1), bad(std::nan(""), 2), p2(3, 3);
  try {
    g.insertSegments({&p0, nullptr, &bad, nullptr, &p2, nullptr});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Path - point not finite");
  }
  EXPECT_EQ(g.nodes.size(), nodes);
  EXPECT_EQ(g.segments.size(), segs);
}

TEST(Merge, CloneIsADeepCopy) {
  QuietTrace quiet;
  Geom g;
  const Blob a = rect(0, 0, 10, 10);
  const auto cmds = g.addPoly(a.list());
  auto copy = g.clone();
  ASSERT_EQ(copy->segments.size(), g.segments.size());
  for (size_t i = 0; i < g.segments.size(); ++i) {
    EXPECT_NE(copy->segments[i], g.segments[i]);
    EXPECT_EQ(copy->segments[i]->toString(), g.segments[i]->toString());
  }
  EXPECT_NO_THROW(copy->verifyAll("copy", false));
  const Blob b = rect(5, 5, 15, 15);
  const auto merged = copy->addPoly(b.list());
  EXPECT_NEAR(area(*copy, merged), 175, 1e-9);
  EXPECT_NEAR(area(g, cmds), 100, 1e-9);  // the original is untouched
}


// Two curved lenses crossing at right angles.  The split pieces of a curve
// have controls at the mean of their ends across the test ray, so the
// curve's coordinate there is linear but for rounding: the plain quadratic
// formula divided noise by noise, the ray missed the piece, the lens's arcs
// inside the other lens were kept, and the union came out as three outlines
// laid along each other's edges instead of one cross.
TEST(Merge, CrossingCurvedLensesUniteIntoOneOutline) {
  QuietTrace quiet;
  struct Placement {
    double scale, x, y;
  } placements[] = {{1, 0, 0}, {3.7, 3517.37, 2219.81}, {0.31, 1800.113, 977.7}, {2, -40.5, 12.25}};
  // Area of the cross: the two lenses flattened into 4,000 and 16,000 points
  // an edge, clipped, and extrapolated in the point count.
  const double crossArea = 31.4779786;
  for (const Placement& at : placements) {
    SCOPED_TRACE(at.scale);
    auto place = [&](double x, double y) { return nme::Point(at.x + at.scale * x, at.y + at.scale * y); };
    // Vertex, control pairs: (0,0) to (10,0) bulging 1.5 each way, and
    // (5,-5) to (5,5) likewise.
    const nme::Point a[] = {place(0, 0), place(5, -3), place(10, 0), place(5, 3)};
    const nme::Point b[] = {place(5, -5), place(8, 0), place(5, 5), place(2, 0)};
    Geom g;
    g.addPoly({&a[0], &a[1], &a[2], &a[3]});
    const auto cmds = g.addPoly({&b[0], &b[1], &b[2], &b[3]});
    const auto [area, outlines] = curvedResultArea(g, cmds);
    EXPECT_EQ(outlines, 1);
    EXPECT_NEAR(area / (at.scale * at.scale), crossArea, 2e-5);
    EXPECT_NO_THROW(g.verifyAll("lenses", false));
  }
}
