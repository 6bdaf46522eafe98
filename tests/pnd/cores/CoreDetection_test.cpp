// Core detection through a hand-built network: quads of a map, their median
// angle, the refinement against the map and the whole run.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "CoresTestSupport.h"
#include "pnd/NNCores.h"
#include "pnd/NNUtils.h"
#include "platform/nme/Number.h"
#include "support/TraceCapture.h"

using corestest::Box;
using corestest::CoresTest;
using pnd::Core;
using pnd::NNCores;
using pnd::Polygon;
using pnd::QuadSet;
using tessel::Tensor;

class CoreDetection : public CoresTest {};

namespace {

// Three rows of core, 80 wide, 12 high, 8 apart, in a 96 x 64 map.
const std::vector<Box> detectionRows = {{8, 6, 87, 17}, {8, 26, 87, 37}, {8, 46, 87, 57}};

// The input the pick model turns into that map: channel 0 the map.
Tensor detectionInput(const std::vector<Box>& rows, double tilt = 0) {
  const double c = std::cos(tilt), s = std::sin(tilt);
  return corestest::drawn(96, 64, 3, [&](int x, int y, int ch) {
    if (ch != 0) return 0.5f;
    // The map turned by `tilt` about the centre (48, 32).
    const double dx = x - 48, dy = y - 32;
    const int sx = static_cast<int>(std::lround(48 + c * dx + s * dy));
    const int sy = static_cast<int>(std::lround(32 - s * dx + c * dy));
    return corestest::inBoxes(rows, sx, sy);
  });
}

}  // namespace

TEST_F(CoreDetection, QuadsAreTheBoxesOfRegionsGrownOverTheLowMask) {
  // A seed at 0.95 joined through 0.8 pixels; a lone 0.8 region has no seed.
  const Tensor map = corestest::drawn(20, 10, 1, [](int x, int y, int) {
    if (y == 2 && x == 3) return 0.95f;
    if (y >= 1 && y <= 3 && x >= 2 && x <= 9) return 0.8f;
    if (y >= 6 && y <= 8 && x >= 12 && x <= 15) return 0.8f;
    return 0.0f;
  });
  QuadSet set = NNCores::tensorToQuads(map, 0.9, 0.7);
  ASSERT_EQ(set.quads.size(), 1u);
  const Polygon& q = set.quads[0];
  EXPECT_EQ(q[0]->x, 2);
  EXPECT_EQ(q[0]->y, 1);
  EXPECT_EQ(q[2]->x, 9);
  EXPECT_EQ(q[2]->y, 3);
  EXPECT_EQ(q[1]->x, 9);
  EXPECT_EQ(q[3]->y, 3);
  EXPECT_EQ(set.angles.size(), 1u);
  // Without the low mask only the seed itself is a region.
  EXPECT_EQ(NNCores::tensorToQuads(map, 0.9, {}, 1).quads.size(), 1u);
  EXPECT_EQ(NNCores::tensorToQuads(map, 0.99, 0.7).quads.size(), 0u);
  map.release();
}

// Without a low mask the regions are those of the high mask alone: a row
// across the whole map, which cuts the background in two, and a core pixel
// in the first corner give their own boxes and no box of background.
TEST_F(CoreDetection, WithoutALowMaskOnlyHighPixelsMakeRegions) {
  const Tensor map = corestest::drawn(20, 10, 1, [](int x, int y, int) {
    if (y >= 4 && y <= 5) return 0.95f;
    return x == 0 && y == 0 ? 1.0f : 0.0f;
  });
  struct Case {
    const char* what;
    std::optional<double> minCount;
    std::vector<std::array<double, 4>> boxes;  // x0, y0, x1, y1
  };
  for (const Case& c : {Case{"no minimum", std::nullopt, {{0, 0, 0, 0}, {0, 4, 19, 5}}},
                        Case{"a minimum of 2", 2.0, {{0, 4, 19, 5}}}}) {
    const QuadSet set = NNCores::tensorToQuads(map, 0.9, std::nullopt, c.minCount);
    ASSERT_EQ(set.quads.size(), c.boxes.size()) << c.what;
    ASSERT_EQ(set.angles.size(), c.boxes.size()) << c.what;
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      EXPECT_EQ(set.quads[i][0]->x, c.boxes[i][0]) << c.what << " " << i;
      EXPECT_EQ(set.quads[i][0]->y, c.boxes[i][1]) << c.what << " " << i;
      EXPECT_EQ(set.quads[i][2]->x, c.boxes[i][2]) << c.what << " " << i;
      EXPECT_EQ(set.quads[i][2]->y, c.boxes[i][3]) << c.what << " " << i;
    }
  }
  map.release();
}

