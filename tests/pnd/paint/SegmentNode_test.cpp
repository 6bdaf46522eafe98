/*
 * Checks the segments and nodes of a planar graph on small hand-made shapes. Each test builds its
 * own graph through Parts, whose seg() links a new segment into the lists of both end nodes, or
 * returns nullptr when it merges into an equal live one. The flag word of a segment is read
 * relative to its direction, p0 to p1, so many expectations turn on which end a call starts from.
 * The node tests rest on list order: sortSegments puts it in angular order, and findNext and
 * findRight step through it cyclically.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PaintFixtures.h"

using namespace paint_test;
using S = Segment;

TEST(Segment, FlagWordOperations) {
  // Direction flags come in pairs, and reversing swaps the two of a pair: 1 with 2, 4 with 8. 15
  // holds both pairs whole and maps to itself. Bits above the low four are dropped, so 0x3F0 gives
  // 0.
  struct {
    int in, out;
  } reversed[] = {{1, 2}, {4, 8}, {15, 15}, {0x3F0, 0}, {2, 1}, {8, 4}};
  for (auto c : reversed) EXPECT_EQ(S::reverseFlags(c.in), c.out) << c.in;

  EXPECT_EQ(S::polyString(0), "");
  EXPECT_EQ(S::polyString(512), "");
  EXPECT_EQ(S::polyString(255), "In A/Out A/In B/Out B/Poly Edge/World Edge");
  EXPECT_EQ(S::polyString(S::POLY_B0 | S::INSIDE1), "In B/World Edge");

  Parts g;
  Node* a = g.node(0, 0);
  Node* b = g.node(1, 0);
  // 81 is 64 + 16 + 1. Seen from p0 the word comes back whole; seen from p1 it is reversed, so 1
  // becomes 2 and the two higher bits vanish.
  Segment* s = g.seg(a, b, nullptr, 81);
  EXPECT_EQ(s->borderFrom(b), 2);
  EXPECT_EQ(s->borderFrom(a), 81);
  // A zero word counts as internal, tagged and dead all at once, so clearing the last flag of a
  // segment also kills it.
  s->inPoly = 0;
  EXPECT_TRUE(s->isInternal());
  EXPECT_TRUE(s->isTagged());
  EXPECT_TRUE(s->isDead());
  s->inPoly = S::INSIDE0;
  EXPECT_FALSE(s->isInternal());
  EXPECT_FALSE(s->isTagged());
  // All ten low bits are set; only 128 and 64 outlive the reset, so the polygon labels go as well
  // as the trace marks.
  s->inPoly = 1023;
  s->resetTrace();
  EXPECT_EQ(s->inPoly, 192);

  s->inPoly = S::POLY_A0;
  EXPECT_TRUE(s->canTraceFrom(false));
  // Starting at b, which is p1, sets the marks with suffix 1. Only that direction is used up; the
  // walk from p0 stays open.
  s->traceFrom(b, true);
  EXPECT_EQ(s->inPoly, S::POLY_A0 | S::TRACED1 | S::INSIDE1);
  EXPECT_FALSE(s->canTraceFrom(true));
  EXPECT_TRUE(s->canTraceFrom(false));
  // polyA replaces the whole word instead of adding to it: the trace marks and the old A0 are
  // gone, and A1 records a walk that starts at p1.
  s->polyA(b);
  EXPECT_EQ(s->inPoly, S::POLY_A1);
  s->inPoly = S::POLY_A0 | S::POLY_B1;
  EXPECT_TRUE(s->isAOppositeB());
  s->inPoly = S::POLY_A0 | S::POLY_B0;
  EXPECT_FALSE(s->isAOppositeB());
  s->inPoly = S::POLY_A0 | S::POLY_A1;
  EXPECT_TRUE(s->isInternalA());
}

TEST(Segment, CreateOfAnEqualEdgeMergesIntoTheOldOne) {
  Parts g;
  Node* a = g.node(0, 0);
  Node* b = g.node(3, 0);
  Segment* s = g.seg(a, b, nullptr, S::POLY_A0);
  const int id = s->id;
  const int next = S::allocId.load();
  // The old segment runs a to b and the new one b to a, so B0 is reversed to B1 before it is
  // added. The merge uses up no id and adds no entry to the node lists.
  EXPECT_EQ(g.seg(b, a, nullptr, S::POLY_B0), nullptr);
  EXPECT_EQ(s->inPoly, S::POLY_A0 | S::POLY_B1);
  EXPECT_EQ(s->id, id);
  EXPECT_EQ(S::allocId.load(), next);
  EXPECT_EQ(a->segments.size(), 1u);
  // The same direction takes the flags as given; a dead twin never matches.
  EXPECT_EQ(g.seg(a, b, nullptr, S::POLY_B0), nullptr);
  EXPECT_EQ(s->inPoly, S::POLY_A0 | S::POLY_B1 | S::POLY_B0);
  // A dead segment stays in the node lists, so the search for an equal edge has to skip it.
  s->tagDead();
  EXPECT_NE(g.seg(a, b, nullptr, S::POLY_B0), nullptr);
  // A different control is a different edge.
  Node* k = g.ctrl(1, 1);
  EXPECT_NE(g.seg(a, b, k, S::POLY_A0), nullptr);
  // A control within the closeness bound is the same edge.
  Node* k2 = g.ctrl(1.02, 1);
  EXPECT_EQ(g.seg(b, a, k2, S::POLY_A0), nullptr);
}

TEST(Segment, BoundingBoxIncludesTheCurveExtremum) {
  Parts g;
  // y(t) = 4t(1 - t) peaks at t = 0.5 with the value 1. The box must reach that peak, but not the
  // control's y of 2.
  Segment* s = g.seg(g.node(0, 0), g.node(2, 0), g.ctrl(1, 2));
  EXPECT_EQ(s->minX, 0);
  EXPECT_EQ(s->maxX, 2);
  EXPECT_EQ(s->minY, 0);
  EXPECT_DOUBLE_EQ(s->maxY, 1);
}

TEST(Segment, ConnectedLinesAndBoxRejection) {
  Parts g;
  Node* o = g.node(0, 0);
  // connectedLines holds only for two straight segments that share a node and turn there.
  // Collinear neighbours, a curve and a segment with no common node all give false, whichever side
  // asks.
  Segment* east = g.seg(o, g.node(1, 0));
  Segment* west = g.seg(g.node(-1, 0.00005), o);  // collinear within the bound
  Segment* north = g.seg(o, g.node(0, 1));
  Segment* curve = g.seg(o, g.node(1, 1), g.ctrl(1, 0));
  Segment* apart = g.seg(g.node(5, 5), g.node(6, 6));
  EXPECT_FALSE(east->connectedLines(*west));
  EXPECT_FALSE(west->connectedLines(*east));
  EXPECT_TRUE(east->connectedLines(*north));
  EXPECT_TRUE(north->connectedLines(*east));
  EXPECT_FALSE(east->connectedLines(*curve));
  EXPECT_FALSE(curve->connectedLines(*east));
  EXPECT_FALSE(east->connectedLines(*apart));

  // East ends at x = 1. A gap of 0.0005 is within the slack of the box test, so near still has to
  // be examined; a gap of 0.002 is rejected from both sides.
  Segment* near = g.seg(g.node(1.0005, 0), g.node(2, 0));
  Segment* far = g.seg(g.node(1.002, 0), g.node(2, 0));
  EXPECT_FALSE(east->aabbReject(*near));
  EXPECT_TRUE(east->aabbReject(*far));
  EXPECT_TRUE(far->aabbReject(*east));
}

TEST(Segment, RayGivesSignedDistances) {
  Parts g;
  const nme::Point pt(0, 1);
  // The ray runs from (0, 1) towards positive x, and the result is the crossing's x minus the
  // point's. A line level with the ray gives its nearer end, 2, but -1 when it spans the point. A
  // line that never reaches y = 1 also gives -1.
  struct {
    double x0, y0, x1, y1, want;
  } lines[] = {{5, 0, 5, 2, 5}, {-5, 0, -5, 2, -5}, {2, 1, 4, 1, 2}, {-2, 1, 4, 1, -1}, {1, 2, 3, 4, -1}};
  for (auto c : lines) EXPECT_DOUBLE_EQ(g.seg(g.node(c.x0, c.y0), g.node(c.x1, c.y1))->ray(pt), c.want);
  // A curve bulging to x = 4 at y = 1: crossings at t = 0.5 only.
  Segment* curve = g.seg(g.node(0, 0), g.node(0, 2), g.ctrl(8, 1));
  EXPECT_DOUBLE_EQ(curve->ray(pt), 4);
  EXPECT_EQ(curve->ray(nme::Point(0, 3)), -1);
}

TEST(Segment, TextFormsAndChecks) {
  Parts g;
  Node* a = g.store.makeNode({1.5, 2}, 3, 0, false);
  Node* b = g.store.makeNode({3, 4}, 4, 1, false);
  Segment* s = g.seg(a, b, nullptr, S::POLY_A0 | S::TRACED1);
  // The X after 4 shows that the trace from p1 is used; the star after 3 shows that the one from
  // p0 is open.
  EXPECT_EQ(s->toString(), "Line(3*,4X|1.5,2 - 3,4|In A)");
  EXPECT_EQ(g.store.makeNode({1, 2}, 7, 2, true)->toString(), "Ctrl(7: 1,2)");
  EXPECT_EQ(a->toString(), "Point(3: 1.5,2)");
  EXPECT_NO_THROW(s->verify("x", 0));
  // Emptying the list breaks the rule that both ends of a segment list it. The error carries the
  // caller's label and number, which tells where the check was made.
  a->segments.clear();
  try {
    s->verify("check", 5);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No backref1 check @5");
  }
  s->tagDead();
  EXPECT_THROW(s->verify("x"), std::runtime_error);
  try {
    // The list of a is still empty here, so this message also shows that the dead check comes
    // before the back-reference check.
    s->verify("dead", 2);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Seg is dead dead @2");
  }
  // The first argument must be one of the segment's ends; any other node is refused and not
  // ignored.
  EXPECT_THROW(s->remap(g.node(9, 9), b), std::runtime_error);
  s->remap(b, a);
  EXPECT_EQ(s->p1, a);
}

TEST(Segment, CurveOnlyOperationsFailCleanlyOnLines) {
  Parts g;
  Segment* line = g.seg(g.node(0, 0), g.node(4, 2));
  EXPECT_THROW(line->cubicAt(0.5), std::logic_error);
  // The parameter is the fraction of the way from p0: a quarter of (4, 2) is (1, 0.5).
  const nme::Point m = line->midpoint(0.25);
  EXPECT_EQ(m.x, 1);
  EXPECT_EQ(m.y, 0.5);
  Node* k = g.ctrl(1, 1);
  // On a control node the calls that need a segment list throw, while verify and sortSegments pass
  // quietly, so a loop over all nodes may call them without a test.
  EXPECT_THROW(k->addSegment(line), std::logic_error);
  EXPECT_THROW(k->findNext(line), std::logic_error);
  EXPECT_THROW(k->removeLink(line), std::logic_error);
  EXPECT_NO_THROW(k->verify());
  EXPECT_NO_THROW(k->sortSegments());
}

TEST(Node, NextAndRightAreCyclicNeighbours) {
  Parts g;
  Node* o = g.node(0, 0);
  Segment* s1 = g.seg(o, g.node(1, 0));
  // A lone segment is its own neighbour on both sides, so a walk that arrives at a dead end turns
  // back along the same segment.
  EXPECT_EQ(o->findNext(s1), s1);
  EXPECT_EQ(o->findRight(s1), s1);
  Segment* s2 = g.seg(o, g.node(0, 1));
  EXPECT_EQ(o->findNext(s1), s2);
  EXPECT_EQ(o->findRight(s1), s2);
  EXPECT_EQ(o->findNext(s2), s1);
  // The segments are added in counter-clockwise order, so the list needs no sort. With three of
  // them the wrap shows: after the last comes the first.
  Segment* s3 = g.seg(o, g.node(-1, 0));
  EXPECT_EQ(o->findNext(s3), s1);
  EXPECT_EQ(o->findRight(s1), s3);
  Segment* stranger = g.seg(g.node(5, 5), g.node(6, 6));
  // A segment that is not in the list gives nullptr from the lookups, but removeLink throws.
  EXPECT_EQ(o->findNext(stranger), nullptr);
  EXPECT_EQ(o->findRight(stranger), nullptr);
  QuietTrace quiet;
  EXPECT_THROW(o->removeLink(stranger), std::runtime_error);
}

// A control node has no segment list; clearing gives it one, and with it
// the list operations of a vertex.
TEST(Node, ClearSegmentsGivesAControlNodeAList) {
  Parts g;
  Node* c = g.ctrl(1, 2);
  ASSERT_TRUE(c->isControl());
  EXPECT_THROW(c->addSegment(nullptr), std::logic_error);
  c->clearSegments();
  EXPECT_FALSE(c->isControl());
  EXPECT_TRUE(c->segments.empty());
  EXPECT_EQ(c->toString(), "Point(0: 1,2)");
  Segment* s = g.seg(c, g.node(3, 4));
  EXPECT_EQ(c->segments, (std::vector<Segment*>{s}));
  EXPECT_EQ(c->findNext(s), s);
  EXPECT_NO_THROW(c->verify());
  // A vertex keeps being one, its list emptied.
  Node* v = s->p1;
  v->clearSegments();
  EXPECT_FALSE(v->isControl());
  EXPECT_TRUE(v->segments.empty());
}

TEST(Node, SortSegmentsGivesIncreasingAngleFromTheFirst) {
  Parts g;
  Node* o = g.node(0, 0);
  Segment* up = g.seg(o, g.node(0, 1));
  Segment* east = g.seg(o, g.node(1, 0));
  Segment* west = g.seg(g.node(-1, 0), o);
  // The first segment stays first and the others follow by angle from it: up at 90, west at 180,
  // east at 360 degrees. West is stored running into o, so its angle must be taken as seen from o.
  o->sortSegments();
  EXPECT_EQ(o->segments, (std::vector<Segment*>{up, west, east}));
  // Two segments are left as they are.
  Node* p = g.node(10, 0);
  Segment* a = g.seg(p, g.node(10, 1));
  Segment* b = g.seg(p, g.node(11, 0));
  p->sortSegments();
  EXPECT_EQ(p->segments, (std::vector<Segment*>{a, b}));
}

TEST(Node, NearTiesWithACurveAreOrderedByStablePoints) {
  // A line east and a curve leaving east too (its control on the line) but
  // bending up (y up is counter-clockwise): the curve comes after the line.
  for (bool curveFirst : {false, true}) {
    Parts g;
    Node* o = g.node(0, 0);
    Segment* up = g.seg(o, g.node(0, 5));
    Segment* west = g.seg(o, g.node(-5, 0));
    Segment *line, *curve;
    if (curveFirst) {
      // The control (4, 0) makes the curve leave o exactly along the line, so the starting angles
      // are equal and only the later course of the curve can decide. Both insertion orders must
      // give the same result.
      curve = g.seg(o, g.node(4, 4), g.ctrl(4, 0));
      line = g.seg(o, g.node(5, 0));
    } else {
      line = g.seg(o, g.node(5, 0));
      curve = g.seg(o, g.node(4, 4), g.ctrl(4, 0));
    }
    o->sortSegments();
    SCOPED_TRACE(curveFirst);
    // Cyclic order: line, curve, up, west.
    EXPECT_EQ(o->findNext(line), curve);
    EXPECT_EQ(o->findNext(curve), up);
    EXPECT_EQ(o->findNext(up), west);
  }
  // The tie between the last and the first position is tested too.
  Parts g;
  Node* o = g.node(0, 0);
  Segment* curve = g.seg(o, g.node(4, -4), g.ctrl(4, 0));  // bends down: before the line
  Segment* up = g.seg(o, g.node(0, 5));
  // The line leaves only 0.00001 / 5 = 0.000002 radians above the curve's start.
  Segment* line = g.seg(o, g.node(5, 0.00001));
  o->sortSegments();
  EXPECT_EQ(o->findNext(curve), line);
  EXPECT_EQ(o->findNext(line), up);
}

TEST(Node, CombineLinkAndRemoveDuplicate) {
  Parts g;
  Node* a = g.node(0, 0);
  Node* b = g.node(2, 0);
  Segment* s = g.seg(a, b, nullptr, S::POLY_A0);
  EXPECT_TRUE(b->combineLink(b, a, nullptr, S::POLY_B0));
  EXPECT_EQ(s->inPoly, S::POLY_A0 | S::POLY_B1);
  s->tagDead();
  EXPECT_FALSE(a->combineLink(a, b, nullptr, S::POLY_B0));
  // Putting flags back makes s live again, so that it can match the twin.
  s->inPoly = S::POLY_A0;

  // Build a twin by hand (create would merge it).
  Segment* twin = g.store.makeSegment(b, a, nullptr);
  twin->inPoly = S::POLY_B0;
  a->addSegment(twin);
  b->addSegment(twin);
  EXPECT_TRUE(a->removeDuplicate(twin));
  EXPECT_EQ(a->segments, (std::vector<Segment*>{s}));
  EXPECT_EQ(b->segments.size(), 2u);  // the far end is the caller's
  // With the twin gone only s itself is left, and a segment is no duplicate of itself.
  EXPECT_FALSE(a->removeDuplicate(s));
}
