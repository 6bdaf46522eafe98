/*
 * Checks a bounding box that grows from points and the helper functions that query it. An Envelope
 * starts with no bounds, and add, addEnvelope and EnvelopeTools::addArray widen it, while
 * intersect answers a new one. The edge rules differ between the queries: hasPoint leaves out the
 * maximum edges, contains includes them, and intersectY wants more than a shared edge. The tests
 * also follow the empty envelope through these calls, where it shows as false or NaN rather than
 * as a box of size 0.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pnd/geom/Envelope.h"
#include "pnd/geom/EnvelopeTools.h"
#include "pnd/geom/TextPoint.h"

using namespace pnd;
using nme::Point;

namespace {
// The comparisons are exact and NaN equals nothing, so this passes only for an envelope with four
// real bounds.
void expectBounds(const Envelope& e, double x0, double y0, double x1, double y1) {
  EXPECT_EQ(e.xMin, x0);
  EXPECT_EQ(e.yMin, y0);
  EXPECT_EQ(e.xMax, x1);
  EXPECT_EQ(e.yMax, y1);
}
const Envelope box10 = Envelope::create(0, 0, 10, 10);
}  // namespace

TEST(Envelope, NewIsEmpty) {
  Envelope e;
  EXPECT_FALSE(e.valid());
  // Empty shows as NaN and not as 0, because 0 is the true width of an envelope around a single
  // point, as the next test has it.
  EXPECT_TRUE(std::isnan(e.width()));
  EXPECT_TRUE(std::isnan(e.height()));
  EXPECT_TRUE(std::isnan(e.area()));
  EXPECT_EQ(e.toString(), "Envelope(new)");
}

TEST(Envelope, AddGrowsAndIgnoresNaNOnceValid) {
  Envelope e;
  e.add(3, 4);
  expectBounds(e, 3, 4, 3, 4);
  EXPECT_TRUE(e.valid());
  EXPECT_EQ(e.width(), 0);
  EXPECT_EQ(e.area(), 0);
  e.add(1, 6);
  expectBounds(e, 1, 4, 3, 6);
  // NaN compares false with both the minimum and the maximum, so it must move neither once they
  // hold numbers.
  e.add(NAN, NAN);
  expectBounds(e, 1, 4, 3, 6);
  EXPECT_EQ(Envelope::create(1, 2, 3, 4).toString(), "Envelope(1,2...3,4)");
  EXPECT_EQ(Envelope::init(1.5, -2).toString(), "Envelope(1.5,-2...1.5,-2)");

  Envelope n;
  n.add(NAN, 5);
  // Validity needs both axes: y has been taken as 5, but x has had no number yet.
  EXPECT_FALSE(n.valid());
  EXPECT_EQ(n.yMin, 5);
}

TEST(Envelope, AddEnvelope) {
  struct Case {
    const char* what;
    Envelope start, other;
    bool changed;
    Envelope after;
  } cases[] = {
      {"empty other", box10, Envelope(), false, box10},
      {"inside", box10, Envelope::create(2, 2, 8, 8), false, box10},
      {"reaching further", box10, Envelope::create(2, -1, 8, 8), true, Envelope::create(0, -1, 10, 10)},
      {"reaching right", box10, Envelope::create(2, 2, 11, 8), true, Envelope::create(0, 0, 11, 10)},
      {"into empty", Envelope(), box10, true, box10},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Envelope e = c.start;
    // The result tells whether a bound moved. In the third case only yMin does, from 0 to -1; an
    // other that is empty or lies inside moves nothing.
    EXPECT_EQ(e.addEnvelope(c.other), c.changed);
    expectBounds(e, c.after.xMin, c.after.yMin, c.after.xMax, c.after.yMax);
  }
}

TEST(Envelope, Intersect) {
  Envelope touch = box10.intersect(Envelope::create(10, 0, 20, 10));
  EXPECT_TRUE(touch.valid());
  expectBounds(touch, 10, 0, 10, 10);
  // The gap would give x bounds of 10.5 to 10. intersect cannot simply hand those back, because
  // valid accepts reversed bounds, as CreateKeepsReversedBounds shows; the result has to be marked
  // as empty.
  EXPECT_FALSE(box10.intersect(Envelope::create(10.5, 0, 20, 10)).valid());
  EXPECT_FALSE(box10.intersect(Envelope()).valid());
  EXPECT_FALSE(Envelope().intersect(box10).valid());
  expectBounds(box10.intersect(Envelope::create(5, -5, 15, 5)), 5, 0, 10, 5);
}

TEST(Envelope, PropertiesUnderTheirAccessorNames) {
  const Envelope e = Envelope::create(1, 2, 4, 8);
  EXPECT_TRUE(e.get_valid());
  EXPECT_EQ(e.get_width(), 3);
  EXPECT_EQ(e.get_height(), 6);
  EXPECT_EQ(e.get_area(), 18);
  const Envelope empty;
  EXPECT_FALSE(empty.get_valid());
  EXPECT_TRUE(std::isnan(empty.get_width()) && std::isnan(empty.get_height()) && std::isnan(empty.get_area()));
}

TEST(Envelope, CreateKeepsReversedBounds) {
  Envelope e = Envelope::create(5, 5, 1, 1);
  EXPECT_TRUE(e.valid());
  // create neither swaps nor refuses reversed bounds, so the width is 1 - 5 = -4.
  EXPECT_EQ(e.width(), -4);
  Envelope c = e.clone();
  c.xMin = 0;
  EXPECT_EQ(e.xMin, 5);
  EXPECT_EQ(c.width(), 1);
}

TEST(EnvelopeTools, HasPointIsHalfOpen) {
  struct Case {
    double x, y;
    // The minimum edges belong to the envelope and the maximum edges do not, so a point on the
    // edge between two neighbours counts for just one of them.
    bool inside;
  } cases[] = {{0, 0, true}, {10, 5, false}, {5, 10, false}, {9.999, 9.999, true}, {-0.001, 5, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(EnvelopeTools::hasPoint(box10, Point::make(c.x, c.y)), c.inside);
  }
  EXPECT_FALSE(EnvelopeTools::hasPoint(box10, nme::PointRef()));
}

TEST(EnvelopeTools, ContainsIsInclusive) {
  EXPECT_TRUE(EnvelopeTools::contains(box10, box10));
  EXPECT_FALSE(EnvelopeTools::contains(box10, Envelope::create(0, 0, 10, 10.5)));
  EXPECT_FALSE(EnvelopeTools::contains(box10, Envelope()));
}

TEST(EnvelopeTools, YRanges) {
  Envelope a = Envelope::create(0, 0, 1, 5);
  Envelope b = Envelope::create(0, 5, 1, 9);
  Envelope c = Envelope::create(0, 3, 1, 9);
  // a ends at y = 5 where b starts, and a shared edge is no intersection.
  EXPECT_FALSE(EnvelopeTools::intersectY(a, b));
  EXPECT_EQ(EnvelopeTools::overlapY(a, b), 0);
  EXPECT_TRUE(EnvelopeTools::intersectY(a, c));
  // The smaller maximum less the larger minimum: 5 - 3 = 2. The gap from 5 to 7 below would make
  // that -2, which is answered as 0.
  EXPECT_EQ(EnvelopeTools::overlapY(a, c), 2);
  EXPECT_EQ(EnvelopeTools::overlapY(a, Envelope::create(0, 7, 1, 9)), 0);
  EXPECT_TRUE(std::isnan(EnvelopeTools::overlapY(a, Envelope())));
}

TEST(EnvelopeTools, GetBoundsAndAddArray) {
  auto pts = EnvelopeTools::getBounds(Envelope::create(1, 2, 3, 4));
  ASSERT_EQ(pts.size(), 4u);
  double want[4][2] = {{1, 2}, {3, 2}, {3, 4}, {1, 4}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pts[i]->x, want[i][0]);
    EXPECT_EQ(pts[i]->y, want[i][1]);
  }

  Envelope e;
  // A text point counts as a point.
  std::vector<nme::PointRef> list = {Point::make(2, 3), TextPoint::make(-1, 7, "t")};
  EXPECT_EQ(&EnvelopeTools::addArray(e, list), &e);
  expectBounds(e, -1, 3, 2, 7);

  list.push_back(nullptr);
  list.push_back(Point::make(100, 100));
  // The null makes the whole call throw, and the point (100, 100) listed behind it must not have
  // widened the envelope.
  EXPECT_THROW(EnvelopeTools::addArray(e, list), std::invalid_argument);
  expectBounds(e, -1, 3, 2, 7);
}

// The envelope of one point has no extent: it is valid, holds no point by the
// half-open test (not even its own), contains itself and meets itself, but
// its y range does not intersect its own by the strict test.  The envelope
// of no point answers false or NaN everywhere.
TEST(EnvelopeTools, OnePointAndEmptySets) {
  Envelope one;
  std::vector<nme::PointRef> single = {Point::make(2, 3)};
  EnvelopeTools::addArray(one, single);
  expectBounds(one, 2, 3, 2, 3);
  EXPECT_TRUE(one.valid());
  EXPECT_EQ(one.area(), 0);
  EXPECT_EQ(one.toString(), "Envelope(2,3...2,3)");
  EXPECT_FALSE(EnvelopeTools::hasPoint(one, Point::make(2, 3)));
  EXPECT_TRUE(EnvelopeTools::contains(one, one));
  EXPECT_TRUE(EnvelopeTools::contains(box10, one));
  EXPECT_FALSE(EnvelopeTools::contains(one, box10));
  expectBounds(one.intersect(one), 2, 3, 2, 3);
  expectBounds(box10.intersect(one), 2, 3, 2, 3);
  EXPECT_FALSE(EnvelopeTools::intersectY(one, one));
  EXPECT_EQ(EnvelopeTools::overlapY(one, one), 0);
  for (const nme::PointRef& p : EnvelopeTools::getBounds(one)) {
    EXPECT_EQ(p->x, 2);
    EXPECT_EQ(p->y, 3);
  }
  Envelope grown = box10;
  // A single point inside box10 moves no bound, but the same point does change a fresh envelope,
  // even though its area stays 0.
  EXPECT_FALSE(grown.addEnvelope(one));
  Envelope fresh;
  EXPECT_TRUE(fresh.addEnvelope(one));
  expectBounds(fresh, 2, 3, 2, 3);

  Envelope none;
  EXPECT_EQ(&EnvelopeTools::addArray(none, {}), &none);
  EXPECT_FALSE(none.valid());
  for (const nme::PointRef& p : EnvelopeTools::getBounds(none)) EXPECT_TRUE(std::isnan(p->x) && std::isnan(p->y));
  EXPECT_FALSE(EnvelopeTools::hasPoint(none, Point::make(0, 0)));
  EXPECT_FALSE(EnvelopeTools::contains(none, none));
  EXPECT_FALSE(EnvelopeTools::intersectY(none, box10));
  EXPECT_FALSE(none.intersect(none).valid());
  EXPECT_FALSE(none.addEnvelope(Envelope()));
  EXPECT_FALSE(none.valid());
  EXPECT_TRUE(std::isnan(EnvelopeTools::overlapY(none, none)));
}