TEST_F(CoreDetection, MedianAngleIsTheUpperMiddleAndSortsInPlace) {
  QuadSet none;
  EXPECT_EQ(NNCores::calcAngle(none), 0.0);
  QuadSet four;
  four.angles = {0.4, -0.1, 0.3, 0.0};
  EXPECT_EQ(NNCores::calcAngle(four), 0.3);
  EXPECT_EQ(four.angles, (std::vector<double>{-0.1, 0.0, 0.3, 0.4}));
  QuadSet three;
  three.angles = {0.2, 0.1, 0.3};
  EXPECT_EQ(NNCores::calcAngle(three), 0.2);
}

TEST_F(CoreDetection, AMultiChannelMapIsRefused) {
  const Tensor map = corestest::drawn(4, 4, 2, [](int, int, int) { return 1.0f; });
  EXPECT_EQ(tensortest::errorOf([&] { NNCores::tensorToQuads(map, 0.9, 0.7); }),
            "Only 1 dimensional images are supported");
  map.release();
}

TEST_F(CoreDetection, RefinementRewritesTheMapIntoScores) {
  const Tensor map = corestest::drawn(4, 1, 1, [](int x, int, int) { return std::array{0.5f, 0.7f, 0.75f, 0.9f}[x]; });
  QuadSet none;
  std::vector<Polygon>& out = NNCores::refineQuads(map, none);
  EXPECT_EQ(&out, &none.quads);
  EXPECT_TRUE(out.empty());
  const std::vector<double> v = tensortest::values(map);
  EXPECT_NEAR(v[0], -0.5, 1e-6);
  EXPECT_NEAR(v[1], -0.5, 1e-6);
  EXPECT_NEAR(v[2], -0.1, 1e-6);
  EXPECT_NEAR(v[3], 0.5, 1e-6);
  map.release();
}

TEST_F(CoreDetection, RefinementFitsStackedRowsWithoutCrossingTheGaps) {
  seedRandom(7);
  const Tensor map = corestest::drawn(96, 64, 1, [](int x, int y, int) {
    return corestest::inBoxes(detectionRows, x, y);
  });
  // Start from boxes well inside each row: the search must grow them.
  QuadSet set;
  set.quads = {corestest::quad(30, 9, 60, 14), corestest::quad(30, 29, 60, 34), corestest::quad(30, 49, 60, 54)};
  const std::vector<Polygon>& refined = NNCores::refineQuads(map, set);
  ASSERT_EQ(refined.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Box& b = detectionRows[i];
    const Polygon& q = refined[i];
    EXPECT_NEAR(q[0]->x, b.x0, 2.5) << i;
    EXPECT_NEAR(q[1]->x, b.x1 + 1, 2.5) << i;
    EXPECT_NEAR(q[0]->y, b.y0, 2.5) << i;
    EXPECT_NEAR(q[3]->y, b.y1 + 1, 2.5) << i;
    for (const nme::PointRef& p : q) {
      EXPECT_GE(p->x, 0);
      EXPECT_LE(p->x, 96 - 0.51);
    }
    if (i > 0) {
      EXPECT_LE(refined[i - 1][3]->y, q[0]->y + 1e-9) << "rows " << i - 1 << " and " << i << " overlap";
    }
  }
  map.release();
}

