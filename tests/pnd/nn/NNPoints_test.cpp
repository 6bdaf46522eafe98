// Point detection through the built library on small networks: peaks
// placed by bright pixels, the threshold, the mapping and thinning, the
// filter cache and the fitting arithmetic of process().
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <string>
#include <vector>

#include "NNTestSupport.h"
#include "pnd/Counter.h"
#include "pnd/NNPoints.h"
#include "pnd/NNUtils.h"
#include "tessel/host/DataType.h"

using nntest::blackWith;
using pnd::NNPoints;
using tensortest::errorOf;
using tensortest::f32;

namespace {

const std::string data = NN_TEST_DATA;

std::vector<std::pair<double, double>> coords(const std::vector<nme::PointRef>& points) {
  std::vector<std::pair<double, double>> out;
  for (const auto& p : points) out.emplace_back(p->x, p->y);
  return out;
}

}  // namespace

using NNPointsTest = nntest::NNTest;

TEST_F(NNPointsTest, FilterIsKeptForOneSizeOnly) {
  tessel::Filter* first = &NNPoints::getFilter(1024, 512);
  const auto keepFirst = NNPoints::filter;
  EXPECT_EQ(&NNPoints::getFilter(1024, 512), first);
  tessel::Filter* portrait = &NNPoints::getFilter(512, 1024);
  EXPECT_NE(portrait, first);
  EXPECT_EQ(portrait->srcW, 512);
  EXPECT_EQ(portrait->srcH, 1024);
  const auto keepPortrait = NNPoints::filter;
  tessel::Filter* again = &NNPoints::getFilter(1024, 512);
  EXPECT_NE(again, first) << "the old size makes a new filter";
  EXPECT_NE(again, portrait);
  EXPECT_EQ(again->coeffs.size(), 11u) << "radius int(2.5 * 2.2) = 5";
}

TEST_F(NNPointsTest, ThresholdIsInclusiveInDouble) {
  struct Case {
    const char* what;
    float peak;
    size_t expected;
  } cases[] = {{"0.75 qualifies", 0.75f, 1}, {"float(0.7) lies below 0.7", 0.7f, 0}, {"0.7000001", 0.7000001f, 1}};
  for (const Case& c : cases) {
    std::vector<float> v(25, 0.1f);
    v[2 * 5 + 2] = c.peak;
    const tessel::Tensor map = f32(v, {5, 5, 1});
    EXPECT_EQ(NNPoints::findPoints(map).size(), c.expected) << c.what;
    map.release();
  }
  std::vector<float> edge(25, 0.1f);
  edge[2 * 5 + 0] = 0.9f;
  edge[0 * 5 + 2] = 0.9f;
  const tessel::Tensor map = f32(edge, {5, 5, 1});
  EXPECT_TRUE(NNPoints::findPoints(map).empty()) << "the outermost rows and columns never hold a point";
  map.release();
}

