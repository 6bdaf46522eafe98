/*
 * Checks a single run of core on a row: joining it with another, its text form, and the mapping of
 * its extents back to points on the row's axis. Runs can exist without a row, which is enough for
 * merging and text but not for end points.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "CoreFixtures.h"
#include "pnd/geom/CoreRow.h"
#include "pnd/geom/CoreRun.h"

using namespace pnd;
using coretest::box;

namespace {

// Extents of runs a and b, whether they merge, and a's extents afterwards, unchanged when they do
// not.
struct MergeCase {
  const char* name;
  double a0, a1, b0, b1;
  bool merges;
  double m0, m1;
};

const MergeCase mergeCases[] = {
    {"touching ends stay apart", 0, 10, 10, 20, false, 0, 10},
    {"overlap", 0, 10, 5, 20, true, 0, 20},
    {"other inside", 0, 20, 5, 8, true, 0, 20},
    {"other first", 5, 20, 0, 10, true, 0, 20},
    {"apart", 0, 10, 11, 20, false, 0, 10},
    {"zero-length run inside", 0, 10, 5, 5, false, 0, 10},
};

}  // namespace

// Touching ends share a length of 0, and so does the run from 5 to 5 inside 0 to 10, so neither
// pair merges.
TEST(CoreRun, MergeNeedsAnOverlapLongerThanZero) {
  for (const auto& c : mergeCases) {
    SCOPED_TRACE(c.name);
    const PolygonRef pa = box(0, 0, 1, 1);
    const PolygonRef pb = box(2, 0, 3, 1);
    CoreRun a(nullptr, pa, c.a0, c.a1);
    CoreRun b(nullptr, pb, c.b0, c.b1);
    // Keeps the old list alive, so a new list cannot reuse its address and the comparison below
    // stays meaningful.
    const auto aPolys = a.polys;
    EXPECT_EQ(a.overlaps(b.along0, b.along1), c.merges);
    ASSERT_EQ(a.merge(b), c.merges);
    EXPECT_EQ(a.along0, c.m0);
    EXPECT_EQ(a.along1, c.m1);
    if (c.merges) {
      ASSERT_TRUE(a.polys);
      EXPECT_NE(a.polys, aPolys);  // a new list
      ASSERT_EQ(a.polys->size(), 2u);
      EXPECT_EQ((*a.polys)[0], pa);
      EXPECT_EQ((*a.polys)[1], pb);
      // A merged run gives up its list, so the polygons belong to one run afterwards.
      EXPECT_FALSE(b.polys);
    } else {
      EXPECT_EQ(a.polys, aPolys);
      ASSERT_TRUE(b.polys);
      EXPECT_EQ((*b.polys)[0], pb);
    }
  }
}

// The run overlaps itself over its full length, so the extents alone would allow the merge, and
// clearing the other run's list would then clear its own.
TEST(CoreRun, MergingARunIntoItselfLosesNothing) {
  CoreRun a(nullptr, box(0, 0, 1, 1), 0, 10);
  EXPECT_FALSE(a.merge(a));
  ASSERT_TRUE(a.polys);
  EXPECT_EQ(a.polys->size(), 1u);
}

TEST(CoreRun, TextForm) {
  CoreRun run(nullptr, box(0, 0, 1, 1), 12.7, 250.2);
  run.setDepthRange(1.5, 2);
  EXPECT_EQ(run.toString(), "CoreRun(12,250: 1.5,2)");
  // Extents are cut toward zero, not rounded down: -3.9 prints as -3.
  EXPECT_EQ(CoreRun(nullptr, nullptr, -3.9, 7.9).toString(), "CoreRun(-3,7: 0,0)");
  EXPECT_DOUBLE_EQ(run.length(), 237.5);
  EXPECT_DOUBLE_EQ(run.get_length(), 237.5);
}

TEST(CoreRun, EndPointsLieOnTheRowAxis) {
  // Axis (0, 50) -> (400, 350): alongDir (0.8, 0.6).
  CoreRow row(*coretest::poly({{0, 0}, {400, 300}, {400, 400}, {0, 100}}), {});
  // The run keeps a pointer to the row, so the row must outlive it.
  CoreRun run(&row, nullptr, 100, 250);
  const nme::Point p0 = run.getP0();
  const nme::Point p1 = run.getP1();
  // (0, 50) + 100 * (0.8, 0.6) = (80, 110).
  EXPECT_DOUBLE_EQ(p0.x, 80);
  EXPECT_DOUBLE_EQ(p0.y, 110);
  EXPECT_DOUBLE_EQ(p1.x, 200);
  EXPECT_DOUBLE_EQ(p1.y, 200);
  // The row quadrilateral may be given as a label polygon; a null one has no corners.
  const CoreRow fromLabel(coretest::poly({{0, 0}, {400, 300}, {400, 400}, {0, 100}}),
                          {coretest::poly({{100, 130}, {200, 205}, {150, 200}})});
  ASSERT_EQ(fromLabel.coreRuns.size(), 1u);
  EXPECT_DOUBLE_EQ(fromLabel.coreRuns[0].along0, 128);
  EXPECT_DOUBLE_EQ(fromLabel.coreRuns[0].along1, 253);
  EXPECT_THROW(CoreRow(PolygonRef{}, {}), std::invalid_argument);
  // Without a row there is no axis to place the ends on.
  const CoreRun loose(nullptr, nullptr, 0, 1);
  EXPECT_THROW(loose.getP0(), std::logic_error);
  EXPECT_THROW(loose.getP1(), std::logic_error);
}