TEST_F(CoreDetection, ASingleQuadOnAMapWithAnEdgeChannel) {
  // Channel 0 the core, channel 2 an edge map along its top and bottom.
  const Box core{10, 10, 49, 21};
  // The search is random and greedy: over several seeds the corners settle
  // within a pixel of the outline on average, single corners a few pixels
  // off where moving them alone no longer pays.
  double error = 0;
  int corners = 0;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    seedRandom(seed);
    const Tensor map = corestest::drawn(60, 32, 3, [&](int x, int y, int c) {
      if (c == 0) return corestest::inBoxes({core}, x, y);
      if (c == 2) return (y == core.y0 || y == core.y1 + 1) && x >= core.x0 && x <= core.x1 ? 1.0f : 0.0f;
      return 0.0f;
    });
    QuadSet set;
    set.quads = {corestest::quad(20, 14, 40, 18)};
    NNCores::refineQuads(map, set);
    map.release();
    const Polygon& q = set.quads[0];
    const double want[4][2] = {{10, 10}, {50, 10}, {50, 22}, {10, 22}};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(q[k]->x, want[k][0], 6) << "seed " << seed << " corner " << k;
      EXPECT_NEAR(q[k]->y, want[k][1], 6) << "seed " << seed << " corner " << k;
      error += std::fabs(q[k]->x - want[k][0]) + std::fabs(q[k]->y - want[k][1]);
      corners += 2;
    }
  }
  EXPECT_LT(error / corners, 1.5);
}

// With every random number 0.5 the search makes no move (offsets 0, no
// alignment, no boundary move), so the quads come back as the first pass of
// constraints left them: grown to their boxes, held within x 0 .. W - 0.51
// and y 0 .. H - 0.51, then kept off the neighbours' lines.
TEST_F(CoreDetection, RefinementHoldsQuadsInTheMapAndOffTheNeighboursLines) {
  struct Case {
    const char* what;
    std::vector<Polygon> quads;
    std::vector<std::vector<std::array<double, 2>>> want;
  };
  const std::vector<Case> cases = {
      {"a quad over the border is clamped into the map",
       {corestest::quad(-5, -3, 55, 10)},
       {{{0, 0}, {49.49, 0}, {49.49, 10}, {0, 10}}}},
      {"an upper quad ends at the next one's top line, which then starts there",
       {corestest::quad(0, 0, 40, 12), corestest::quad(0, 10, 40, 25)},
       {{{0, 0}, {40, 0}, {40, 10}, {0, 10}}, {{0, 10}, {40, 10}, {40, 25}, {0, 25}}}},
      {"a sloping line moves each corner to its own height",
       {corestest::quad(0, 0, 40, 12),
        {nme::Point::make(0, 14), nme::Point::make(40, 10), nme::Point::make(40, 25), nme::Point::make(0, 25)}},
       {{{0, 0}, {40, 0}, {40, 10}, {0, 12}},
        {{0, 14}, {40, 10}, {40, 25}, {0, 25}}}},
      {"a vertical top side of the next quad draws no line",
       {corestest::quad(0, 0, 40, 12),
        {nme::Point::make(20, 8), nme::Point::make(20, 14), nme::Point::make(40, 25), nme::Point::make(0, 25)}},
       {{{0, 0}, {40, 0}, {40, 12}, {0, 12}},
        {{20, 12}, {20, 14}, {40, 25}, {0, 25}}}},
  };
  nme::Random::setSource([] { return 0.5; });
  for (const Case& c : cases) {
    const Tensor map = corestest::drawn(50, 30, 1, [](int, int, int) { return 0.0f; });
    QuadSet set;
    for (const Polygon& q : c.quads) set.quads.push_back(NNCores::cloneRect(q));
    NNCores::refineQuads(map, set);
    map.release();
    ASSERT_EQ(set.quads.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < c.want.size(); ++i)
      for (size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(set.quads[i][k]->x, c.want[i][k][0], 1e-9) << c.what << ": quad " << i << " corner " << k;
        EXPECT_NEAR(set.quads[i][k]->y, c.want[i][k][1], 1e-9) << c.what << ": quad " << i << " corner " << k;
      }
  }
}