// A map as the network could leave it, smoothed and searched the way point
// detection does, against a separate computation of the two passes and the
// neighbour rule.  A value that is not a number spreads over the eleven
// places of the window along both axes, and a maximum beside it is no
// maximum (its comparison fails), so a peak loses to one 6 places away but
// not to one 10 away.  Maps without an interior give no point and do not
// fail; a map narrower than the window renormalises every place.
TEST_F(NNPointsTest, SmoothedMapsWithNonFiniteValuesAndWithoutAnInterior) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Cell {
    int x, y;
    float v;
  };
  struct Case {
    const char* what;
    int w, h;
    std::vector<Cell> cells;
    std::vector<std::pair<double, double>> expected;
  } cases[] = {
      {"not a number 10 to the right: the peak stays", 30, 20, {{10, 10, 30}, {20, 10, nan}}, {{10, 10}}},
      {"not a number 6 to the right: no peak", 30, 20, {{10, 10, 30}, {16, 10, nan}}, {}},
      {"not a number 6 below: no peak", 30, 20, {{10, 10, 30}, {10, 16, nan}}, {}},
      {"not a number on the peak", 30, 20, {{10, 10, nan}}, {}},
      {"a plateau along a row: its left end", 30, 20, {{10, 10, 30}, {11, 10, 30}}, {{10, 10}}},
      {"a plateau down a column: its top", 30, 20, {{10, 10, 30}, {10, 11, 30}}, {{10, 10}}},
      {"a peak in column 0: none", 30, 20, {{0, 10, 30}}, {}},
      {"narrower than the window", 10, 10, {{5, 5, 30}}, {{5, 5}}},
      {"3 x 3: its centre", 3, 3, {{1, 1, 30}}, {{1, 1}}},
      {"3 x 2: none", 3, 2, {{1, 1, 30}}, {}},
      {"1 x 1: none", 1, 1, {{0, 0, 30}}, {}},
      {"1 x 7: none", 1, 7, {{0, 3, 30}}, {}},
  };
  for (const Case& c : cases) {
    std::vector<float> v(size_t(c.w) * c.h, 0.0f);
    for (const Cell& cell : c.cells) v[size_t(cell.y) * c.w + cell.x] = cell.v;
    const tessel::Tensor map = f32(v, {c.h, c.w, 1});
    NNPoints::getFilter(c.w, c.h).run(map);
    EXPECT_EQ(coords(NNPoints::findPoints(map)), c.expected) << c.what;
    map.release();
  }
}

TEST_F(NNPointsTest, ProcessImageMapsAndThins) {
  const auto model = nntest::loadModel(data, "peaks.tsx");
  const nme::Matrix scale2(2, 0, 0, 2, 0, 0);
  const nme::Matrix shifted(2, 0, 0, 2, 100, 50);
  // The portrait pass's kind: the working x runs along the image's y.  The
  // distance is in working pixels whatever the two scales.
  const nme::Matrix onItsSide(0, 2, 3, 0, 0, 0);
  struct Case {
    const char* what;
    int gap;
    const nme::Matrix* matrix;
    double minDistance;
    std::vector<std::pair<double, double>> expected;
  } cases[] = {
      {"5 apart, no matrix: the first stays", 5, nullptr, 6, {{20, 20}}},
      {"6 apart, no matrix: both", 6, nullptr, 6, {{20, 20}, {26, 20}}},
      {"5 apart at scale 2: 10 image pixels, thinned at 12", 5, &scale2, 6, {{40, 40}}},
      {"6 apart at scale 2: 12 image pixels, both", 6, &scale2, 6, {{40, 40}, {52, 40}}},
      {"the translation is added", 6, &shifted, 6, {{140, 90}, {152, 90}}},
      {"no thinning at distance 0", 5, nullptr, 0, {{20, 20}, {25, 20}}},
      {"on its side, 5 apart: the first stays", 5, &onItsSide, 6, {{60, 40}}},
      {"on its side, 6 apart: both", 6, &onItsSide, 6, {{60, 40}, {60, 52}}},
  };
  for (const Case& c : cases) {
    const auto bitmap = blackWith(48, 40, {{20, 20}, {20 + c.gap, 20}, {0, 30}});
    EXPECT_EQ(coords(NNPoints::processImage(*model, *bitmap, c.matrix, c.minDistance)), c.expected) << c.what;
  }
}

