// OutputArray and the heat-map helpers of Counter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pnd/Counter.h"
#include "pnd/OutputArray.h"

using pnd::Counter;
using pnd::OutputArray;

namespace {

// Reduces points to plain number pairs, so an expected list can be written as literals and is
// compared by coordinates and by order.
std::vector<std::pair<double, double>> coords(const std::vector<nme::PointRef>& points) {
  std::vector<std::pair<double, double>> out;
  for (const auto& p : points) out.emplace_back(p->x, p->y);
  return out;
}

// A w x h one-channel map, 0 but for the listed values.
struct Value {
  int x, y;
  float v;
};
// Cells are addressed row by row, as y * w + x. The index is not checked, so each listed cell must
// lie inside the map, and a cell listed twice keeps its last value.
OutputArray mapWith(int w, int h, const std::vector<Value>& values) {
  OutputArray map(w, h);
  for (const Value& v : values) map.data[size_t(v.y) * w + v.x] = v.v;
  return map;
}

}  // namespace

TEST(OutputArray, ZerosSizesAndText) {
  OutputArray a(4, 3);
  EXPECT_EQ(a.data, std::vector<float>(12, 0.0f));
  EXPECT_EQ(a.channels, 1);
  EXPECT_EQ(a.toString(), "OutputArray(4,3,1)");
  // Channels multiply the storage: 2 * 2 * 3 = 12 floats.
  EXPECT_EQ(OutputArray(2, 2, 3).data.size(), 12u);
  // A zero side is a valid, empty map; only negative sides are refused, as the next test shows.
  EXPECT_TRUE(OutputArray(0, 5).data.empty());
}

TEST(OutputArray, KeepsGivenValuesAndRefusesShortOrNegative) {
  std::vector<float> values{1, 2, 3, 4, 5, 6, 7};
  // Taken before the move, since the vector gives its buffer away and could not be asked for it
  // afterwards.
  const float* storage = values.data();
  // Seven values for 3 * 2 = 6 cells: a surplus is accepted, while eight values for nine cells are
  // refused below.
  OutputArray a(3, 2, 1, std::move(values));
  EXPECT_EQ(a.data.data(), storage) << "moved, not copied";
  EXPECT_THROW(OutputArray(3, 3, 1, std::vector<float>(8)), std::invalid_argument);
  EXPECT_THROW(OutputArray(-1, 3), std::invalid_argument);
  // The product is 2^40, which would wrap to 0 in 32 bits and pass for an empty map.
  EXPECT_THROW(OutputArray(1 << 20, 1 << 20), std::invalid_argument);
}

