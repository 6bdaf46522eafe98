/*
 * Feeds small hand-made grids to decodeDetections and compares the boxes, the remembered objects
 * and the painted map with figures worked out by hand. GridBuilder starts with every anchor's
 * logit low, so that only the anchors a test sets can become candidates, and boxesOf turns the
 * answer into values that compare and print. The model carries previousDetections from call to
 * call: the list form replaces it and the map form leaves it alone. A test therefore takes a fresh
 * model or assigns that field wherever earlier calls would change the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "GraphTestSupport.h"
#include "tessel/native/graph/TsxModel.h"

using namespace tessel;
using graphtest::failureOf;

namespace {

constexpr float kLow = -10.0f;  // a logit that never makes a candidate

// A grid of rows x columns x channels, every anchor's logit low.
struct GridBuilder {
  int64_t rows, columns, channels, anchor;
  std::vector<float> v;
  GridBuilder(int64_t r, int64_t c, int64_t ch, int64_t a) : rows(r), columns(c), channels(ch), anchor(a) {
    // Zeros everywhere first, then kLow at the start of each anchor: with 12 channels and anchors
    // of 6, channels 0 and 6 of every cell.
    v.assign(static_cast<size_t>(r * c * ch), 0.0f);
    for (int64_t i = 0; i < r * c; ++i)
      for (int64_t k = 0; k < ch; k += a) v[static_cast<size_t>(i * ch + k)] = kLow;
  }
  // Anchor `index` of cell (i, j): logit, then the anchor's other values.
  GridBuilder& set(int64_t i, int64_t j, int64_t index, std::vector<float> values) {
    // In a 3 x 3 grid of 12 channels, anchor 1 of cell (2, 2) starts at (2 * 3 + 2) * 12 + 6 =
    // 102. A shorter list leaves the anchor's remaining values at 0; a list longer than the anchor
    // would run into the next one.
    for (size_t n = 0; n < values.size(); ++n)
      v[static_cast<size_t>((i * columns + j) * channels + index * anchor) + n] = values[n];
    return *this;
  }
  // Callers use the tensor after the temporary builder is gone, so it has to hold its own copy of
  // v.
  Ref<Tensor> tensor() const { return Ref<Tensor>(new Tensor(TensorType::f32, Shape{rows, columns, channels}, v.data())); }
};

Ref<TsxModel> model() { return Ref<TsxModel>(TsxModel::create(nullptr, nullptr)); }

// The inverse of the sigmoid, for p strictly between 0 and 1: 0.6 gives ln(1.5), about 0.405.
float logitOf(double p) { return static_cast<float>(std::log(p / (1 - p))); }

struct Found {
  int32_t x, y, w, h;
  float extra;
  bool operator==(const Found& o) const { return x == o.x && y == o.y && w == o.w && h == o.h && extra == o.extra; }
};
// Keeps the order of the list, so comparing the results checks the order of the boxes too.
std::vector<Found> boxesOf(const std::vector<FrameDetection>& list) {
  std::vector<Found> out;
  for (const FrameDetection& d : list) out.push_back({d.x, d.y, d.width, d.height, d.extra});
  return out;
}
void PrintTo(const Found& b, std::ostream* os) { *os << "{" << b.x << "," << b.y << "," << b.w << "," << b.h << "," << b.extra << "}"; }

}  // namespace

TEST(Detections, FiveChannelsGiveBoxesRelativeToTheGrid) {
  Ref<TsxModel> m = model();
  std::vector<FrameDetection> list;
  // Scores of 0.5 (logit 0) keep the score-weighted means exact.
  const Ref<Tensor> grid = GridBuilder(3, 4, 5, 5).set(1, 2, 0, {0, 0.25f, 0.5f, 0.1f, 0.2f}).tensor();
  // Cells are 128 / 4 = 32 pixels and the frame is 5 times the network's size. The centre is (2.25
  // * 32 * 5, 1.5 * 32 * 5) = (360, 240) and the size (0.1 * 640, 0.2 * 480) = (64, 96), so the
  // corner is (328, 192). The answer is null because no map has been painted yet.
  EXPECT_EQ(m->decodeDetections(grid, 128, 96, 640, 480, 0.5, 0.25, &list), nullptr);
  EXPECT_EQ(boxesOf(list), (std::vector<Found>{{328, 192, 64, 96, 0}}));
  ASSERT_EQ(m->previousDetections.size(), 1u);
  EXPECT_EQ(m->previousDetections[0].score, 0.5f);
}

TEST(Detections, AnchorsOfTwelveChannelsSitByTheRotationTable) {
  // Anchor 0 centred in cell (0, 0); anchor 1 at cell (2, 2) with offsets
  // (0.25, 0.125), width 1 and height 0 (64 x 32 pixels unrotated).
  const Ref<Tensor> grid = GridBuilder(3, 3, 12, 6)
                               .set(0, 0, 0, {0, 0, 0, 0, 0, 0.5f})
                               .set(2, 2, 1, {0, 0.25f, 0.125f, 1, 0, 0.75f})
                               .tensor();
  struct Case {
    int32_t rotation;
    Found anchor1;
  };
  // Unrotated, the centre is the cell's corner (64, 64) plus (8, 4), which is (72, 68). Each
  // quarter turn moves on to the next corner and turns the offset: rotation 1 gives (96 - 4, 64 +
  // 8) = (92, 72) with width and height swapped. Rotation 7 gives the same box as 3.
  const Case cases[] = {{0, {40, 52, 64, 32, 0.75f}},
                        {1, {76, 40, 32, 64, 0.75f}},
                        {2, {56, 76, 64, 32, 0.75f}},
                        {3, {52, 56, 32, 64, 0.75f}},
                        {7, {52, 56, 32, 64, 0.75f}}};
  for (const Case& c : cases) {
    // A fresh model for each rotation keeps the boxes of the one before from acting as previous
    // objects.
    Ref<TsxModel> m = model();
    m->requestedRotation = c.rotation;
    std::vector<FrameDetection> list;
    m->decodeDetections(grid, 96, 96, 96, 96, 0.5, 0.25, &list);
    EXPECT_EQ(boxesOf(list), (std::vector<Found>{{0, 0, 32, 32, 0.5f}, c.anchor1})) << c.rotation;
  }
}

TEST(Detections, CandidatesAreStrictLocalMaximaOfTheirAnchor) {
  Ref<TsxModel> m = model();
  std::vector<FrameDetection> list;
  // Two neighbours with equal logits: neither is strictly greater, so both drop out. The threshold
  // of 0 rules out the score as the reason.
  m->decodeDetections(GridBuilder(1, 2, 5, 5).set(0, 0, 0, {2}).set(0, 1, 0, {2}).tensor(), 64, 32, 64, 32, 0, 0.25, &list);
  EXPECT_TRUE(list.empty());
  // Thirty channels are six anchors of five: anchor 5 sits at its cell's corner.
  m->decodeDetections(GridBuilder(1, 1, 30, 5).set(0, 0, 5, {2}).tensor(), 32, 32, 32, 32, 0, 0.25, &list);
  // The centre is (0, 0) and size values of 0 mean 32 pixels here, so the box starts at -16: it is
  // not clipped to the frame.
  EXPECT_EQ(boxesOf(list), (std::vector<Found>{{-16, -16, 32, 32, 0}}));
}

TEST(Detections, WeakLoneCandidatesNeedAPreviousObjectAndOverlapsMerge) {
  const float p6 = logitOf(0.6);
  // A lone 0.6 candidate: below the keep threshold 0.97.
  Ref<TsxModel> m = model();
  std::vector<FrameDetection> list;
  const Ref<Tensor> lone = GridBuilder(1, 1, 5, 5).set(0, 0, 0, {p6, 0.5f, 0.5f, 0, 0}).tensor();
  m->decodeDetections(lone, 32, 32, 32, 32, 0.97, 0.485, &list);  // box at (16, 16)
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(m->previousDetections.empty());
  // The remembered x and y are the box's left and top edges, in network pixels. This one is 3 and
  // 2 pixels away from the candidate at (16, 16).
  m->previousDetections = {{0.9f, 19.0f, 14.0f, 40.0f, 40.0f, 1.0f}};  // within 4 pixels
  m->decodeDetections(lone, 32, 32, 32, 32, 0.97, 0.485, &list);
  ASSERT_EQ(list.size(), 1u);
  // 95 % of the way back to the previous rectangle (80 % for the extra).
  const DetectionCandidate& kept = m->previousDetections.at(0);
  // 3 * 0.95 + 16 = 18.85, which the list below cuts to 18; y becomes 14.1 and the width 38.
  EXPECT_EQ(kept.x, static_cast<float>((19.0 - 16.0) * 0.95 + 16.0));
  EXPECT_EQ(kept.y, static_cast<float>((14.0 - 16.0) * 0.95 + 16.0));
  EXPECT_EQ(kept.width, static_cast<float>((40.0 - 0.0) * 0.95 + 0.0));  // the lone box has no size
  EXPECT_EQ(kept.extra, static_cast<float>(0.8));
  EXPECT_EQ(list[0].x, 18);
  m->previousDetections = {{0.9f, 21.0f, 16.0f, 32.0f, 32.0f, 0.0f}};  // 5 pixels away: no match
  m->decodeDetections(lone, 32, 32, 32, 32, 0.97, 0.485, &list);
  EXPECT_TRUE(list.empty());

  // Three overlapping 0.6 candidates (anchors of one cell at x 0, 0 and 3):
  // one object at their mean.
  Ref<TsxModel> three = model();
  const Ref<Tensor> overlap = GridBuilder(1, 1, 15, 5)
                                  .set(0, 0, 0, {p6, 0, 0, 0, 0})
                                  .set(0, 0, 1, {p6, 0.5f, 0.5f, 0, 0})
                                  .set(0, 0, 2, {p6, 0.59375f, 0.5f, 0, 0})
                                  .tensor();
  three->decodeDetections(overlap, 32, 32, 32, 32, 0.97, 0.485, &list);
  ASSERT_EQ(list.size(), 1u);
  // The left edges are 0, 16 - 16 = 0 and 19 - 16 = 3, and equal scores weigh equally, so the mean
  // is 1. Together the three pass a threshold that one alone misses.
  EXPECT_NEAR(three->previousDetections.at(0).x, 1.0f, 1e-6);
  EXPECT_NEAR(three->previousDetections.at(0).y, 0.0f, 1e-6);
}

TEST(Detections, MapFormPaintsTheFirstChannelOfEachCell) {
  Ref<TsxModel> m = model();
  m->previousDetections = {{0.9f, 1, 2, 3, 4, 5}};
  GridBuilder g(2, 2, 1, 1);
  // Values are scaled by 255, limited to 0..255 and cut to whole numbers: 0.5 gives 127, 2 gives
  // 255, and both -1 and NaN give 0.
  g.v = {0.5f, 2.0f, -1.0f, NAN};
  // 100 wide: columns from 64 on read the grid's last column.
  Ref<Tensor> map = m->decodeDetections(g.tensor(), 100, 64, 640, 480, 0.9, 0.45, nullptr);
  ASSERT_TRUE(map);
  EXPECT_EQ(map, m->detections);
  EXPECT_EQ(map->shape(), (Shape{64, 100, 1}));
  const uint8_t* b = map->cpuRead<uint8_t>();
  EXPECT_EQ(b[0], 127);
  EXPECT_EQ(b[31], 127);
  EXPECT_EQ(b[32], 255);
  EXPECT_EQ(b[99], 255);
  EXPECT_EQ(b[32 * 100], 0);
  EXPECT_EQ(b[63 * 100 + 99], 0);
  EXPECT_EQ(m->previousDetections.size(), 1u);
  // A UInt8 output is converted first.
  Ref<Tensor> bytes(new Tensor(TensorType::u8, Shape{1, 1, 1}));
  bytes->cpuWrite<uint8_t>()[0] = 1;
  EXPECT_EQ(m->decodeDetections(bytes, 100, 64, 640, 480, 0.9, 0.45, nullptr), map);
  // The single cell covers the whole map, so the last pixel, 0 after the first call, is now 255.
  EXPECT_EQ(map->cpuRead<uint8_t>()[64 * 100 - 1], 255);
  // The list form replaces the previous objects (none found here).
  std::vector<FrameDetection> list;
  EXPECT_EQ(m->decodeDetections(GridBuilder(1, 1, 5, 5).tensor(), 32, 32, 32, 32, 0.9, 0.45, &list), map);
  EXPECT_TRUE(m->previousDetections.empty());
}

TEST(Detections, RefusesBadNetworkSizesAndTooFewChannels) {
  Ref<TsxModel> m = model();
  std::vector<FrameDetection> list;
  const Ref<Tensor> grid = GridBuilder(1, 1, 5, 5).tensor();
  EXPECT_EQ(failureOf([&] { m->decodeDetections(grid, 0, 32, 32, 32, 0.9, 0.45, &list); }),
            "decodeDetections - bad network size");
  EXPECT_EQ(failureOf([&] { m->decodeDetections(grid, 32, -1, 32, 32, 0.9, 0.45, nullptr); }),
            "decodeDetections - bad network size");
  EXPECT_EQ(failureOf([&] { m->decodeDetections(GridBuilder(1, 1, 4, 4).tensor(), 32, 32, 32, 32, 0.9, 0.45, &list); }),
            "decodeDetections - expected at least 5 channels");
  // The map form reads just the first channel, so four channels are enough for it.
  EXPECT_TRUE(m->decodeDetections(GridBuilder(1, 1, 4, 4).tensor(), 32, 32, 32, 32, 0.9, 0.45, nullptr));
  // Empty grids give empty lists, one without channels too.
  m->previousDetections = {{0.9f, 1, 1, 4, 4, 0}};
  for (const Shape& empty : {Shape{0, 3, 5}, Shape{2, 3, 0}}) {
    // Filled beforehand, so that an empty list afterwards shows that the call cleared it.
    list.assign(1, FrameDetection{1, 2, 3, 4, 0});
    EXPECT_EQ(failureOf([&] {
                m->decodeDetections(Ref<Tensor>(new Tensor(TensorType::f32, empty)), 32, 32, 32, 32, 0.9, 0.45, &list);
              }),
              "");
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(m->previousDetections.empty());
  }
}
