// Trays as labellers mark them, read from label files that a separate script
// (independent_trays.py, numpy) wrote together with its own interpretation:
// rows, runs, their extents along the rows and their depths.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pnd/geom/CoreInfo.h"
#include "pnd/labels/Data.h"
#include "tests/pnd/labels/LabelFileFixture.h"

using namespace pnd;

namespace {

// The extents are distances along the row axis from p0, and polys is the number of label polygons
// joined into the run.
struct IndependentRun {
  double along0, along1, depth0, depth1;
  size_t polys;
};

// p0 and p1 are the ends of the row axis, and the runs are in the order CoreRow must hold them,
// since the test pairs them by index.
struct IndependentRow {
  nme::Point p0, p1;
  std::vector<IndependentRun> runs;
};

// file is the text of the label file itself, which the test writes to disk before loading it.
struct IndependentTray {
  const char* what;
  const char* file;
  double trayPix, mPerPix;
  std::vector<IndependentRow> rows;
};

#include "IndependentTrays.inc"

// Relative where the values are large (far coordinates, their depths).
void expectClose(double actual, double expected, const char* what) {
  // An expected 5000 allows an error of 5e-6, while anything of magnitude 1 or less allows 1e-9,
  // so expected zeros still have a tolerance.
  EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << what;
}

class CoreInfoLabelFiles : public labels_test::LabelFolder {};

}  // namespace

TEST_F(CoreInfoLabelFiles, MatchesASeparateInterpretation) {
  for (const auto& tray : independentTrays) {
    SCOPED_TRACE(tray.what);
    // Going through a written file puts the label parser under test together with the
    // interpretation.
    const DataRef data = Data::fromJson(write("tray.json", tray.file));
    ASSERT_TRUE(data->polys);
    const CoreInfo info(data);
    expectClose(info.trayPix, tray.trayPix, "trayPix");
    expectClose(info.mPerPix, tray.mPerPix, "mPerPix");
    // A fatal check, because the loop below indexes both lists with the same r; the run count is
    // guarded the same way.
    ASSERT_EQ(info.rows.size(), tray.rows.size());
    size_t runCount = 0;
    for (size_t r = 0; r < tray.rows.size(); ++r) {
      SCOPED_TRACE("row " + std::to_string(r));
      const CoreRow& row = *info.rows[r];
      const IndependentRow& e = tray.rows[r];
      expectClose(row.p0.x, e.p0.x, "p0.x");
      expectClose(row.p0.y, e.p0.y, "p0.y");
      expectClose(row.p1.x, e.p1.x, "p1.x");
      expectClose(row.p1.y, e.p1.y, "p1.y");
      ASSERT_EQ(row.coreRuns.size(), e.runs.size());
      for (size_t i = 0; i < e.runs.size(); ++i) {
        const CoreRun& run = row.coreRuns[i];
        SCOPED_TRACE(run.toString());
        expectClose(run.along0, e.runs[i].along0, "along0");
        expectClose(run.along1, e.runs[i].along1, "along1");
        expectClose(run.depth0, e.runs[i].depth0, "depth0");
        expectClose(run.depth1, e.runs[i].depth1, "depth1");
        ASSERT_TRUE(run.polys);
        EXPECT_EQ(run.polys->size(), e.runs[i].polys);
      }
      runCount += e.runs.size();
    }
    // The flat list must hold as many runs as the rows do together.
    EXPECT_EQ(info.getRuns().size(), runCount);
  }
}