// A range is {start, length}. The start lies one before the first high index but not below 0, and
// the length is the run's count, plus one when the run begins at index 0. So a run at 2..4 gives
// {1, 3}, and five equal values give {0, 6}.
TEST(CounterFindRange, Profiles) {
  // A NaN breaks the strict ordering std::sort relies on. In its case below it also separates two
  // runs: counted as high, it would join indices 1 to 4 into one run of four, instead of leaving
  // the earlier run of two.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<double> profile;
    std::array<int, 2> expected;
  } cases[] = {
      {"all equal and positive: from 0, one longer", {2, 2, 2, 2, 2}, {0, 6}},
      {"all zero", {0, 0, 0, 0}, {0, 1}},
      {"a run after low values starts one early", {0, 0, 5, 5, 5, 0}, {1, 3}},
      {"empty", {}, {0, 1}},
      {"of two equal runs the earlier", {0, 5, 5, 0, 5, 5, 0, 0, 0, 0}, {0, 2}},
      {"the longer later run", {0, 5, 0, 0, 5, 5, 5, 0, 0, 0}, {3, 3}},
      {"a NaN neither crashes the sort nor counts as high", {0, 5, 5, nan, 5, 0, 0, 0, 0, 0}, {0, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(Counter::findRange(c.profile), c.expected) << c.what;
}

TEST(CounterFindRect, BlockOfActiveValues) {
  // The block spans x 3..6 and y 2..4. Each range starts one early and keeps its count, so the
  // result is x 2, width 4 and y 1, height 3.
  OutputArray map(10, 8);
  for (int y = 2; y <= 4; ++y)
    for (int x = 3; x <= 6; ++x) map.data[size_t(y) * 10 + x] = 1;
  const nme::Rectangle r = Counter::findRect(map);
  EXPECT_EQ(r.x, 2);
  EXPECT_EQ(r.y, 1);
  EXPECT_EQ(r.width, 4);
  EXPECT_EQ(r.height, 3);
}

// The rectangle is the two ranges as findRange reports them: a run from
// index 0 is one long, so a map high along a whole axis reaches one pixel
// past its far edge, and a run up to the far edge from inside stops one
// short of it.  An all-zero map answers the first pixel.
TEST(CounterFindRect, RangesAsReported) {
  struct Case {
    const char* what;
    int x0, x1, y0, y1;  // the high block, inclusive (x0 > x1: none)
    nme::Rectangle expected;
  } cases[] = {
      {"high everywhere: one past both far edges", 0, 9, 0, 7, nme::Rectangle(0, 0, 11, 9)},
      {"up to the right edge, all rows", 6, 9, 0, 7, nme::Rectangle(5, 0, 4, 9)},
      {"from the first column, inside the map", 0, 3, 2, 4, nme::Rectangle(0, 1, 5, 3)},
      {"nothing high", 1, 0, 1, 0, nme::Rectangle(0, 0, 1, 1)},
  };
  for (const Case& c : cases) {
    OutputArray map(10, 8);
    for (int y = c.y0; y <= c.y1; ++y)
      for (int x = c.x0; x <= c.x1; ++x) map.data[size_t(y) * 10 + x] = 1;
    const nme::Rectangle r = Counter::findRect(map);
    // Compared as one list, so a failure prints all four numbers of both rectangles together.
    EXPECT_EQ(std::vector<double>({r.x, r.y, r.width, r.height}),
              std::vector<double>({c.expected.x, c.expected.y, c.expected.width, c.expected.height}))
        << c.what;
  }
}

// The arguments after the values are the result's length, the number of values averaged for each
// entry, the step between entries and the step between averaged values. Column means use 3, 2, 1,
// 3: the first entry is (1 + 4) / 2 = 2.5. Row means swap the roles: (1 + 2 + 3) / 3 = 2.
TEST(CounterGetRow, MeansAndBounds) {
  const std::vector<float> v{1, 2, 3, 4, 5, 6};  // 3 columns, 2 rows
  EXPECT_EQ(Counter::getRow(v, 3, 2, 1, 3), (std::vector<double>{2.5, 3.5, 4.5})) << "column means";
  EXPECT_EQ(Counter::getRow(v, 2, 3, 3, 1), (std::vector<double>{2, 5})) << "row means";
  // Three values per column would reach index 2 + 2 * 3 = 8, past the six given.
  EXPECT_THROW(Counter::getRow(v, 3, 3, 1, 3), std::out_of_range);
  EXPECT_THROW(Counter::findRect(OutputArray(3, 2, 0)), std::invalid_argument) << "no values for a 3x2 map";
}

// The limits are tested from both sides: a value must exceed 0.5, and peaks must be at least 6
// apart. Of a closer pair the first in row order stays even when it is lower, as 0.8 at x 30 does
// against 0.9 at x 35. In a map 60 high the border takes rows 50 to 59, so y 50 is already
// skipped.
TEST(CounterGetIslands, PeaksBordersAndFlatTops) {
  struct Case {
    const char* what;
    int w, h;
    std::vector<Value> values;
    std::vector<std::pair<double, double>> expected;
  } cases[] = {
      {"a map of width 20 has no cell inside the border", 20, 40, {{10, 20, 1}}, {}},
      {"nor one of height 20", 40, 20, {{20, 10, 1}}, {}},
      {"two equal neighbours form one island", 60, 60, {{30, 40, 0.9f}, {31, 40, 0.9f}}, {{30.5, 40}}},
      {"0.5 is never a peak", 60, 60, {{30, 30, 0.5f}}, {}},
      {"0.5001 is", 60, 60, {{30, 30, 0.5001f}}, {{30, 30}}},
      {"peaks 5 apart: the first in row order stays", 60, 60, {{35, 30, 0.9f}, {30, 30, 0.8f}}, {{30, 30}}},
      {"peaks 6 apart both stay", 60, 60, {{30, 30, 0.9f}, {36, 30, 0.9f}}, {{30, 30}, {36, 30}}},
      {"the border of 10 is skipped", 60, 60, {{9, 30, 0.9f}, {30, 50, 0.9f}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(coords(Counter::getIslands(mapWith(c.w, c.h, c.values))), c.expected) << c.what;
}

TEST(CounterFillIslands, FlatIndexNeighboursAndClearedMarks) {
  // 5 x 4: a mark in the last column of row 1 touches the first column of
  // row 2 through the flat index.
  std::vector<int32_t> marks(20, 0);
  // The three marks have the flat indices 8, 9 and 10, one unbroken run. The island's point is the
  // mean of the cells' own columns and rows, here (7/3, 4/3).
  marks[1 * 5 + 3] = 1;
  marks[1 * 5 + 4] = 1;
  marks[2 * 5 + 0] = 1;
  marks[2 * 5 + 2] = -3;  // never a seed, never joined
  const auto points = Counter::fillIslands(5, 4, marks);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_DOUBLE_EQ(points[0]->x, (3 + 4 + 0) / 3.0);
  EXPECT_DOUBLE_EQ(points[0]->y, (1 + 1 + 2) / 3.0);
  EXPECT_EQ(marks[2 * 5 + 2], -3);
  // Joined marks are set back to 0 in the caller's vector. With the untouched -3 cleared by hand,
  // the whole vector must be zero.
  marks[2 * 5 + 2] = 0;
  EXPECT_EQ(marks, std::vector<int32_t>(20, 0));

  std::vector<int32_t> shortMarks{0, 0, 0, 0, 0, 0, 1};  // shorter than 5 x 4: the rest is unmarked
  EXPECT_EQ(Counter::fillIslands(5, 4, shortMarks).size(), 1u);
}

TEST(CounterRemoveClose, LastPointTakesTheRemovedPlace) {
  std::vector<nme::PointRef> points{nme::Point::make(0, 0), nme::Point::make(1, 0), nme::Point::make(100, 0),
                                    nme::Point::make(200, 0)};
  // Kept aside because removal reorders the vector. The point at x 1 goes, and the last one, d,
  // moves into its place ahead of c.
  const auto a = points[0], c = points[2], d = points[3];
  Counter::removeClose(points, 6);
  EXPECT_EQ(points, (std::vector<nme::PointRef>{a, d, c}));

  // A 3-4-5 triangle makes the distance exactly 5, without rounding.
  std::vector<nme::PointRef> apart{nme::Point::make(0, 0), nme::Point::make(3, 4)};
  Counter::removeClose(apart, 5);
  EXPECT_EQ(apart.size(), 2u) << "exactly the distance apart: both stay";
}

// The grid form against the pairwise form: the same points in the same order,
// over random sets as detection produces them (spread cells, dense clusters,
// points on cell borders, duplicates) and odd inputs.
TEST(CounterRemoveClose, GridFormMatchesThePairwiseForm) {
  struct Case {
    const char* what;
    int count;
    double distance;
    double spread;      // coordinates in [offset, offset + spread)
    double offset;
    bool onGrid;        // coordinates rounded to whole multiples of the distance / 2
    bool clustered;     // points gathered round a few centres
  };
  const Case cases[] = {
      {"cells of a frame, 5000", 5000, 6, 1024, 0, false, false},
      {"dense, most removed", 5000, 6, 120, 0, false, false},
      {"clusters", 3000, 6, 1024, 0, false, true},
      {"coordinates on cell borders and duplicates", 4000, 6, 300, 0, true, false},
      {"negative coordinates", 2000, 6, 400, -200, false, false},
      {"far from the origin", 2000, 6, 500, 1e6, false, false},
      {"a negative distance acts as its size", 2000, -6, 400, 0, false, false},
      {"fractional distance", 3000, 0.75, 60, 0, false, false},
      {"tiny sets", 3, 6, 10, 0, false, false},
  };
  // One generator runs through all cases and rounds, so adding a case or changing a count alters
  // the points of those after it. The fixed seed makes a failure repeatable with the same standard
  // library.
  std::mt19937 rng(67);
  for (const Case& c : cases) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      std::uniform_real_distribution<double> u(0, c.spread);
      // The deviation must be positive, hence the absolute value for the case with distance -6.
      std::normal_distribution<double> jitter(0, std::fabs(c.distance));
      std::vector<nme::PointRef> points;
      for (int i = 0; i < c.count; ++i) {
        double x = u(rng), y = u(rng);
        if (c.clustered) {
          // The uniform draw only picks one of 8 centres per axis, 120 apart: 345.6 gives 345 % 8
          // = 1, so the centre is 120.
          x = double(int(x) % 8) * 120 + jitter(rng);
          y = double(int(y) % 8) * 120 + jitter(rng);
        }
        if (c.onGrid) {
          // For distance 6 the step is 3, so coordinates fall on multiples of 6 or halfway
          // between, and many pairs are exactly 6 apart.
          double step = std::fabs(c.distance) / 2;
          x = std::round(x / step) * step;
          y = std::round(y / step) * step;
        }
        points.push_back(nme::Point::make(c.offset + x, c.offset + y));
      }
      // Both forms need the same starting order, because it decides which point of a close pair
      // stays.
      std::vector<nme::PointRef> grid = points, plain = points;
      Counter::removeClose(grid, c.distance);
      Counter::removeClosePlain(plain, c.distance);
      ASSERT_EQ(grid, plain);
    }
  }
}

TEST(CounterRemoveClose, OddDistancesAndCoordinatesAgreeWithThePairwiseForm) {
  // Comparisons with NaN are false, and the difference of two equal infinities is NaN, so the two
  // points at infinity have no usable distance.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  std::vector<nme::PointRef> points{nme::Point::make(0, 0),   nme::Point::make(nan, 0), nme::Point::make(1, 1),
                                    nme::Point::make(inf, 0), nme::Point::make(inf, 0), nme::Point::make(2, nan),
                                    nme::Point::make(1e300, 5), nme::Point::make(0.5, 0.5), nme::Point::make(40, 0)};
  // Squares leave the range of double at both ends: 1e-200 squared underflows to 0 and 1e200
  // squared overflows to infinity, while 1e-150 squared is still 1e-300.
  for (double distance : {6.0, 0.0, -0.0, nan, inf, 1e-200, 1e-150, 1e200}) {
    SCOPED_TRACE(distance);
    std::vector<nme::PointRef> grid = points, plain = points;
    Counter::removeClose(grid, distance);
    Counter::removeClosePlain(plain, distance);
    EXPECT_EQ(grid, plain);
  }
}