// Two maxima exactly 6 working pixels apart both stay, also through the
// matrices the loaders make (fractional scales, translations, a reduced
// decode's rows a hair shorter than its columns, the portrait pass's
// exchanged axes): in image pixels their mapped distance rounds to either
// side of 6 times the scale, which thinned about half such pairs.
TEST_F(NNPointsTest, ExactlyTheDistanceApartBothStayWhateverTheMatrix) {
  const auto model = nntest::loadModel(data, "peaks.tsx");
  auto through = [](const nme::Matrix& m, double x, double y) {
    return std::pair<double, double>(m.a * x + m.c * y + m.tx, m.b * x + m.d * y + m.ty);
  };
  struct Case {
    const char* what;
    nme::Matrix matrix;
    nme::Point first, second;  // working pixels, in row order
    bool bothStay;
  } cases[] = {
      {"along a row at scale 1.7", {1.7, 0, 0, 1.7, 0, 0}, {20, 20}, {26, 20}, true},
      {"down a column at scale 2.3, shifted", {2.3, 0, 0, 2.3, 77.7, 77.7}, {20, 14}, {20, 20}, true},
      {"on its side at scale 2.65, shifted", {0, 2.65, 2.65, 0, 250.7, 250.7}, {20, 20}, {26, 20}, true},
      {"down a column, rows a hair shorter", {2, 0, 0, 1.999, 0, 0}, {20, 14}, {20, 20}, true},
      {"5 apart along a row at scale 1.7", {1.7, 0, 0, 1.7, 0, 0}, {20, 20}, {25, 20}, false},
      {"5 apart down a column, rows a hair shorter", {2, 0, 0, 1.999, 0, 0}, {20, 15}, {20, 20}, false},
  };
  for (const Case& c : cases) {
    const auto bitmap = blackWith(48, 40, {{int(c.first.x), int(c.first.y)}, {int(c.second.x), int(c.second.y)}});
    std::vector<std::pair<double, double>> expected{through(c.matrix, c.first.x, c.first.y)};
    if (c.bothStay) expected.push_back(through(c.matrix, c.second.x, c.second.y));
    EXPECT_EQ(coords(NNPoints::processImage(*model, *bitmap, &c.matrix)), expected) << c.what;
  }
}

// The smoothing, the maxima and the thinning against a hand computation on
// a 24 x 16 map (peaks.tsx: a red byte v gives the map value v / 10).  The
// Gaussian's eleven weights exp(-i^2 / 2.2^2) sum to 3.898138, so one pixel
// of v peaks at v / 10 / 3.898138^2: 107 reaches 0.704, 106 only 0.698.  At
// the border the factors renormalise over the weights inside the map, which
// lifts column 0 above a cell in column 1: that cell gives no point, one in
// column 2 does.  Equal neighbours go to the one first in row order;
// nearby peaks merge where the smoothed map has one top.
TEST_F(NNPointsTest, SmoothingMaximaAndThinningOnATinyMap) {
  const auto model = nntest::loadModel(data, "peaks.tsx");
  struct Cell {
    int x, y, red;
  };
  struct Case {
    const char* what;
    std::vector<Cell> cells;
    double minDistance;
    std::vector<std::pair<double, double>> expected;
  } cases[] = {
      {"107 reaches the threshold", {{12, 8, 107}}, 0, {{12, 8}}},
      {"106 does not", {{12, 8, 106}}, 0, {}},
      {"a pair along a row: the left one", {{11, 8, 255}, {12, 8, 255}}, 0, {{11, 8}}},
      {"a pair down a column: the upper one", {{12, 7, 255}, {12, 8, 255}}, 0, {{12, 7}}},
      {"a diagonal pair: the upper one", {{11, 7, 255}, {12, 8, 255}}, 0, {{11, 7}}},
      {"the other diagonal: the upper one", {{12, 7, 255}, {11, 8, 255}}, 0, {{12, 7}}},
      {"column 1: below the border's renormalised column 0", {{1, 8, 255}}, 0, {}},
      {"column 2 is found", {{2, 8, 255}}, 0, {{2, 8}}},
      {"column 22, next to the last: none", {{22, 8, 255}}, 0, {}},
      {"column 21 is found", {{21, 8, 255}}, 0, {{21, 8}}},
      {"row 1: none", {{12, 1, 255}}, 0, {}},
      {"near the corner", {{2, 2, 255}}, 0, {{2, 2}}},
      {"3 apart, 255 and 200: one top between them", {{10, 8, 255}, {13, 8, 200}}, 0, {{11, 8}}},
      {"4 apart: two tops", {{9, 8, 255}, {13, 8, 255}}, 0, {{9, 8}, {13, 8}}},
      {"4 apart, thinned at 6: the first", {{9, 8, 255}, {13, 8, 255}}, 6, {{9, 8}}},
      {"5 apart, 255 and 150, thinned at 6: the first", {{8, 8, 255}, {13, 8, 150}}, 6, {{8, 8}}},
      {"5 apart, 255 and 150, thinned at 5: both", {{8, 8, 255}, {13, 8, 150}}, 5, {{8, 8}, {13, 8}}},
  };
  for (const Case& c : cases) {
    auto bitmap = nme::BitmapData::create(24, 16, false, 0xFF000000u);
    for (const Cell& cell : c.cells) bitmap->setPixel32(cell.x, cell.y, 0xFF000000u | uint32_t(cell.red) << 16);
    EXPECT_EQ(coords(NNPoints::processImage(*model, *bitmap, nullptr, c.minDistance)), c.expected) << c.what;
  }
}

