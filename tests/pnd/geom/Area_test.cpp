#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/io/Trace.h"
#include "pnd/geom/Area.h"
#include "support/TraceCapture.h"

using namespace pnd;

namespace {
using testsupport::TraceCapture;

Area area(double angle) {
  Area a(1);
  a.angle = angle;
  a.centreX = 100;
  a.centreY = 50;
  a.minor = 20;
  a.rect = std::make_shared<nme::Rectangle>(0, 0, 40, 20);
  return a;
}
}  // namespace

TEST(Area, NewHasInitialValues) {
  Area a(7);
  EXPECT_EQ(a.id, 7);
  EXPECT_FALSE(a.rect);
  EXPECT_FALSE(a.slice.has_value());
  EXPECT_EQ(a.extractionScale, 1.0);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.centreX, 0);
  EXPECT_EQ(a.centreY, 0);
  EXPECT_EQ(a.angle, 0);
  EXPECT_EQ(a.major, 0);
  EXPECT_EQ(a.minor, 0);
}

TEST(Area, AnchorIsTheUppermostLeftmostCorner) {
  Area a = area(0);
  TraceCapture cap;
  auto p = a.getAnchor(std::make_shared<nme::Rectangle>(-10, -5, 20, 10));
  EXPECT_EQ(p->x, 90);
  EXPECT_EQ(p->y, 45);
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0].substr(cap.lines[0].find(": ") + 2),
            "(x=-10, y=-5, w=20, h=10)/(x=0, y=0, w=40, h=20)");

  cap.lines.clear();
  // At a quarter turn, corner (dx, dy) lands at (centreX + dy, centreY - dx):
  // the corners are (95,60), (105,60), (105,40), (95,40); (95,40) scores lowest.
  p = area(std::numbers::pi / 2).getAnchor(nme::Rectangle(-10, -5, 20, 10));
  EXPECT_NEAR(p->x, 95, 1e-12);
  EXPECT_NEAR(p->y, 40, 1e-12);
  // A single-point rectangle maps its offset that way.
  p = area(std::numbers::pi / 2).getAnchor(nme::Rectangle(3, 7, 0, 0));
  EXPECT_NEAR(p->x, 107, 1e-12);
  EXPECT_NEAR(p->y, 47, 1e-12);
}

TEST(Area, AnchorScalesEachAxisOfTheOwnFrame) {
  // x scales by extractionScale 2, y by minor / rect.height = 10 / 20; a
  // sixth of a turn.  Corner i maps to
  // (100 + dx cos + dy sin, 50 - dx sin + dy cos), scores px + 2 py:
  //   (4, -6) -> dx 8, dy -3 -> (105.428, 43.402), 192.23
  //   (4, 2)  -> dx 8, dy 1  -> (107.428, 46.866), 201.16
  //   (10, 2) -> dx 20, dy 1 -> (117.821, 40.866), 199.55
  //   (10, -6) -> dx 20, dy -3 -> (98.5 + 10 sqrt 3, 40 - 1.5 sqrt 3), 190.62, the lowest
  Area a = area(std::numbers::pi / 6);
  a.extractionScale = 2;
  a.minor = 10;
  TraceCapture cap;
  auto p = a.getAnchor(nme::Rectangle(4, -6, 6, 8));
  EXPECT_NEAR(p->x, 98.5 + 10 * std::sqrt(3.0), 1e-12);
  EXPECT_NEAR(p->y, 40 - 1.5 * std::sqrt(3.0), 1e-12);
}

TEST(Area, AnchorSearchStartsFromTheCentreAtTwiceItsHeight) {
  // The search starts from (centreX, 2 centreY) = (100, 4), score 108; a
  // corner takes over only when it scores strictly lower.  Angle 0, scales 1:
  // corner (x, y) of r lands at (100 + x, 2 + y).
  struct Case {
    nme::Rectangle r;
    double x, y;
  } cases[] = {
      {{0, 5, 10, 10}, 100, 4},     // corners score 114 and up: the start stays
      {{2, 1, 10, 10}, 100, 4},     // corner (102, 3) scores 108, a tie: the start stays
      {{2, 0.9, 10, 10}, 102, 2.9}, // corner (102, 2.9) scores 107.8
      {{-10, -5, 20, 10}, 90, -3},  // the first corner scores 84
  };
  Area a = area(0);
  a.centreY = 2;
  TraceCapture cap;
  for (const Case& c : cases) {
    auto p = a.getAnchor(c.r);
    EXPECT_NEAR(p->x, c.x, 1e-12) << c.r.toString();
    EXPECT_NEAR(p->y, c.y, 1e-12) << c.r.toString();
  }
}

