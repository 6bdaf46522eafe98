/*
 * Checks how a Core turns four corners into an axis and answers questions about points near it.
 * The axis runs from p0, halfway between corners 0 and 3, to p1, halfway between corners 1 and 2;
 * bounds, direction and thickness come from the same corners. getDistFrac projects a point onto
 * the axis, getDistCore adds a penalty to its distance, and corePointPosition picks the nearest
 * axis of a list. The later tests cover how scale, transform and set change the fields, and that a
 * refused call leaves them as they were.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CoreFixtures.h"
#include "platform/nme/Matrix.h"
#include "pnd/geom/Core.h"

using namespace pnd;
using coretest::box;
using coretest::poly;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// Axis from (0, 2) to (10, 2), thick 4.
Core flatCore() { return Core(box(0, 0, 10, 4)); }

// index and count place the core in a row of count cores, so frac is (index + t) / count, with t
// clamped to 0..1 along this core: index 1, count 4 and t = 1 give 0.5. dist2 is the squared
// distance to the snapped point, so 25 means 5 away.
struct ProjectionCase {
  const char* name;
  double x, y;
  int index, count;
  bool shift;
  double dist2, frac;
};

const ProjectionCase projectionCases[] = {
    {"beyond the end: t = 1, distance to p1", 15, 2, 1, 4, false, 25, 0.5},
    {"before the start: t = 0, distance to p0", -3, 6, 1, 4, false, 25, 0.25},
    {"above the middle", 5, 5, 0, 2, false, 9, 0.25},
    {"a quarter along, third of three", 2.5, 2, 2, 3, false, 0, 2.25 / 3},
    {"shift moves a point on the axis 0.4 * thick down", 5, 2, 0, 1, true, 1.6 * 1.6, 0.5},
    {"shift moves x not at all", 12, 2, 0, 1, true, 4 + 1.6 * 1.6, 1},
};

}  // namespace

TEST(Core, ProjectionOntoTheAxisSegment) {
  const Core core = flatCore();
  for (const auto& c : projectionCases) {
    SCOPED_TRACE(c.name);
    // The answer is a pair packed into a Point: x holds the squared distance, y the fraction.
    const nme::Point d = core.getDistFrac(nme::Point(c.x, c.y), c.index, c.count, c.shift);
    EXPECT_DOUBLE_EQ(d.x, c.dist2);
    EXPECT_DOUBLE_EQ(d.y, c.frac);
  }
}

TEST(Core, DistCoreAddsTheExpectationPenaltyAndAnswersT) {
  const Core core = flatCore();
  for (const auto& c : projectionCases) {
    if (c.shift) continue;
    SCOPED_TRACE(c.name);
    const nme::Point p(c.x, c.y);
    const nme::Point plain = core.getDistFrac(p, c.index, c.count, false);
    const double t = plain.y * c.count - c.index;
    // Both -1 and NaN mean that no expectation is given; the distance then has to come back
    // unchanged, with no penalty term added.
    for (double none : {-1.0, double(NAN)}) {
      const nme::Point d = core.getDistCore(p, c.index, c.count, none);
      EXPECT_EQ(d.x, plain.x);  // exactly
      EXPECT_DOUBLE_EQ(d.y, t);
    }
  }
  // frac 0.25 against 0.75 expected: (0.5 * thick 4 * count 2 * 0.25)^2 = 1.
  const nme::Point d = core.getDistCore(nme::Point(5, 5), 0, 2, 0.75);
  EXPECT_DOUBLE_EQ(d.x, 9 + 1);
  EXPECT_DOUBLE_EQ(d.y, 0.5);
  // An expectation of 0 counts.
  EXPECT_DOUBLE_EQ(core.getDistCore(nme::Point(5, 2), 1, 2, 0).x, std::pow(0.75 * 4 * 2 * 0.25, 2));
}

// A sloped axis pins the projection's y terms, which a flat axis multiplies
// by zero: axis (0, 2) -> (3, 6), direction (0.6, 0.8), thick 4.
TEST(Core, ProjectionOntoASlopedAxis) {
  // Corners 0 and 3 average to (0, 2), corners 1 and 2 to (3, 6). The axis is 5 long, hence the
  // division by 25 in t.
  const Core core(poly({{0, 0}, {3, 4}, {3, 8}, {0, 4}}));
  const ProjectionCase cases[] = {
      // t = ((4 - 0) * 3 + (1 - 2) * 4) / 25; the distance is 19 / 5 across the axis
      {"beside the axis", 4, 1, 1, 2, false, 3.8 * 3.8, 1.32 / 2},
      // shifted to (4, 2.6): t = 14.4 / 25, the distance 14.2 / 5
      {"shifted down by 0.4 * thick", 4, 1, 0, 1, true, 2.84 * 2.84, 0.576},
      {"beyond the end: t = 1, distance to p1", 6, 10, 0, 1, false, 25, 1},
      {"before the start: t = 0, distance to p0", -3, -2, 1, 3, false, 25, 1.0 / 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nme::Point d = core.getDistFrac(nme::Point(c.x, c.y), c.index, c.count, c.shift);
    EXPECT_NEAR(d.x, c.dist2, 1e-12);
    EXPECT_NEAR(d.y, c.frac, 1e-12);
  }
  // frac 0.66 against 0.16 expected: ((0.16 - 0.66) * 4 * 2 * 0.25)^2 = 1 on top; y is t.
  const nme::Point d = core.getDistCore(nme::Point(4, 1), 1, 2, 0.16);
  EXPECT_NEAR(d.x, 3.8 * 3.8 + 1, 1e-12);
  EXPECT_NEAR(d.y, 0.32, 1e-12);
  // (4 - 0, 1 - 2) . (0.6, 0.8); the snapped point at t = 0.32 is the foot of the perpendicular.
  EXPECT_NEAR(core.getAlong(nme::Point(4, 1)), 1.6, 1e-12);
  const nme::Point foot = core.interpPos(0.32);
  EXPECT_NEAR(foot.x, 0.96, 1e-12);
  EXPECT_NEAR(foot.y, 3.28, 1e-12);
}

TEST(Core, DerivedFieldsFromTheCorners) {
  const Core core(box(1, 2, 11, 6));
  EXPECT_EQ(core.bounds, nme::Rectangle(1, 2, 10, 4));
  EXPECT_DOUBLE_EQ(core.p0.x, 1);
  EXPECT_DOUBLE_EQ(core.p0.y, 4);
  EXPECT_DOUBLE_EQ(core.p1.x, 11);
  EXPECT_DOUBLE_EQ(core.p1.y, 4);
  EXPECT_DOUBLE_EQ(core.alongDir.x, 1);
  EXPECT_DOUBLE_EQ(core.alongDir.y, 0);
  EXPECT_DOUBLE_EQ(core.thick, 4);
  // getAlong is the signed distance from p0 along the direction and is not clamped to the axis: 4
  // - 1 = 3, and -1 - 1 = -2 before the start. The y of 100 has no effect on a flat axis.
  EXPECT_DOUBLE_EQ(core.getAlong(nme::Point(4, 100)), 3);
  EXPECT_DOUBLE_EQ(core.getAlong(nme::Point(-1, 0)), -2);

  const nme::Point mid = core.interpPos(0.5);
  EXPECT_DOUBLE_EQ(mid.x, 6);
  EXPECT_DOUBLE_EQ(mid.y, 4);
  // interpPos does not clamp either: 1 + 1.5 * 10 = 16 lies past p1.
  const nme::Point beyond = core.interpPos(1.5);
  EXPECT_DOUBLE_EQ(beyond.x, 16);
  EXPECT_DOUBLE_EQ(beyond.y, 4);

  // A sloped core: the axis runs (0, 2) -> (3, 6), thick from y alone.
  const Core sloped(poly({{0, 0}, {3, 4}, {3, 8}, {0, 4}}));
  EXPECT_DOUBLE_EQ(sloped.alongDir.x, 0.6);
  EXPECT_DOUBLE_EQ(sloped.alongDir.y, 0.8);
  EXPECT_DOUBLE_EQ(sloped.thick, 4);

  // Far out the axis' extent squared overflows; the direction stays.
  for (const double scale : {1e160, 1e300}) {
    SCOPED_TRACE(scale);
    // (3e160)^2 is 9e320, beyond the largest double of about 1.8e308. A length taken as the root
    // of a plain sum of squares would be infinite, and the direction would collapse to zero.
    const Core far(poly({{0, 0}, {3 * scale, 4 * scale}, {3 * scale, 8 * scale}, {0, 4 * scale}}));
    EXPECT_DOUBLE_EQ(far.alongDir.x, 0.6);
    EXPECT_DOUBLE_EQ(far.alongDir.y, 0.8);
    EXPECT_DOUBLE_EQ(far.getAlong(nme::Point(3 * scale, 6 * scale)), 5 * scale);
  }
}

TEST(Core, CoincidentAxisEndsAnswerNotANumberWithoutFailing) {
  // Both sides are the same vertical segment: p0 == p1.
  const Core core(poly({{0, 0}, {0, 0}, {0, 4}, {0, 4}}));
  EXPECT_EQ(core.alongDir.x, 0);
  EXPECT_EQ(core.alongDir.y, 0);
  for (const nme::Point& p : {nme::Point(5, 7), nme::Point(0, 2), nme::Point(-3, -1)})
    EXPECT_EQ(core.getAlong(p), 0);
  // The projection divides by the squared axis length, here 0, so distance and fraction are both
  // NaN. Whoever searches for the nearest core has to cope with that, as corePointPosition does in
  // the last test.
  const nme::Point d = core.getDistFrac(nme::Point(5, 7), 0, 1);
  EXPECT_TRUE(std::isnan(d.x));
  EXPECT_TRUE(std::isnan(d.y));
  const nme::Point e = core.getDistCore(nme::Point(5, 7), 0, 1, 0.5);
  EXPECT_TRUE(std::isnan(e.x));
  EXPECT_TRUE(std::isnan(e.y));
}

TEST(Core, ScaleChangesFieldsInPlace) {
  Core core(box(1, 2, 11, 6));
  core.scale(2, 1);
  EXPECT_EQ(core.bounds, nme::Rectangle(2, 2, 20, 4));
  EXPECT_DOUBLE_EQ((*core.points)[1]->x, 22);
  EXPECT_DOUBLE_EQ((*core.points)[1]->y, 2);
  EXPECT_DOUBLE_EQ(core.p0.x, 2);
  EXPECT_DOUBLE_EQ(core.p1.x, 22);
  EXPECT_DOUBLE_EQ(core.thick, 4);
  // thick follows the y factor alone: 4 * 3 = 12, while the x factor of 2 above left it at 4.
  core.scale(1, 3);
  EXPECT_EQ(core.bounds, nme::Rectangle(2, 6, 20, 12));
  EXPECT_DOUBLE_EQ(core.p0.y, 12);
  EXPECT_DOUBLE_EQ(core.thick, 12);

  // The direction is not renormalised: it stays what the corners gave.
  Core sloped(poly({{0, 0}, {3, 4}, {3, 8}, {0, 4}}));
  // The axis now runs (0, 2) -> (6, 6), whose unit direction would be about (0.83, 0.55), but
  // alongDir still holds the old one.
  sloped.scale(2, 1);
  EXPECT_DOUBLE_EQ(sloped.alongDir.x, 0.6);
  EXPECT_DOUBLE_EQ(sloped.alongDir.y, 0.8);
}

TEST(Core, TransformRecomputesEverythingFromTheNewCorners) {
  const PolygonRef corners = box(0, 0, 10, 4);
  Core core(corners);
  const PolygonRef before = core.points;
  core.transform(nme::Matrix(0, 1, -1, 0));  // a quarter turn: (x, y) -> (-y, x)
  EXPECT_NE(core.points, before);
  EXPECT_DOUBLE_EQ((*before)[1]->x, 10);  // the old corners stay where they were
  // Bounds run from corner 0 to corner 2, here (0, 0) to (-4, 10). The width turns negative, and
  // contains answers false even for (-2, 5), which lies inside the turned box.
  EXPECT_EQ(core.bounds, nme::Rectangle(0, 0, -4, 10));
  EXPECT_FALSE(core.bounds.contains(-2, 5));
  EXPECT_DOUBLE_EQ(core.p0.x, -2);
  EXPECT_DOUBLE_EQ(core.p0.y, 0);
  EXPECT_DOUBLE_EQ(core.p1.x, -2);
  EXPECT_DOUBLE_EQ(core.p1.y, 10);
  EXPECT_DOUBLE_EQ(core.alongDir.x, 0);
  EXPECT_DOUBLE_EQ(core.alongDir.y, 1);
  EXPECT_DOUBLE_EQ(core.thick, 0);  // the vertical extent of the old sides, y only
}

TEST(Core, CornersInAnotherOrderGiveBoundsThatContainNothing) {
  // top-right, top-left, bottom-left, bottom-right
  const Core core(poly({{10, 0}, {0, 0}, {0, 4}, {10, 4}}));
  EXPECT_DOUBLE_EQ(core.bounds.width, -10);
  for (double x : {0.0, 5.0, 10.0, -5.0}) EXPECT_FALSE(core.bounds.contains(x, 2)) << x;
}

TEST(Core, NewCopiesTheCornersSetKeepsTheArray) {
  const PolygonRef corners = box(0, 0, 10, 4);
  Core copied(corners);
  (*corners)[1]->x = 100;
  EXPECT_NE(copied.points, corners);
  EXPECT_DOUBLE_EQ(copied.p1.x, 10);
  EXPECT_DOUBLE_EQ((*copied.points)[1]->x, 10);

  Core kept;
  // set stores the caller's array itself, so core and caller share the points from here on, unlike
  // with the constructor above.
  kept.set(corners);
  EXPECT_EQ(kept.points, corners);
  EXPECT_DOUBLE_EQ(kept.p1.x, 55);  // (100 + 10) / 2: the moved corner counts
}

TEST(Core, WithoutCornersEveryOperationFailsAndChangesNothing) {
  // The constructor accepts a null corner list, though set refuses one in the next test. The core
  // then has no points, and the calls in the table must throw.
  Core core(PolygonRef{});
  EXPECT_FALSE(core.points);
  EXPECT_EQ(core.thick, 0);
  const nme::Point p(1, 1);
  const std::vector<std::pair<std::string, std::function<void()>>> ops = {
      {"transform", [&] { core.transform(nme::Matrix()); }},
      {"scale", [&] { core.scale(2, 2); }},
      {"getDistFrac", [&] { core.getDistFrac(p, 0, 1, true); }},
      {"getDistCore", [&] { core.getDistCore(p, 0, 1, -1); }},
      {"interpPos", [&] { core.interpPos(0.5); }},
      {"getAlong", [&] { core.getAlong(p); }},
  };
  for (const auto& [name, op] : ops)
    EXPECT_THAT(op, ThrowsMessage<std::logic_error>(StrEq("Core." + name + " - no points")));
  EXPECT_FALSE(core.points);
  EXPECT_EQ(core.bounds, nme::Rectangle());
}

TEST(Core, SetNeedsFourCornersAndChangesNothingWithout) {
  Core core(box(0, 0, 10, 4));
  const PolygonRef before = core.points;
  for (const PolygonRef& bad : {poly({{0, 0}, {1, 0}, {1, 1}}), PolygonRef{}, std::make_shared<Polygon>()})
    EXPECT_THAT([&] { core.set(bad); },
                ThrowsMessage<std::invalid_argument>(StrEq("Core.set - expected 4 corners")));
  auto holed = box(0, 0, 5, 5);
  (*holed)[2] = nullptr;
  EXPECT_THROW(core.set(holed), std::invalid_argument);
  // The braces matter: Core(*holed) as a statement would declare a pointer named holed instead of
  // building a Core.
  EXPECT_THROW(Core{*holed}, std::invalid_argument);
  // set has to check the corners before it stores anything, or a refused list would leave the core
  // half changed.
  EXPECT_EQ(core.points, before);
  EXPECT_EQ(core.bounds, nme::Rectangle(0, 0, 10, 4));
  // Extra corners are kept and ignored.
  auto five = box(0, 0, 6, 2);
  five->push_back(nme::Point::make(50, 50));
  core.set(five);
  EXPECT_EQ(core.bounds, nme::Rectangle(0, 0, 6, 2));
  EXPECT_EQ(core.points->size(), 5u);
}

TEST(Core, PositionAlongASequenceIsThatOfTheNearestAxis) {
  // Three cores one above the other; the middle one has no axis length.
  std::vector<Core> cores;
  cores.emplace_back(*box(0, 0, 10, 4));
  cores.emplace_back(*poly({{0, 10}, {0, 10}, {0, 14}, {0, 14}}));
  cores.emplace_back(*box(0, 20, 10, 24));
  // The nearest axis gives (index + t) / count: index 0 and t = 0.5 here, index 2 and t = 0.75 for
  // the next point.
  EXPECT_DOUBLE_EQ(corePointPosition(cores, nme::Point(5, 2.5)), 0.5 / 3);
  EXPECT_DOUBLE_EQ(corePointPosition(cores, nme::Point(7.5, 21)), 2.75 / 3);
  // Exactly between the first and the last: the first wins.
  EXPECT_DOUBLE_EQ(corePointPosition(cores, nme::Point(2.5, 12)), 0.25 / 3);
  // A degenerate core never wins, even listed first.
  std::vector<Core> degenerateFirst{cores[1], cores[2]};
  // The point lies on the degenerate core's own spot, yet that core's distance is NaN and must not
  // be kept as the best so far. The second core wins with index 1 and t = 0.
  EXPECT_DOUBLE_EQ(corePointPosition(degenerateFirst, nme::Point(0, 12)), 1.0 / 2);
  EXPECT_EQ(corePointPosition({}, nme::Point(1, 1)), 0.5);
}