TEST_F(NNPointsTest, SmallerImagesArePaddedForFixedSizeNetworks) {
  const auto model = nntest::loadModel(data, "peaks512x256.tsx");
  const auto small = blackWith(100, 50, {{30, 20}, {98, 48}});
  EXPECT_EQ(coords(NNPoints::processImage(*model, *small)), (std::vector<std::pair<double, double>>{{30, 20}, {98, 48}}))
      << "the bitmap's own last row and column are inside the padded map";
  const auto large = blackWith(600, 50, {});
  EXPECT_EQ(errorOf([&] { NNPoints::processImage(*model, *large); }),
            "NNPoints.processImage - image 600x50 larger than the network's input 512x256");
}

TEST_F(NNPointsTest, ProcessFitsHalvesAndOffsets) {
  // A 2000 x 1000 rectangle into a 512 x 256 input: scale 3.90625, halved
  // once (sub 0.5), offset 1.75; the rectangle's centre is the input's, so
  // tx = ty = 0 and a maximum (u, v) gives (3.90625 u + 1.75, 3.90625 v + 1.75).
  const auto model = nntest::loadModel(data, "peaks512x256.tsx");
  auto bitmap = nme::BitmapData::create(2000, 1000, false, 0xFF000000);
  bitmap->fillRect(nme::Rectangle(1200, 400, 12, 12), 0xFFFF0000);
  const auto points = NNPoints::processBitmap(*model, *bitmap, nme::Rectangle(0, 0, 2000, 1000));
  ASSERT_FALSE(points.empty());
  for (const auto& p : points) {
    const double u = (p->x - 1.75) / 3.90625, v = (p->y - 1.75) / 3.90625;
    EXPECT_EQ(u, std::round(u)) << p->toString();
    EXPECT_EQ(v, std::round(v)) << p->toString();
    EXPECT_NEAR(p->x, 1206, 6);
    EXPECT_NEAR(p->y, 406, 6);
  }

  const auto open = nntest::loadModel(data, "peaks.tsx");
  const tessel::Tensor image = tessel::Tensor::zeros(tessel::DataType::UInt8, tessel::intList({10, 10, 3}));
  EXPECT_EQ(errorOf([&] { NNPoints::process(*open, image, nme::Rectangle(0, 0, 10, 10), true); }),
            "NNPoints.process - the network has no fixed input size");
  EXPECT_TRUE(image.isReleased()) << "given up by the caller, released on failure too";
}