TEST_F(CoreDetection, RunFindsTheRowsTopFirstInInputCoordinates) {
  NNCores::distanceModel = corestest::pickModel({0}, 96, 64);
  seedRandom(11);
  const Tensor input = detectionInput(detectionRows);
  std::vector<Tensor> outputs;
  std::vector<double> angle;
  const std::optional<std::vector<Core>> cores = NNCores::run(input, &outputs, true, &angle);
  ASSERT_TRUE(cores);
  ASSERT_EQ(cores->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const double mid = (detectionRows[i].y0 + detectionRows[i].y1 + 1) / 2.0;
    EXPECT_NEAR((*cores)[i].p0.y, mid, 2.5) << i;
    EXPECT_NEAR((*cores)[i].p1.y, mid, 2.5) << i;
    EXPECT_NEAR((*cores)[i].p0.x, 8, 2.5) << i;
    EXPECT_NEAR((*cores)[i].p1.x, 88, 2.5) << i;
  }
  ASSERT_EQ(angle.size(), 1u);
  EXPECT_NEAR(angle[0], 0, 1e-6);
  // The caller's copy of the raw output, even though the output itself is
  // the map that the refinement turns into scores.
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].shape(), (std::vector<int32_t>{64, 96, 1}));
  EXPECT_EQ(outputs[0].get(10, 20, 0), 1.0);
  EXPECT_EQ(outputs[0].get(0, 0, 0), 0.0);
  outputs[0].release();
  input.release();
}

TEST_F(CoreDetection, ATiltedTrayIsStraightenedAndTheCoresFollowTheTilt) {
  NNCores::distanceModel = corestest::pickModel({0}, 96, 64);
  seedRandom(5);
  const double tilt = 4 * std::numbers::pi / 180;
  const Tensor input = detectionInput(detectionRows, tilt);
  std::vector<double> angle;
  const std::optional<std::vector<Core>> cores = NNCores::run(input, nullptr, true, &angle);
  ASSERT_TRUE(cores);
  ASSERT_EQ(cores->size(), 3u);
  EXPECT_NEAR(std::fabs(angle[0]), tilt, 0.02);
  for (const Core& c : *cores) {
    const double axis = std::atan2(c.p1.y - c.p0.y, c.p1.x - c.p0.x);
    EXPECT_NEAR(axis, angle[0], 0.03) << "the axis runs along the measured tilt";
    EXPECT_GT(c.p1.x - c.p0.x, 70);
  }
  // The middle row passes through the centre of the turn.
  const Core& mid = (*cores)[1];
  EXPECT_NEAR((mid.p0.y + mid.p1.y) / 2, 32, 2);
  input.release();
}

// The tilt is traced in degrees as every number of the traces is written
// (up to 15 significant digits), with the number of regions of the first
// pass.
TEST_F(CoreDetection, TheMeasuredTiltIsTracedInDegreesInFull) {
  NNCores::distanceModel = corestest::pickModel({0}, 96, 64);
  const Tensor input = detectionInput(detectionRows, 4 * std::numbers::pi / 180);
  std::vector<double> angle;
  std::vector<std::string> thetas;
  {
    const testsupport::TraceCapture capture;
    EXPECT_FALSE(NNCores::run(input, nullptr, false, &angle));
    for (const std::string& line : capture.messages())
      if (line.rfind("Theta ", 0) == 0) thetas.push_back(line);
  }
  input.release();
  ASSERT_EQ(angle.size(), 1u);
  const double degrees = angle[0] * 180 / std::numbers::pi;
  ASSERT_GT(std::fabs(degrees), 1);
  ASSERT_EQ(thetas.size(), 1u);
  EXPECT_EQ(thetas[0], "Theta " + nme::formatNumber(degrees) + " @ 3");
  EXPECT_NEAR(std::stod(thetas[0].substr(6)), degrees, std::fabs(degrees) * 1e-12) << thetas[0];
}

