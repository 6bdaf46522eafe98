// Positions along a run of cores, snapping and the position text.
#include <gtest/gtest.h>

#include "CoresTestSupport.h"
#include "pnd/NNCores.h"

using pnd::Core;
using pnd::NNCores;

namespace {

Core positionsCore(double x0, double y0, double x1, double y1) {
  Core c;
  c.set(std::make_shared<pnd::Polygon>(corestest::quad(x0, y0, x1, y1)));
  return c;
}

// Two rows of a tray, 100 wide and 20 high, axes at y 10 and y 40.
std::vector<Core> positionsTray() { return {positionsCore(0, 0, 100, 20), positionsCore(0, 30, 100, 50)}; }

}  // namespace

TEST(CorePositions, WithoutCoresEverythingIsTheMiddle) {
  const std::vector<Core> none;
  EXPECT_EQ(NNCores::calcPointPos(none, nme::Point(3, 4), false), 0.5);
  EXPECT_EQ(NNCores::calcPos(none, nme::Rectangle(0, 0, 10, 10), true), 0.5);
  const nme::PointRef p = NNCores::snap(none, 3, 4, 0.2);
  EXPECT_EQ(p->x, 3);
  EXPECT_EQ(p->y, 4);
  EXPECT_EQ(NNCores::calcText(none, 0, 1, nme::Rectangle(0, 0, 1, 1), false, false), ".5");
  EXPECT_EQ(NNCores::calcText(none, 0, 10, nme::Rectangle(0, 0, 1, 1), true, false), "1");
  EXPECT_EQ(NNCores::calcText(none, 0, 9, nme::Rectangle(0, 0, 1, 1), true, false), ".5");
}

TEST(CorePositions, FractionsAlongTheRun) {
  const std::vector<Core> tray = positionsTray();
  EXPECT_DOUBLE_EQ(NNCores::calcPointPos(tray, nme::Point(50, 12), false), 0.25);
  EXPECT_DOUBLE_EQ(NNCores::calcPointPos(tray, nme::Point(25, 41), false), 0.5 + 0.125);
  // Past the right end of the last core: t clamps to 1.
  EXPECT_DOUBLE_EQ(NNCores::calcPointPos(tray, nme::Point(180, 40), false), 1.0);
  EXPECT_DOUBLE_EQ(NNCores::calcPos(tray, nme::Rectangle(40, 35, 20, 10), false), 0.75);
  // At y 25 both axes are 15 away: the first core decides.
  EXPECT_DOUBLE_EQ(NNCores::calcPointPos(tray, nme::Point(50, 25), false), 0.25);
  // With shift the point is taken 0.4 x 20 = 8 lower: 33 is nearer row 2.
  EXPECT_DOUBLE_EQ(NNCores::calcPointPos(tray, nme::Point(50, 24), true), 0.75);
  EXPECT_DOUBLE_EQ(NNCores::calcPointPos(tray, nme::Point(50, 24), false), 0.25);
}

TEST(CorePositions, ACoreWithoutAxisLengthNeverWins) {
  std::vector<Core> tray = {positionsCore(50, 0, 50, 20), positionsCore(0, 30, 100, 50)};
  EXPECT_DOUBLE_EQ(NNCores::calcPointPos(tray, nme::Point(50, 10), false), 0.75);
  const nme::PointRef p = NNCores::snap(tray, 50, 10, -1);
  EXPECT_DOUBLE_EQ(p->y, 40);
}

TEST(CorePositions, SnapMovesOntoTheNearestAxisOrTowardsTheExpectedFraction) {
  const std::vector<Core> tray = positionsTray();
  nme::PointRef p = NNCores::snap(tray, 30, 22, -1);
  EXPECT_DOUBLE_EQ(p->x, 30);
  EXPECT_DOUBLE_EQ(p->y, 10);
  // At y 24.5 row 1 is nearer (14.5 against 15.5).  Expecting 1.0: the
  // penalty (1 - 0.15) x 20 x 2 x 0.25 = 8.5 on row 1 against (1 - 0.65) x
  // 10 = 3.5 on row 2, so the farther row 2 wins.
  p = NNCores::snap(tray, 30, 24.5, -1);
  EXPECT_DOUBLE_EQ(p->y, 10);
  p = NNCores::snap(tray, 30, 24.5, 1.0);
  EXPECT_DOUBLE_EQ(p->x, 30);
  EXPECT_DOUBLE_EQ(p->y, 40);
}

TEST(CorePositions, TextHasOneDecimalPlaceWithoutALeadingZero) {
  const std::vector<Core> tray = positionsTray();
  struct Case {
    double x, y;
    bool whole;
    double range;
    const char* text;
  };
  for (const Case& c : {Case{94, 10, false, 1, ".5"}, Case{100, 40, false, 1, "1.0"}, Case{2, 10, false, 1, ".0"},
                        Case{100, 40, true, 10, "1"}, Case{10, 10, true, 10, "0"}}) {
    EXPECT_EQ(NNCores::calcText(tray, 0, c.range, nme::Rectangle(c.x, c.y, 0, 0), c.whole, false), c.text)
        << c.x << "," << c.y;
  }
}