TEST(Area, NullRectangleAndMissingRect) {
  TraceCapture cap;
  auto p = area(0).getAnchor(nme::RectangleRef());
  EXPECT_EQ(p->x, 0);
  EXPECT_EQ(p->y, 0);
  EXPECT_TRUE(cap.lines.empty());
  EXPECT_THROW(Area(1).getAnchor(nme::Rectangle(0, 0, 1, 1)), std::logic_error);
}

// Every angle, against a separate computation of the corner mapping (numpy):
// centre (100, 50), extractionScale 1.5, minor 10 over a rect of height 20
// (yScale 0.5), r = (-10, -5, 20, 10).  Half and whole turns, negative
// angles and angles past a whole turn give the same corners as their
// counterparts within one turn.
TEST(Area, AnchorAtEveryAngle) {
  using std::numbers::pi;
  struct Case {
    const char* what;
    double angle, x, y;
  } cases[] = {
      {"0", 0, 85, 47.5},
      {"30 degrees", pi / 6, 111.74038105676658, 40.334936490538901},
      {"90 degrees", pi / 2, 97.5, 35},
      {"180 degrees", pi, 85, 47.5},
      {"270 degrees", 3 * pi / 2, 97.5, 35},
      {"-90 degrees", -pi / 2, 97.5, 35},
      {"405 degrees", 2 * pi + pi / 4, 108.83883476483184, 37.625631329235418},
      {"-540 degrees", -3 * pi, 85, 47.5},
  };
  TraceCapture quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area a = area(c.angle);
    a.extractionScale = 1.5;
    a.minor = 10;
    auto p = a.getAnchor(nme::Rectangle(-10, -5, 20, 10));
    EXPECT_NEAR(p->x, c.x, 1e-9);
    EXPECT_NEAR(p->y, c.y, 1e-9);
  }
}

// Degenerate sizes at 60 degrees (numpy as above, r = (4, -6, w, h)): a
// rectangle of no width or no extent maps its corners onto fewer points; a
// frame scale of 0 folds that axis onto the centre line; a rect of height 0
// makes yScale infinite, or NaN when minor is 0 too, and a NaN corner never
// wins, so the start point stays.
TEST(Area, AnchorOfDegenerateSizes) {
  struct Case {
    const char* what;
    double extractionScale, minor, rectHeight;
    nme::Rectangle r;
    double x, y;
  } cases[] = {
      {"no width", 1.5, 10, 20, {4, -6, 0, 8}, 100.40192378864668, 43.303847577293368},
      {"a single point", 1.5, 10, 20, {4, -6, 0, 0}, 100.40192378864668, 43.303847577293368},
      {"minor 0", 1.5, 0, 20, {4, -6, 6, 8}, 107.5, 37.00961894323342},
      {"extraction scale 0", 0, 10, 20, {4, -6, 6, 8}, 97.401923788646684, 48.5},
      {"rect of height 0", 1.5, 10, 0, {4, -6, 6, 8}, -INFINITY, -INFINITY},
      {"rect of height 0 and minor 0", 1.5, 0, 0, {4, -6, 6, 8}, 100, 100},
  };
  TraceCapture quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area a = area(std::numbers::pi / 3);
    a.extractionScale = c.extractionScale;
    a.minor = c.minor;
    a.rect = std::make_shared<nme::Rectangle>(0, 0, 40, c.rectHeight);
    auto p = a.getAnchor(c.r);
    if (std::isinf(c.x)) {
      EXPECT_EQ(p->x, c.x);
      EXPECT_EQ(p->y, c.y);
    } else {
      EXPECT_NEAR(p->x, c.x, 1e-9);
      EXPECT_NEAR(p->y, c.y, 1e-9);
    }
  }
}