TEST_F(CoreDetection, RunStopsEarlyWithoutFindCoresAndGivesTheWholeOutput) {
  // Three output channels, the cores in channel 1.
  NNCores::distanceModel = corestest::pickModel({1, 0, 2}, 96, 64);
  NNCores::coreChannel = 1;
  const Tensor input = detectionInput(detectionRows);
  std::vector<Tensor> outputs;
  std::vector<double> angle = {9};
  EXPECT_FALSE(NNCores::run(input, &outputs, false, &angle));
  EXPECT_NEAR(angle[0], 0, 1e-6);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].shape(), (std::vector<int32_t>{64, 96, 3}));
  EXPECT_EQ(outputs[0].get(10, 20, 1), 1.0) << "the full output, not the core channel";
  EXPECT_FALSE(NNCores::run(input, nullptr, false, nullptr));
  outputs[0].release();
  input.release();
}

TEST_F(CoreDetection, AnEmptyMapGivesNoCores) {
  NNCores::distanceModel = corestest::pickModel({0}, 96, 64);
  const Tensor input = detectionInput({});
  const std::optional<std::vector<Core>> cores = NNCores::run(input);
  ASSERT_TRUE(cores);
  EXPECT_TRUE(cores->empty());
  input.release();
}

TEST_F(CoreDetection, ModelsWithoutSizeOrBytesAreRefused) {
  NNCores::distanceModel = corestest::pickModel({0}, std::nullopt, 64);
  EXPECT_EQ(tensortest::errorOf([] { NNCores::setupSource(); }), "No size specified in model");
  NNCores::distanceModel.reset();

  const auto saved = pnd::NNUtils::byteLoader;
  pnd::NNUtils::byteLoader = [](const std::string&) { return nme::ByteArrayRef(); };
  EXPECT_EQ(tensortest::errorOf([] { NNCores::setupModel(); }), "NNCores - no network distance.tsx");
  pnd::NNUtils::byteLoader = saved;
  EXPECT_FALSE(NNCores::distanceModel);

  auto kept = corestest::pickModel({0}, 96, 64);
  NNCores::distanceModel = kept;
  EXPECT_ANY_THROW(NNCores::load("/nonexistent/distance.tsx", 2));
  EXPECT_EQ(NNCores::distanceModel, kept);
  EXPECT_EQ(NNCores::coreChannel, -1);
}

TEST_F(CoreDetection, WorkersSharingTheNetworkEachGetTheirOwnRows) {
  NNCores::distanceModel = corestest::pickModel({0}, 96, 64);
  // Two trays, rows at different heights: a worker that read the other's
  // network output would find the other's rows.
  const std::vector<std::vector<Box>> trays = {detectionRows, {{8, 12, 87, 27}, {8, 40, 87, 55}}};
  std::vector<Tensor> inputs = {detectionInput(trays[0]), detectionInput(trays[1])};
  std::vector<std::vector<std::vector<Core>>> results(4);
  std::vector<std::thread> workers;
  for (size_t w = 0; w < results.size(); ++w)
    workers.emplace_back([&, w] {
      for (int k = 0; k < 20; ++k) results[w].push_back(NNCores::run(inputs[w % 2]).value_or(std::vector<Core>{}));
    });
  for (std::thread& t : workers) t.join();
  for (size_t w = 0; w < results.size(); ++w) {
    const std::vector<Box>& rows = trays[w % 2];
    for (const std::vector<Core>& cores : results[w]) {
      ASSERT_EQ(cores.size(), rows.size()) << "worker " << w;
      for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_NEAR(cores[i].p0.y, (rows[i].y0 + rows[i].y1 + 1) / 2.0, 2.5) << "worker " << w << " row " << i;
    }
  }
  for (const Tensor& t : inputs) t.release();
}

