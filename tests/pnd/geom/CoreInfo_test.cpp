/*
 * Builds small label sets in memory and checks the rows, runs and depths that CoreInfo derives
 * from them. Most cases sit in one table: each builds its labels afresh, constructs a CoreInfo and
 * compares scale, rows and runs with worked values. The remaining tests cover what is shared with
 * the labels and what is copied, ties and ambiguous row orders, the centroid helper, and missing
 * data. Depth runs on from one run to the next, top row first, so a wrong extent early in a tray
 * shifts the depths after it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CoreFixtures.h"
#include "pnd/geom/CoreInfo.h"
#include "pnd/labels/Data.h"

using namespace pnd;
using coretest::box;
using coretest::poly;

namespace {

constexpr int ROW = CoreInfo::POLY_ROW;
constexpr int CORE = CoreInfo::POLY_CORE;
constexpr int TRAY = CoreInfo::POLY_TRAY;

// Label data built polygon by polygon; the stored polygons are the data's own.
struct Labels {
  DataRef data = Data::make();
  // Both lists are created on the first call and grow together, so index i means the same polygon
  // in each. The reference returned allows chaining on a temporary; the cases copy the result
  // before that temporary ends.
  Labels& add(int type, const PolygonRef& p) {
    if (!data->polys) {
      data->polys = std::make_shared<PolyList>();
      data->polyTypes = std::make_shared<IntList>();
    }
    data->polys->push_back(p);
    data->polyTypes->push_back(type);
    return *this;
  }
  // The tray outline 1000 x 600.
  Labels& tray(double width = 1000) { return add(TRAY, box(0, 0, width, 600)); }
  // Row k: the full width, y from 100k + 10 to 100k + 90; its axis along y = 100k + 50.
  Labels& row(int k) { return add(ROW, box(0, 100 * k + 10, 1000, 100 * k + 90)); }
  // A core in row k spanning x from a to b.
  Labels& core(int k, double a, double b) { return add(CORE, box(a, 100 * k + 30, b, 100 * k + 70)); }
  // Sets the depth range of the whole tray. Equal values, as in data that never had this called,
  // give depths that start at 0 and are not absolute.
  Labels& depths(double d0, double d1) {
    data->depth0 = d0;
    data->depth1 = d1;
    return *this;
  }
};

// One run as it should come out after joining: extents in pixels from the row's start, then
// depths, then how many label polygons it holds.
struct RunExpect {
  double along0, along1, depth0, depth1;
  size_t polys;
};

// The labels come from a function so that each case gets its own data. The text shows validity and
// the row count, and rows lists the expected runs row by row, with an empty list for a tray that
// is not valid.
struct TrayCase {
  const char* name;
  std::function<Labels()> labels;
  std::string text;
  double trayPix, mPerPix;
  bool absolute;
  std::vector<std::vector<RunExpect>> rows;
};

// Depth per pixel when no other length is given: a nominal row length of 1.1 over trayPix, which
// is 920 for the tray 1000 wide. A core of 460 pixels therefore covers 0.55.
const double m = 1.1 / 920;
// Runs of 900 and 800 pixels take 1700 * m, about 2.033, of a range of 3. The rest goes between
// the two rows, so the second row ends exactly at the range's end.
const double gap3 = 3 - 1700 * m;  // about 0.9674
// A range of 1.5 is shorter than the 2.033 the same runs need at the nominal scale, so the scale
// shrinks until 1700 pixels fill it exactly.
const double m15 = 1.5 / 1700;

// Rows that end up without a run are dropped, which is why several cases expect no rows although a
// row polygon is present. In those cases trayPix and mPerPix still come from the tray; with no
// usable tray polygon or type list they stay at 0 and 1.
const TrayCase trayCases[] = {
    {"no tray polygon", [] { return Labels().row(0).core(0, 0, 460); }, "CoreInfo(false,0)", 0, 1, false, {}},
    {"no type list", [] {
       Labels l = Labels().tray().row(0).core(0, 0, 460);
       l.data->polyTypes = nullptr;
       return l;
     }, "CoreInfo(false,0)", 0, 1, false, {}},
    {"the first tray counts", [] { return Labels().tray(1000).tray(500).row(0).core(0, 0, 460); },
     "CoreInfo(true,1)", 920, m, false, {{{0, 460, 0, 0.55, 1}}}},
    // A tray of no width holds no row's vertex mean; its nominal row length
    // is 0, so a depth unit per pixel is infinite, with no run to use it.
    {"a tray of no width holds no row", [] {
       return Labels().add(TRAY, poly({{100, 0}, {100, 600}})).row(0).core(0, 0, 460).depths(1, 2);
     }, "CoreInfo(false,0)", 0, INFINITY, true, {}},
    {"nominal length, rows without gaps", [] { return Labels().tray().row(0).core(0, 0, 460).row(1).core(1, 100, 200); },
     "CoreInfo(true,2)", 920, m, false, {{{0, 460, 0, 0.55, 1}}, {{100, 200, 0.55, 0.55 + 100 * m, 1}}}},
    {"range with spare depth between rows",
     [] { return Labels().tray().row(0).core(0, 0, 900).row(1).core(1, 50, 850).depths(100, 103); }, "CoreInfo(true,2)",
     920, m, true, {{{0, 900, 100, 100 + 900 * m, 1}}, {{50, 850, 100 + 900 * m + gap3, 103, 1}}}},
    {"range too short: runs compressed",
     [] { return Labels().tray().row(0).core(0, 0, 900).row(1).core(1, 50, 850).depths(100, 101.5); },
     "CoreInfo(true,2)", 920, m15, true, {{{0, 900, 100, 100 + 900 * m15, 1}}, {{50, 850, 100 + 900 * m15, 101.5, 1}}}},
    {"one row: the spare range stays after it", [] { return Labels().tray().row(0).core(0, 0, 460).depths(100, 103); },
     "CoreInfo(true,1)", 920, m, true, {{{0, 460, 100, 100.55, 1}}}},
    {"a depth that is not a number differs", [] { return Labels().tray().row(0).core(0, 0, 460).depths(NAN, NAN); },
     "CoreInfo(true,1)", 920, m, true, {{{0, 460, NAN, NAN, 1}}}},
    {"a reversed range runs the depths down", [] { return Labels().tray().row(0).core(0, 0, 460).depths(103, 100); },
     "CoreInfo(true,1)", 920, -3.0 / 460, true, {{{0, 460, 103, 100, 1}}}},
    {"runs of no length leave the scale as it is", [] {
       // All vertices share x 100, so the run has length 0. Fitting the reversed range would
       // divide by that length; the scale stays at m and both depths stay at 103.
       return Labels().tray().row(0).add(CORE, poly({{100, 40}, {100, 50}, {100, 60}})).depths(103, 100);
     }, "CoreInfo(true,1)", 920, m, true, {{{100, 100, 103, 103, 1}}}},
    {"overlapping cores join", [] { return Labels().tray().row(0).core(0, 10, 60).core(0, 50, 120); },
     "CoreInfo(true,1)", 920, m, false, {{{10, 120, 0, 110 * m, 2}}}},
    {"touching cores stay apart, contiguous in depth",
     [] { return Labels().tray().row(0).core(0, 300, 400).core(0, 10, 60).core(0, 60, 120); }, "CoreInfo(true,1)", 920,
     m, false, {{{10, 60, 0, 50 * m, 1}, {60, 120, 50 * m, 110 * m, 1}, {300, 400, 110 * m, 210 * m, 1}}}},
    {"a row outside the tray is ignored", [] { return Labels().tray().row(6).core(6, 0, 460); }, "CoreInfo(false,0)", 920,
     m, false, {}},
    {"two vertices are not a core", [] { return Labels().tray().row(0).add(CORE, poly({{10, 40}, {90, 60}})); },
     "CoreInfo(false,0)", 920, m, false, {}},
    {"a row of three vertices is not a row",
     [] { return Labels().tray().add(ROW, poly({{0, 10}, {1000, 10}, {1000, 90}})).core(0, 0, 460); },
     "CoreInfo(false,0)", 920, m, false, {}},
    {"a polygon without a type entry has type 0", [] {
       // Removes the type of the polygon added last, the core, leaving the type list one shorter
       // than the polygon list.
       Labels l = Labels().tray().row(0).core(0, 0, 460);
       l.data->polyTypes->pop_back();
       return l;
     }, "CoreInfo(false,0)", 920, m, false, {}},
    // Axis (0, 50) -> (400, 350), direction (0.8, 0.6); the core's vertices
    // lie 128, 253 and 210 along it, its vertex mean (150, 178.3) in the bounds.
    {"a slanted row measures along its axis", [] {
       // For the first core vertex, (100, 130) - (0, 50) = (100, 80), and 100 * 0.8 + 80 * 0.6 =
       // 128.
       return Labels().tray().add(ROW, poly({{0, 0}, {400, 300}, {400, 400}, {0, 100}}))
           .add(CORE, poly({{100, 130}, {200, 205}, {150, 200}}));
     }, "CoreInfo(true,1)", 920, m, false, {{{128, 253, 0, 125 * m, 1}}}},
    {"rows listed bottom, top, middle", [] {
       // The depths must follow height and not list order: 200 pixels of the top row, then 300 of
       // the middle one, then 100 of the bottom one.
       return Labels().tray().row(2).core(2, 0, 100).row(0).core(0, 0, 200).row(1).core(1, 0, 300);
     }, "CoreInfo(true,3)", 920, m, false,
     {{{0, 200, 0, 200 * m, 1}}, {{0, 300, 200 * m, 500 * m, 1}}, {{0, 100, 500 * m, 600 * m, 1}}}},
};

// NaN and infinity need their own branches: NaN is near nothing, and the difference of two equal
// infinities is NaN, so a tolerance check would fail on correct results.
void expectNear(double actual, double expected, const char* what) {
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(actual)) << what;
  else if (std::isinf(expected))
    EXPECT_EQ(actual, expected) << what;
  else
    EXPECT_NEAR(actual, expected, 1e-9) << what;
}

}  // namespace

TEST(CoreInfo, InterpretsTheLabelledTray) {
  for (const auto& c : trayCases) {
    SCOPED_TRACE(c.name);
    const Labels labels = c.labels();
    const CoreInfo info(labels.data);
    EXPECT_EQ(info.toString(), c.text);
    EXPECT_EQ(info.valid(), !c.rows.empty());
    EXPECT_EQ(info.get_valid(), info.valid());
    expectNear(info.trayPix, c.trayPix, "trayPix");
    expectNear(info.mPerPix, c.mPerPix, "mPerPix");
    EXPECT_EQ(info.absoluteDepth, c.absolute);
    ASSERT_EQ(info.rows.size(), c.rows.size());
    // Holds addresses of runs inside info's rows, so the comparison with getRuns at the end checks
    // identity and order, not just equal values.
    std::vector<const CoreRun*> expectedOrder;
    for (size_t r = 0; r < c.rows.size(); ++r) {
      const CoreRow& row = *info.rows[r];
      ASSERT_EQ(row.coreRuns.size(), c.rows[r].size()) << "row " << r;
      double active = 0;
      for (size_t i = 0; i < row.coreRuns.size(); ++i) {
        const CoreRun& run = row.coreRuns[i];
        const RunExpect& e = c.rows[r][i];
        SCOPED_TRACE(run.toString());
        // Each run points back to the row object that holds it, which a run needs to turn its
        // extents into points.
        EXPECT_EQ(run.row, &row);
        expectNear(run.along0, e.along0, "along0");
        expectNear(run.along1, e.along1, "along1");
        expectNear(run.depth0, e.depth0, "depth0");
        expectNear(run.depth1, e.depth1, "depth1");
        ASSERT_TRUE(run.polys);
        EXPECT_EQ(run.polys->size(), e.polys);
        // Summed over joined runs, so an overlap counts once: cores 10 to 60 and 50 to 120 give
        // 110, not 120.
        active += e.along1 - e.along0;
        expectedOrder.push_back(&run);
      }
      EXPECT_NEAR(row.activeLength, active, 1e-9);
    }
    EXPECT_EQ(info.getRuns(), expectedOrder);
  }
}

TEST(CoreInfo, RunsHoldTheLabelPolygonsRowsCopyTheirCorners) {
  Labels labels = Labels().tray().row(0).core(0, 10, 60).core(0, 50, 120);
  const CoreInfo info(labels.data);
  ASSERT_TRUE(info.valid());
  const auto& polys = *labels.data->polys;
  const CoreRun& run = info.rows[0]->coreRuns.at(0);
  ASSERT_EQ(run.polys->size(), 2u);
  // In the label list the tray is at 0, the row at 1 and the two cores at 2 and 3. The run shares
  // the core polygons themselves.
  EXPECT_EQ((*run.polys)[0], polys[2]);
  EXPECT_EQ((*run.polys)[1], polys[3]);
  const CoreRow& row = *info.rows[0];
  EXPECT_NE(row.points, polys[1]);
  EXPECT_NE((*row.points)[0], (*polys[1])[0]);
  EXPECT_EQ((*row.points)[0]->y, (*polys[1])[0]->y);

  // A snapshot: later edits of the labels are not seen.
  (*polys[3])[1]->x = 900;
  // The shared polygon now reaches x 900, but the extents were computed on construction and do not
  // follow it.
  EXPECT_DOUBLE_EQ(run.along1, 120);
  EXPECT_DOUBLE_EQ((*info.rows[0]->points)[1]->x, 1000);
}

TEST(CoreInfo, ACoreInTwoRowsGivesARunInEach) {
  // Rows overlapping in y: [10, 90] and [50, 150]; the core's centre y 70 lies in both.
  Labels labels = Labels().tray().row(0).add(ROW, box(0, 50, 1000, 150)).add(CORE, box(100, 55, 300, 85));
  const CoreInfo info(labels.data);
  ASSERT_EQ(info.rows.size(), 2u);
  for (const auto& row : info.rows) {
    ASSERT_EQ(row->coreRuns.size(), 1u);
    EXPECT_EQ((*row->coreRuns[0].polys)[0], labels.data->polys->back());
  }
  EXPECT_DOUBLE_EQ(info.rows[0]->p0.y, 50);  // [10, 90] first
  // The core's 200 pixels were already counted in the first row, so the second row's run starts
  // where they end.
  EXPECT_DOUBLE_EQ(info.rows[1]->coreRuns[0].depth0, 200 * m);
}

// Both cores start at 10, so the start alone cannot order them; the joined run must list them as
// the labels do.
TEST(CoreInfo, EqualStartsJoinInListOrder) {
  Labels labels = Labels().tray().row(0).core(0, 10, 40).core(0, 10, 60);
  const CoreInfo info(labels.data);
  ASSERT_EQ(info.rows.size(), 1u);
  const CoreRun& run = info.rows[0]->coreRuns.at(0);
  ASSERT_EQ(run.polys->size(), 2u);
  EXPECT_EQ((*run.polys)[0], (*labels.data->polys)[2]);
  EXPECT_EQ((*run.polys)[1], (*labels.data->polys)[3]);
}

TEST(CoreInfo, ARowGivenDownTheSidesRunsTopToBottom) {
  // top-left, bottom-left, bottom-right, top-right
  Labels labels = Labels().tray().add(ROW, poly({{0, 10}, {0, 90}, {1000, 90}, {1000, 10}})).core(0, 100, 200);
  const CoreInfo info(labels.data);
  ASSERT_EQ(info.rows.size(), 1u);
  const CoreRow& row = *info.rows[0];
  // The axis joins the middle of the side between the first and last corners to the middle of the
  // side between the second and third. With this corner order those are the top and bottom sides,
  // so p0 is the middle of (0, 10) and (1000, 10).
  EXPECT_DOUBLE_EQ(row.p0.x, 500);
  EXPECT_DOUBLE_EQ(row.p0.y, 10);
  EXPECT_DOUBLE_EQ(row.p1.x, 500);
  EXPECT_DOUBLE_EQ(row.p1.y, 90);
  EXPECT_NEAR(row.thick, 0, 1e-12);
  const CoreRun& run = row.coreRuns.at(0);  // the core's y extent [30, 70] from the top side
  EXPECT_DOUBLE_EQ(run.along0, 20);
  EXPECT_DOUBLE_EQ(run.along1, 60);
}

TEST(CoreInfo, CentroidIsTheVertexMean) {
  // The repeated closing vertex counts again: (0 + 10 + 10 + 0 + 0) / 5 = 4, where the centre of
  // the square's area would be 5.
  const nme::Point c = CoreInfo::centroid(*poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));
  EXPECT_DOUBLE_EQ(c.x, 4);
  EXPECT_DOUBLE_EQ(c.y, 4);
  // A label polygon as it is stored.
  const nme::Point t = CoreInfo::centroid(poly({{0, 0}, {6, 0}, {3, 9}}));
  EXPECT_DOUBLE_EQ(t.x, 3);
  EXPECT_DOUBLE_EQ(t.y, 3);
  EXPECT_THROW(CoreInfo::centroid(PolygonRef{}), std::invalid_argument);
  // No vertices means 0 / 0, so an empty polygon gives NaN coordinates where a null one throws.
  const nme::Point none = CoreInfo::centroid(Polygon{});
  EXPECT_TRUE(std::isnan(none.x) && std::isnan(none.y));
}

TEST(CoreInfo, NoLabelDataFails) {
  EXPECT_THAT([] { CoreInfo info(DataRef{}); },
              testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("CoreInfo - no label data")));
}

TEST(CoreInfo, NothingInTheLabelDataChanges) {
  // The lower row is added first, so sorting the label lists in place would show up in the
  // comparisons below.
  Labels labels = Labels().tray().row(1).core(1, 0, 100).row(0).core(0, 0, 200).depths(5, 9);
  const std::string before = labels.data->toJson();
  const auto polys = *labels.data->polys;
  const CoreInfo info(labels.data, 2.0);
  EXPECT_EQ(labels.data->toJson(), before);
  // Compares the polygon references, which catches a polygon replaced by an equal copy; the JSON
  // text would not show that.
  EXPECT_EQ(*labels.data->polys, polys);
  // The second constructor argument replaces the nominal row length of 1.1.
  EXPECT_DOUBLE_EQ(info.mPerPix, 2.0 / 920);
}

TEST(CoreInfo, SlantedRowsThatOverlapInHeightAllComeOut) {
  // Each row's right end lies 200 pixels below its left end, so for rows
  // fewer than 20 apart each says it comes first: no consistent order exists.
  // Every row must still come out exactly once.
  Labels labels;
  labels.add(TRAY, box(0, 0, 1000, 1000));
  const int n = 40;
  for (int k = n - 1; k >= 0; --k) {
    const double y = 10.0 * k;
    labels.add(ROW, poly({{0, y}, {1000, y + 200}, {1000, y + 240}, {0, y + 40}}));
    // The core's centre, at x 500 and y + 5, lies above the slanted row there, which spans y + 100
    // to y + 140, but within the row's bounding box. That gives each row at least one run, without
    // which it would be dropped.
    labels.add(CORE, box(490, y + 2, 510, y + 8));
  }
  const CoreInfo info(labels.data);
  ASSERT_EQ(info.rows.size(), size_t(n));
  std::vector<double> starts;
  size_t runs = 0;
  for (const auto& row : info.rows) {
    starts.push_back(row->p0.y);
    runs += row->coreRuns.size();
  }
  std::sort(starts.begin(), starts.end());
  // Sorted first because the order of the rows is not defined here. A row starts midway between y
  // and y + 40, hence 10k + 20; a lost or doubled row would break the sequence.
  for (int k = 0; k < n; ++k) EXPECT_DOUBLE_EQ(starts[size_t(k)], 10.0 * k + 20);
  EXPECT_EQ(info.getRuns().size(), runs);
}
