/*
 * Tests the pieces of a YOLO detector: decoding a grid into boxes, removing overlapping boxes,
 * turning a grid into a table of rows, and folding 2 x 2 pixel blocks into channels. YoloLayer
 * hands its boxes over through getBoxes after a run, whereas YoloOutput returns its rows as the
 * output tensor and leaves the box list empty. Expected values are worked out beside each check,
 * mostly for exact equality, so the order of rounding between double and Float32 is part of what
 * is tested. Rejected inputs are checked by the exact error text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "LayerTestSupport.h"
#include "tessel/native/core/MockAccelerator.h"
#include "tessel/native/layers/YoloLayer.h"
#include "tessel/native/layers/YoloOutput.h"
#include "tessel/native/layers/YoloReorder.h"
#include "tessel/native/layers/YoloSuppress.h"

using namespace tessel;
using layertest::failureOf;
using layertest::tensorOf;
using layertest::valuesOf;

namespace {

using V = std::vector<float>;

// Evaluated in double; the tests narrow the result to Float32 where they need it, before any
// further arithmetic.
double sigmoidD(float v) { return 1.0 / (std::exp(-static_cast<double>(v)) + 1.0); }

std::vector<Box> yoloBoxes(const std::vector<float>& anchors, int32_t perCell, int32_t classes, float threshold,
                           const Shape& shape, const V& values) {
  Ref<YoloLayer> layer(YoloLayer::create(anchors, perCell, classes, threshold));
  Ref<Tensor> placeholder = layer->run(tensorOf<float>(shape, values), nullptr);
  // The run itself yields just a single zero; the detections have to be fetched with getBoxes.
  EXPECT_EQ(valuesOf<float>(*placeholder), V{0.0f});
  // The list starts with a dummy entry, so a getBoxes that appended instead of replacing would be
  // caught.
  std::vector<Box> boxes{Box{}};
  layer->getBoxes(boxes);
  return boxes;
}

// A table of rows [N, 7]: centre x, centre y, width, height, objectness, two classes.
std::vector<CornerBox> nms(const std::vector<V>& rows, double score, double overlap) {
  // suppressYoloBoxes takes one tensor, so the rows are laid end to end; each must have 7 values
  // to fit the declared shape.
  V flat;
  for (const V& r : rows) flat.insert(flat.end(), r.begin(), r.end());
  std::vector<CornerBox> kept;
  suppressYoloBoxes(*tensorOf<float>({static_cast<int64_t>(rows.size()), 7}, flat), score, overlap, kept);
  return kept;
}

}  // namespace

TEST(YoloLayer, BoxesFollowTheDecodingRule) {
  // One 2 x 3 grid, one anchor per cell, 2 classes; only cell (1, 2) is confident.
  V grid(2 * 3 * 7, -10.0f);
  // The other cells hold an objectness of -10, whose sigmoid is about 0.00005, far below the
  // threshold of 0.25.
  V cell = {0.3f, -0.7f, 0.4f, -0.2f, 2.0f, 1.0f, 1.5f};
  // Cells are stored row by row with 7 values each, so cell (1, 2) starts at (1 * 3 + 2) * 7 = 35.
  std::copy(cell.begin(), cell.end(), grid.begin() + (1 * 3 + 2) * 7);
  const std::vector<Box> boxes = yoloBoxes({1.5f, 2.5f}, 1, 2, 0.25f, {2, 3, 7}, grid);
  ASSERT_EQ(boxes.size(), 1u);
  const Box& b = boxes[0];
  // The offset within the cell plus the column, divided by the grid width: (0.574 + 2) / 3 is
  // about 0.858, a fraction of the image width.
  EXPECT_EQ(b.x, (static_cast<float>(sigmoidD(0.3f)) + 2.0f) / 3.0f);
  EXPECT_EQ(b.y, (static_cast<float>(sigmoidD(-0.7f)) + 1.0f) / 2.0f);
  // Anchors are measured in cells, so dividing by the grid size turns them into image fractions:
  // 1.4918 * 1.5 / 3 is about 0.746.
  EXPECT_EQ(b.w, static_cast<float>(std::exp(0.4) * 1.5 / 3.0));
  EXPECT_EQ(b.h, static_cast<float>(std::exp(static_cast<double>(-0.2f)) * 2.5 / 2.0));
  const float o = static_cast<float>(sigmoidD(2.0f));
  // The class scores are a softmax with the largest value subtracted first, which makes the best
  // term exactly 1. Here that gives 1 / 1.6065, about 0.622, and times the objectness 0.881 a
  // score of about 0.548.
  const float p0 = static_cast<float>(std::exp(static_cast<double>(1.0f - 1.5f))), p1 = 1.0f;
  const float s = p0 + p1;
  EXPECT_EQ(b.score, o * (p1 / s));
  EXPECT_EQ(b.classId, 1);
}

TEST(YoloLayer, NoClassesHighThresholdsAndTies) {
  V one = {0, 0, 0, 0, 9.0f};
  // Objectness alone makes no box: with zero classes there is no class score to multiply it by.
  EXPECT_TRUE(yoloBoxes({1, 1}, 1, 0, 0.25f, {1, 1, 5}, one).empty());
  V two = {0, 0, 0, 0, 9.0f, 3.0f, 3.0f};
  // Two equal classes share the softmax, so the score is about 0.5 and cannot pass a threshold of
  // 1.
  EXPECT_TRUE(yoloBoxes({1, 1}, 1, 2, 1.0f, {1, 1, 7}, two).empty());
  const std::vector<Box> tie = yoloBoxes({1, 1}, 1, 2, 0.25f, {1, 1, 7}, two);
  ASSERT_EQ(tie.size(), 1u);
  EXPECT_EQ(tie[0].classId, 0);  // equal scores keep the lower class
  // A score exactly at the threshold does not qualify.
  const float exact = static_cast<float>(sigmoidD(9.0f)) * 0.5f;
  EXPECT_TRUE(yoloBoxes({1, 1}, 1, 2, exact, {1, 1, 7}, two).empty());
}

TEST(YoloLayer, BoxesStayUntilTheNextRunAndInputsAreChecked) {
  Ref<YoloLayer> layer(YoloLayer::create({1, 1}, 1, 1, 0.1f));
  EXPECT_EQ(layer->getName(), "Some Layer");
  // With one class the softmax is 1, so the score is the sigmoid of 5, about 0.993.
  layer->run(tensorOf<float>({1, 1, 6}, {0, 0, 0, 0, 5, 1}), nullptr);
  std::vector<Box> a, b;
  layer->getBoxes(a);
  // Reading the boxes does not use them up; the second call must return the same single box.
  layer->getBoxes(b);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(b.size(), 1u);
  layer->run(tensorOf<float>({1, 1, 6}, {0, 0, 0, 0, -9, 1}), nullptr);
  layer->getBoxes(a);
  // The list a still held the earlier box, so this shows both that the new run replaced the result
  // and that getBoxes clears its argument.
  EXPECT_TRUE(a.empty());
  // One anchor with one class needs 4 + 1 + 1 = 6 channels.
  EXPECT_EQ(failureOf([&] { layer->run(tensorOf<float>({1, 1, 5}, V(5)), nullptr); }), "YoloLayer - input too small");
  Ref<YoloLayer> shortAnchors(YoloLayer::create({1, 1}, 2, 1, 0.1f));
  // The 12 channels are enough for two anchors per cell, so it is the single anchor pair that
  // makes this fail.
  EXPECT_EQ(failureOf([&] { shortAnchors->run(tensorOf<float>({1, 1, 12}, V(12)), nullptr); }),
            "YoloLayer - input too small");
  Ref<YoloLayer> none(YoloLayer::create({}, 0, 1, 0.1f));
  EXPECT_EQ(failureOf([&] { none->run(tensorOf<float>({1, 1, 6}, V(6)), nullptr); }), "YoloLayer - input too small");
  EXPECT_EQ(failureOf([&] { layer->run(tensorOf<float>({6}, V(6)), nullptr); }),
            "YoloLayer only supports Float32 H*W*C tensors");
}

TEST(YoloLayer, GridsOfOtherNumberTypesAreReadAsFloat32) {
  // The same values held as Float16, Int16 or bytes give the boxes of the
  // Float32 grid.
  V grid(2 * 2 * 7, 0.0f);
  // Small whole numbers without a sign are held exactly by every type in the loop, so the boxes
  // can be compared for equality.
  const V cell = {0.0f, 1.0f, 1.0f, 0.0f, 3.0f, 2.0f, 1.0f};
  std::copy(cell.begin(), cell.end(), grid.begin() + 3 * 7);
  const std::vector<Box> want = yoloBoxes({1.5f, 2.5f}, 1, 2, 0.25f, {2, 2, 7}, grid);
  // The zero cells score 0.5 * 0.5 = 0.25, exactly the threshold, and therefore give no box.
  ASSERT_EQ(want.size(), 1u);
  for (TensorType type : {TensorType::f16, TensorType::s16, TensorType::u8, TensorType::f64}) {
    Ref<Tensor> input(new Tensor(type, Shape{2, 2, 7}));
    input->writeFloat32s(grid.data(), static_cast<int64_t>(grid.size()));
    Ref<YoloLayer> layer(YoloLayer::create({1.5f, 2.5f}, 1, 2, 0.25f));
    std::vector<Box> got;
    // An empty string means that nothing was thrown.
    EXPECT_EQ(failureOf([&] { layer->run(input, nullptr); }), "") << static_cast<int>(type);
    layer->getBoxes(got);
    ASSERT_EQ(got.size(), 1u) << static_cast<int>(type);
    EXPECT_EQ((V{got[0].x, got[0].y, got[0].w, got[0].h, got[0].score}),
              (V{want[0].x, want[0].y, want[0].w, want[0].h, want[0].score}))
        << static_cast<int>(type);
    EXPECT_EQ(got[0].classId, want[0].classId);
  }
}

TEST(SuppressOverlappingBoxes, HalfOverlapStaysIdenticalGoes) {
  std::vector<Box> boxes = {{0, 0, 1, 1, 0.5f, 0}, {0.5f, 0.5f, 1, 1, 0.5f, 1}, {0, 0, 1, 1, 0.9f, 2},
                            {5, 5, 1, 1, 0.1f, 0}};
  suppressOverlappingBoxes(boxes);
  // Best first: the 0.9 box, which removes its identical twin of 0.5; the
  // half-shifted box (intersection 0.25, union 1.75) stays.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].classId, 2);
  EXPECT_EQ(boxes[1].x, 0.5f);
  EXPECT_EQ(boxes[2].x, 5.0f);
}

TEST(SuppressYoloBoxes, CornersScoresAndOverlaps) {
  // Width 0.3 at centre 10: x0 = trunc(10.35) = 10, x1 = trunc(10.8) = 10, raised to 11.
  std::vector<CornerBox> kept = nms({{10, 20, 0.3f, 4, 0.9f, 0.5f, 0.8f}}, 0.1, 0.5);
  // Asserted before kept[0] is read, which would be out of bounds for an empty result.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].x0, 10);
  EXPECT_EQ(kept[0].x1, 11);
  EXPECT_EQ(kept[0].y0, 18);
  EXPECT_EQ(kept[0].y1, 22);
  // Column 1 wins with 0.8 against 0.5; the score is objectness times that value, multiplied in
  // Float32 and only then widened to double.
  EXPECT_EQ(kept[0].classId, 1);
  EXPECT_EQ(kept[0].score, static_cast<double>(0.9f * 0.8f));
  // Ties between class scores keep the lower column.
  EXPECT_EQ(nms({{10, 20, 2, 2, 0.9f, 0.7f, 0.7f}}, 0.1, 0.5)[0].classId, 0);
  // Box (0,0)-(10,10) and (0,0)-(20,10): intersection 100, enclosing 200.
  const std::vector<V> pair = {{5, 5, 10, 10, 0.9f, 0.9f, 0}, {10, 5, 20, 10, 0.8f, 0.8f, 0}};
  EXPECT_EQ(nms(pair, 0.1, 0.5).size(), 2u);   // exactly at the threshold: kept
  EXPECT_EQ(nms(pair, 0.1, 0.49).size(), 1u);  // above: dropped
  // Threshold 0 drops every overlapping box, whatever its class.
  EXPECT_EQ(nms({{5, 5, 10, 10, 0.9f, 0.9f, 0}, {14, 14, 10, 10, 0.8f, 0, 0.8f}}, 0.1, 0.0).size(), 1u);
  // Scores and objectness at the threshold do not qualify.
  EXPECT_TRUE(nms({{5, 5, 10, 10, 0.5f, 1.0f, 0}}, 0.5, 0.5).empty());
  // Equal scores keep the scan order.
  const std::vector<CornerBox> tie = nms({{5, 5, 10, 10, 0.8f, 1, 0}, {50, 50, 10, 10, 0.8f, 1, 0}}, 0.1, 0.5);
  // Both boxes score 0.8 and lie far apart, so both survive and only their order is in question.
  // The first row, centre 5 and width 10, starts at x0 = 0.
  ASSERT_EQ(tie.size(), 2u);
  EXPECT_EQ(tie[0].x0, 0);
  std::vector<CornerBox> out;
  // Five columns hold the box and objectness but no class score, hence the minimum of six.
  EXPECT_EQ(failureOf([&] { suppressYoloBoxes(*tensorOf<float>({2, 5}, V(10)), 0.1, 0.5, out); }),
            "yoloNms - expected a Float32 tensor [N, K] with K of 6 or more");
}

TEST(YoloOutput, RowsPerAnchorAndCell) {
  // A row has four box values, the objectness and 80 class scores, 85 in all.
  const int64_t H = 13, W = 13, n = 3, classes = 80, length = classes + 5;
  V anchors = {10, 13, 16, 30, 33, 23};
  Ref<YoloOutput> layer(YoloOutput::create(8, 0, classes, tensorOf<float>({n, 2}, anchors).get()));
  V in(static_cast<size_t>(H * W * n * length));
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>((i * 37) % 101) / 101.0f;
  Ref<Tensor> out = layer->run(tensorOf<float>({H, W, n * length}, in), nullptr);
  // One row per cell and anchor: 13 * 13 * 3 = 507.
  ASSERT_EQ(out->shape(), (Shape{507, 85}));
  const V v = valuesOf<float>(*out);
  // Cells 0, 14 and 168 are the first corner, row 1 column 1, and the last corner, so both ends of
  // the table are covered.
  for (int64_t a : {int64_t{0}, int64_t{14}, int64_t{168}})
    for (int64_t i = 0; i < n; ++i) {
      // Rows run cell by cell with the anchors innermost, which is also the order of the input
      // channels, so one offset serves both sides.
      const size_t at = static_cast<size_t>((a * n + i) * length);
      const double r = static_cast<double>(a / W), c = static_cast<double>(a % W);
      // The centre comes out in pixels at 8 per cell: a value of 0.5 in column 1 gives (1 - 0.5 +
      // 1) * 8 = 12, the middle of pixels 8 to 16.
      EXPECT_EQ(v[at], static_cast<float>((static_cast<double>(2.0f * in[at]) - 0.5 + c) * 8.0));
      EXPECT_EQ(v[at + 1], static_cast<float>((static_cast<double>(2.0f * in[at + 1]) - 0.5 + r) * 8.0));
      const float w = 2.0f * in[at + 2], h = 2.0f * in[at + 3];
      // An input of 0.5 gives the anchor size itself; inputs below 1 keep the result under four
      // times the anchor.
      EXPECT_EQ(v[at + 2], w * w * anchors[static_cast<size_t>(2 * i)]);
      EXPECT_EQ(v[at + 3], h * h * anchors[static_cast<size_t>(2 * i + 1)]);
      // Objectness and class scores pass through unchanged, with no sigmoid applied.
      for (int64_t k = 4; k < length; ++k) EXPECT_EQ(v[at + static_cast<size_t>(k)], in[at + static_cast<size_t>(k)]);
    }
  std::vector<Box> boxes{Box{}};
  layer->getBoxes(boxes);
  EXPECT_TRUE(boxes.empty());
  GraphInfo info;
  info.inputShapes = {Shape{H, W, n * length}};
  layer->getGraphInfo(info);
  EXPECT_EQ(info.outputShape, (Shape{507, 85}));
  EXPECT_EQ(info.outputType, TensorType::f32);
  // One channel short of 3 * 85 has to be refused.
  EXPECT_EQ(failureOf([&] { layer->run(tensorOf<float>({H, W, n * length - 1}, V(static_cast<size_t>(H * W * (n * length - 1)))), nullptr); }),
            "YoloOutput - input too small");
  EXPECT_EQ(failureOf([&] { YoloOutput::create(8, 0, 80, tensorOf<float>({3, 3}, V(9)).get()); }),
            "YoloOutput - bad anchors or classes");
}

// The anchors' first axis counts them, each a (width, height) row whatever
// further unit axes the stored weights carry.
TEST(YoloOutput, AnchorTensorsByTheirFirstAxis) {
  struct Case {
    Shape shape;
    bool accepted;
  };
  const V anchors = {10, 13, 16, 30};
  // Shapes {4} and {1, 4} hold the same four numbers as {2, 2}, so acceptance depends on the axes
  // and not on the element count.
  const std::vector<Case> cases = {
      {{2, 2}, true}, {{2, 2, 1, 1}, true}, {{2, 1, 2}, true}, {{4}, false}, {{1, 4}, false}, {{2, 3}, false},
  };
  for (const Case& c : cases) {
    int64_t count = 1;
    for (int64_t d : c.shape) count *= d;
    V values(static_cast<size_t>(count));
    // Limited to the shorter of the two lengths; for {2, 3} the last two values stay 0.
    std::copy_n(anchors.begin(), std::min<size_t>(values.size(), anchors.size()), values.begin());
    Ref<YoloOutput> layer;
    const std::string failure =
        failureOf([&] { layer = Ref<YoloOutput>(YoloOutput::create(4, 0, 0, tensorOf<float>(c.shape, values).get())); });
    if (!c.accepted) {
      EXPECT_EQ(failure, "YoloOutput - bad anchors or classes") << c.shape.size();
      // After a refusal layer was never assigned, so the checks below must be skipped.
      continue;
    }
    ASSERT_EQ(failure, "") << c.shape.size();
    // One cell, two anchors, no classes: (2 q)^2 times each anchor.
    Ref<Tensor> out = layer->run(tensorOf<float>({1, 1, 10}, V(10, 0.5f)), nullptr);
    ASSERT_EQ(out->shape(), (Shape{2, 5}));
    const V v = valuesOf<float>(*out);
    // Each output row has 5 values, so the sizes sit at 2 and 3 for the first anchor and at 7 and
    // 8 for the second. Inputs of 0.5 make the factor 1.
    EXPECT_EQ((V{v[2], v[3], v[7], v[8]}), anchors) << c.shape.size();
  }
}

TEST(YoloReorder, TwelveElementsPerPixelInEitherLayout) {
  // Both sides are odd, so only 2 x 3 full blocks fit and the last row and column are left out.
  const int64_t H = 5, W = 7;
  V in(static_cast<size_t>(H * W * 3));
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
  Ref<YoloReorder> layer(YoloReorder::create());
  Ref<Tensor> out = layer->run(tensorOf<float>({H, W, 3}, in), nullptr);
  ASSERT_EQ(out->shape(), (Shape{2, 3, 12}));
  const V v = valuesOf<float>(*out);
  auto at = [&](int64_t y, int64_t x, int64_t c) { return in[static_cast<size_t>((y * W + x) * 3 + c)]; };
  for (int64_t y = 0; y < 2; ++y)
    for (int64_t x = 0; x < 3; ++x) {
      // Within a block the order goes down the columns first: top left, bottom left, top right,
      // bottom right, each with its 3 channels together.
      const int64_t sy[4] = {2 * y, 2 * y + 1, 2 * y, 2 * y + 1}, sx[4] = {2 * x, 2 * x, 2 * x + 1, 2 * x + 1};
      for (int64_t q = 0; q < 4; ++q)
        for (int64_t c = 0; c < 3; ++c)
          EXPECT_EQ(v[static_cast<size_t>((y * 3 + x) * 12 + q * 3 + c)], at(sy[q], sx[q], c));
    }
  // Bytes give the same order.
  std::vector<uint8_t> bytes(in.begin(), in.end());
  Ref<Tensor> b = layer->run(tensorOf<uint8_t>({H, W, 3}, bytes), nullptr);
  EXPECT_EQ(b->type(), TensorType::u8);
  const std::vector<uint8_t> bv = valuesOf<uint8_t>(*b);
  for (size_t i = 0; i < bv.size(); ++i) EXPECT_EQ(bv[i], static_cast<uint8_t>(v[i]));
  // Channels-first data on an accelerator: written channels-first, same values.
  Ref<coretest::MockAccelerator> device(new coretest::MockAccelerator());
  device->useBaseConversion = true;
  Ref<Tensor> planar = tensorOf<float>({H, W, 3}, in);
  planar->data()->getAccelerator(planar.get(), device.get(), true, true, LayoutNchw);
  // Confirms that the CPU copy is out of date, so the next run has to start from the accelerator's
  // channels-first data.
  ASSERT_FALSE(planar->data()->cpuCurrent());
  Ref<Tensor> p = layer->run(planar, nullptr);
  EXPECT_EQ(p->data()->cpuLayout(), LayoutNchw);
  Ref<Tensor> back(new Tensor(TensorType::f32, p->shape()));
  // The result is put back into channels-last order so that it can be compared with the first run
  // element by element.
  p->convertToNhwc(back->cpuWrite(), p->cpuRead(LayoutNchw));
  EXPECT_EQ(valuesOf<float>(*back), v);
}

TEST(YoloReorder, ChecksShapesAndTypes) {
  Ref<YoloReorder> layer(YoloReorder::create());
  EXPECT_EQ(failureOf([&] { layer->run(tensorOf<float>({4, 4}, V(16)), nullptr); }),
            "YoloReorder - only supports H*W*C tensors");
  // Int16 elements take 2 bytes, which is neither of the accepted sizes; the shape itself is
  // valid.
  EXPECT_EQ(failureOf([&] { layer->run(Ref<Tensor>(new Tensor(TensorType::s16, {4, 4, 3})), nullptr); }),
            "YoloReorder - only types of size 4 or 1 supported");
  EXPECT_EQ(failureOf([&] { layer->run(tensorOf<float>({4, 4, 4}, V(64)), nullptr); }),
            "YoloReorder - only 3 channels supported");
  GraphInfo info;
  info.inputShapes = {Shape{4, 4}};
  // A wrong number of axes is worded differently here than in run, so the two checks can be told
  // apart.
  EXPECT_EQ(failureOf([&] { layer->getGraphInfo(info); }), "YoloReorder - only works on images");
  info.inputShapes = {Shape{5, 7, 3}};
  info.inputTypes = {TensorType::u8};
  layer->getGraphInfo(info);
  // Halving rounds down, 5 to 2 and 7 to 3, and the four pixels of a block give 4 * 3 = 12
  // channels.
  EXPECT_EQ(info.outputShape, (Shape{2, 3, 12}));
  EXPECT_EQ(info.outputType, TensorType::u8);
}