TEST_F(CoreDetection, TheDebugSwitchWritesTheMapsIntoTheCurrentFolder) {
  NNCores::distanceModel = corestest::pickModel({0}, 96, 64);
  seedRandom(2);
  const Tensor input = detectionInput(detectionRows, 4 * std::numbers::pi / 180);
  const corestest::DebugFolder folder;
  const std::optional<std::vector<Core>> cores = NNCores::run(input);
  ASSERT_TRUE(cores);
  EXPECT_EQ(cores->size(), 3u);
  for (const char* name : {"pred.png", "pred_src.png", "rotated.png"}) EXPECT_TRUE(folder.has(name)) << name;
  input.release();
}

// Seeded searches corner for corner against a separate version of the
// search written from its rules (same random source; each offset draws x
// before y, and only quads after the first draw for a boundary move).  The
// loose tests above show where the search ends; these show that every
// score, constraint, alignment and boundary move is the stated one.
TEST_F(CoreDetection, SeededSearchesEndOnTheCornersOfTheWrittenRules) {
  struct Case {
    const char* what;
    int w, h;
    std::vector<Box> cores;
    float margin;  // the value 2 pixels around the cores (0: none)
    uint64_t seed;
    std::vector<Polygon> start;
    std::vector<std::array<double, 8>> want;
  };
  const std::vector<Case> cases = {
      {"three rows grown from inside",
       96,
       64,
       detectionRows,
       0,
       7,
       {corestest::quad(30, 9, 60, 14), corestest::quad(30, 29, 60, 34), corestest::quad(30, 49, 60, 54)},
       {{9.8212319588087933, 7.4109532272571226, 88.266573714234525, 6.0569957936563457, 88.578192516857115,
         17.992936318556822, 7.819580901184513, 17.305955139453541},
        {7.3697216976975044, 25.999670098923939, 89.137540734699257, 25.843905143727095, 87.067954890529407,
         37.746606320039518, 7.699219829888353, 36.7793629057402},
        {5.9826298562418225, 47.22127887348875, 88.302382281909516, 45.843260788296121, 87.521587332574768,
         58.192500342011463, 5.5002856768508543, 56.751824559641555}}},
      {"a first quad over the map's border",
       50,
       30,
       {{0, 0, 49, 9}, {0, 14, 49, 29}},
       0,
       5,
       {corestest::quad(-5, -3, 55, 10), corestest::quad(0, 12, 49, 29)},
       {{0, 0, 49.49, 0, 49.49, 10.591327187764085, 0, 10}, {0, 12, 49, 12, 49, 29, 0, 29}}},
      {"a core in a margin of partial scores",
       60,
       32,
       {{10, 10, 49, 21}},
       0.75f,
       3,
       {corestest::quad(20, 14, 40, 18)},
       {{13.029275386297806, 8.5712733265760086, 49.865102844062058, 10.294069264003623, 49.438257274866537,
         23.51133731537135, 5.1059179001152479, 20.651058634305187}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Box> around;
    for (const Box& b : c.cores) around.push_back({b.x0 - 2, b.y0 - 2, b.x1 + 2, b.y1 + 2});
    const Tensor map = corestest::drawn(c.w, c.h, 1, [&](int x, int y, int) {
      if (corestest::inBoxes(c.cores, x, y) > 0) return 1.0f;
      return c.margin > 0 && corestest::inBoxes(around, x, y) > 0 ? c.margin : 0.0f;
    });
    seedRandom(c.seed);
    QuadSet set;
    for (const Polygon& q : c.start) set.quads.push_back(NNCores::cloneRect(q));
    NNCores::refineQuads(map, set);
    map.release();
    ASSERT_EQ(set.quads.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i)
      for (size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(set.quads[i][k]->x, c.want[i][2 * k], 1e-9) << "quad " << i << " corner " << k;
        EXPECT_NEAR(set.quads[i][k]->y, c.want[i][2 * k + 1], 1e-9) << "quad " << i << " corner " << k;
      }
  }
}