// The offset starts at 0.5 and becomes 2 o + 0.75 with each halving, while
// the points keep the unhalved scale: a rectangle of exactly W s by H s
// from the origin has tx = ty = 0, so every point is s u + o for a whole u.
TEST_F(NNPointsTest, ProcessOffsetGrowsWithEachHalving) {
  const auto model = nntest::loadModel(data, "peaks512x256.tsx");
  struct Case {
    const char* what;
    int width, height;  // the rectangle (and the image) from (0, 0)
    double scale, offset;
    int blobX, blobY;
  } cases[] = {
      {"no halving", 600, 300, 1.171875, 0.5, 300, 100},
      {"two halvings", 4000, 2000, 7.8125, 4.25, 2400, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bitmap = nme::BitmapData::create(c.width, c.height, false, 0xFF000000);
    const int side = int(std::ceil(3 * c.scale));
    bitmap->fillRect(nme::Rectangle(c.blobX, c.blobY, side, side), 0xFFFF0000);
    const auto points = NNPoints::processBitmap(*model, *bitmap, nme::Rectangle(0, 0, c.width, c.height));
    ASSERT_FALSE(points.empty());
    for (const auto& p : points) {
      const double u = (p->x - c.offset) / c.scale, v = (p->y - c.offset) / c.scale;
      EXPECT_NEAR(u, std::round(u), 1e-9) << p->toString();
      EXPECT_NEAR(v, std::round(v), 1e-9) << p->toString();
      EXPECT_NEAR(p->x, c.blobX + side / 2.0, 2 * c.scale);
      EXPECT_NEAR(p->y, c.blobY + side / 2.0, 2 * c.scale);
    }
  }
}

TEST_F(NNPointsTest, ModelMutexIsFreeAfterAFailedRun) {
  const auto model = nntest::loadModel(data, "window3.tsx");  // one input channel
  const auto bitmap = blackWith(16, 16, {});
  EXPECT_NE(errorOf([&] { NNPoints::processImage(*model, *bitmap); }), "");
  bool locked = false;
  std::thread other([&] {
    locked = pnd::NNUtils::mutex.try_lock();
    if (locked) pnd::NNUtils::mutex.unlock();
  });
  other.join();
  EXPECT_TRUE(locked);
}

// Batch workers and the main thread run point detection on one model at the
// same time.  Every thread gets bitmaps of its own (one size, so each run
// overwrites the same output of the model) and must find exactly what a
// serial run finds: the maxima search reads a copy taken under the model
// mutex, never the model's output after another thread's run.
TEST_F(NNPointsTest, ThreadsOnOneModelFindTheSerialPoints) {
  const auto model = nntest::loadModel(data, "peaks.tsx");
  constexpr int variants = 5, rounds = 200;
  // Bitmap v of thread t: two peaks placed by t and v, far enough apart.
  auto bitmapOf = [](int t, int v) {
    return blackWith(48, 40, {{8 + 3 * t + v, 8 + 2 * v}, {30 + v, 12 + 4 * t + v}});
  };
  for (int threads = 2; threads <= 4; ++threads) {
    std::vector<std::vector<nme::BitmapDataRef>> bitmaps(threads);
    std::vector<std::vector<std::vector<std::pair<double, double>>>> serial(threads);
    for (int t = 0; t < threads; ++t)
      for (int v = 0; v < variants; ++v) {
        bitmaps[t].push_back(bitmapOf(t, v));
        serial[t].push_back(coords(NNPoints::processImage(*model, *bitmaps[t][v])));
        ASSERT_EQ(serial[t][v].size(), 2u) << "thread " << t << " bitmap " << v;
      }
    std::vector<int> mismatches(threads, 0);
    std::vector<std::string> failures(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        try {
          for (int r = 0; r < rounds; ++r) {
            const int v = r % variants;
            if (coords(NNPoints::processImage(*model, *bitmaps[t][v])) != serial[t][v]) ++mismatches[t];
          }
        } catch (const std::exception& e) {
          failures[t] = e.what();
        }
      });
    for (auto& w : workers) w.join();
    for (int t = 0; t < threads; ++t) {
      EXPECT_EQ(mismatches[t], 0) << threads << " threads, thread " << t;
      EXPECT_EQ(failures[t], "") << threads << " threads, thread " << t;
    }
  }
}
