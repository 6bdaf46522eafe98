/*
 * Feeds ProposalLayer small hand-made anchor lists and checks which boxes it keeps, in what order,
 * how it decodes them and which shapes it refuses. The helper flattens the anchors into score,
 * delta and box tensors, runs the layer and hands back the output values with the printed summary.
 * The rows show the ranking and the zero padding; the summary shows counts the rows cannot, such
 * as survivors beyond the row limit.
 */
#include "tessel/native/layers/ProposalLayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "LayerTestSupport.h"

using namespace tessel;
using layertest::failureOf;
using layertest::tensorOf;
using layertest::valuesOf;

namespace {

using V = std::vector<float>;

// One row across all three input tensors. Box and deltas are appended whole, so both need exactly
// four values to fill the {n, 4} tensors.
struct Anchor {
  float score;
  V box;     // x0, y0, x1, y1
  V deltas;  // dx, dy, dw, dh
};

// Runs the layer over the anchors; answers the rows and the printed line.
V propose(ProposalLayer& layer, const std::vector<Anchor>& anchors, std::string* line = nullptr) {
  V scores, deltas, boxes;
  for (const Anchor& a : anchors) {
    // The layer ranks by the second column. For a score of 0.2 the first column is 0.8, so reading
    // the wrong one would turn a rejected anchor into a candidate.
    scores.insert(scores.end(), {1.0f - a.score, a.score});
    deltas.insert(deltas.end(), a.deltas.begin(), a.deltas.end());
    boxes.insert(boxes.end(), a.box.begin(), a.box.end());
  }
  const int64_t n = static_cast<int64_t>(anchors.size());
  testing::internal::CaptureStdout();
  Ref<Tensor> out = layer.runMany(
      {tensorOf<float>({n, 2}, scores), tensorOf<float>({n, 4}, deltas), tensorOf<float>({n, 4}, boxes)}, nullptr);
  const std::string printed = testing::internal::GetCapturedStdout();
  if (line) *line = printed;
  return valuesOf<float>(*out);
}

// Zero deltas leave the centre in place and scale the size by exp(0) = 1, so a box decodes to
// itself up to rounding.
const V still = {0, 0, 0, 0};

}  // namespace

TEST(ProposalLayer, LowScoresGiveZeroRows) {
  Ref<ProposalLayer> layer(ProposalLayer::create(3, 0.7f, 1, 1, 1, 1));
  std::string line;
  const V rows = propose(*layer, {{0.7f, {0.1f, 0.1f, 0.5f, 0.5f}, still}, {0.2f, {0, 0, 1, 1}, still}}, &line);
  // Three rows of four values, all padding: 0.7 itself is not enough to become a candidate, while
  // 0.71 in the next test is.
  EXPECT_EQ(rows, V(12, 0.0f));
  EXPECT_EQ(line, "Refined 0/3 from 0/6000\n");
}

TEST(ProposalLayer, OverlapIsMeasuredAgainstTheEnclosingBox) {
  Ref<ProposalLayer> layer(ProposalLayer::create(4, 0.7f, 1, 1, 1, 1));
  std::string line;
  // Identical boxes: the second (lower score) goes; a touching box stays;
  // a box covering half of the enclosing area stays too.
  const V rows = propose(*layer,
                         {{0.8f, {0.0f, 0.0f, 0.25f, 0.25f}, still},
                          {0.9f, {0.0f, 0.0f, 0.25f, 0.25f}, still},
                          {0.75f, {0.25f, 0.0f, 0.5f, 0.25f}, still},
                          {0.72f, {0.0f, 0.5f, 0.5f, 1.0f}, still},
                          {0.71f, {0.0f, 0.5f, 0.5f, 0.75f}, still}},
                         &line);
  // Rows come out by falling score: 0.9, 0.75, 0.72, 0.71. The last box has area 0.125 inside an
  // enclosing 0.25, a ratio of 0.5, which is below the 0.7 limit.
  EXPECT_EQ(rows, (V{0.0f, 0.0f, 0.25f, 0.25f, 0.25f, 0.0f, 0.5f, 0.25f, 0.0f, 0.5f, 0.5f, 1.0f, 0.0f, 0.5f, 0.5f,
                     0.75f}));
  EXPECT_EQ(line, "Refined 4/4 from 5/6000\n");
  // Shifted in both axes: the intersection is 0.669 of the enclosing box
  // but 0.681 of the union, so a threshold between keeps the box.
  Ref<ProposalLayer> between(ProposalLayer::create(2, 0.675f, 1, 1, 1, 1));
  // The intersection is 0.45 * 0.45 = 0.2025, the enclosing box 0.55 * 0.55 = 0.3025 and the union
  // 0.2975. Were the second box dropped, its row would be padding and shifted[4] would be 0.
  const V shifted = propose(*between, {{0.9f, {0.0f, 0.0f, 0.5f, 0.5f}, still}, {0.8f, {0.05f, 0.05f, 0.55f, 0.55f}, still}});
  EXPECT_NEAR(shifted[4], 0.05f, 1e-6f);  // decoding rounds
  // Equal scores keep their scan order.
  const V tie = propose(*layer, {{0.8f, {0.0f, 0.0f, 0.5f, 0.5f}, still}, {0.8f, {0.1f, 0.1f, 0.6f, 0.6f}, still}});
  EXPECT_EQ(V(tie.begin(), tie.begin() + 4), (V{0.0f, 0.0f, 0.5f, 0.5f}));
}

TEST(ProposalLayer, BoxesAreDecodedAndClipped) {
  Ref<ProposalLayer> layer(ProposalLayer::create(2, 0.7f, 0.1f, 0.1f, 0.2f, 0.2f));
  const V rows = propose(*layer, {{0.9f, {0.2f, 0.2f, 0.6f, 0.4f}, {1.0f, -2.0f, 0.5f, 20.0f}}});
  const float aw = 0.6f - 0.2f;  // y is clipped at both ends
  const float xc = aw * 1.0f * 0.1f + (0.2f + 0.6f) * 0.5f;
  // Half the decoded width: exp(0.5 * 0.2) * 0.4 / 2, about 0.221 around the centre 0.44. The
  // comparisons below are exact, so the order of operations and the roundings to float matter
  // here.
  const float hw = static_cast<float>(std::exp(static_cast<double>(0.5f * 0.2f)) * aw * 0.5);
  EXPECT_EQ(rows[0], xc - hw);
  EXPECT_EQ(rows[1], 0.0f);  // clipped below
  EXPECT_EQ(rows[2], xc + hw);
  EXPECT_EQ(rows[3], 1.0f);  // clipped above
  EXPECT_EQ(V(rows.begin() + 4, rows.end()), V(4, 0.0f));
}

TEST(ProposalLayer, MoreSurvivorsThanRowsKeepTheBest) {
  Ref<ProposalLayer> layer(ProposalLayer::create(2, 0.7f, 1, 1, 1, 1));
  std::vector<Anchor> anchors;
  // Boxes 0.05 wide at steps of 0.1 never overlap, so only the row limit can remove any. Scores
  // rise with i, which puts the best anchor last in the input.
  for (int i = 0; i < 5; ++i)
    anchors.push_back({0.75f + 0.01f * static_cast<float>(i), {0.1f * i, 0.0f, 0.1f * i + 0.05f, 0.1f}, still});
  std::string line;
  const V rows = propose(*layer, anchors, &line);
  // The first number counts survivors before the cut to two rows.
  EXPECT_EQ(line, "Refined 5/2 from 5/6000\n");
  EXPECT_EQ(rows[0], 0.4f);  // the best first
  EXPECT_EQ(rows[4], 0.3f);
}

TEST(ProposalLayer, ShapesAreChecked) {
  Ref<ProposalLayer> layer(ProposalLayer::create(5, 0.5f, 1, 1, 1, 1));
  EXPECT_EQ(layer->getName(), "ProposalLayer");
  GraphInfo info;
  info.inputShapes = {Shape{10, 2}, Shape{10, 4}};
  EXPECT_EQ(failureOf([&] { layer->getGraphInfo(info); }), "ProposalLayer - expected 3 inputs");
  info.inputShapes = {Shape{10, 2}, Shape{10, 4}, Shape{40}};
  EXPECT_EQ(failureOf([&] { layer->getGraphInfo(info); }), "ProposalLayer - expected 2 dimensional inputs");
  info.inputShapes = {Shape{10, 2}, Shape{10, 4}, Shape{9, 4}};
  EXPECT_EQ(failureOf([&] { layer->getGraphInfo(info); }), "ProposalLayer - different anchor count");
  info.inputShapes = {Shape{10, 2}, Shape{10, 3}, Shape{10, 4}};
  EXPECT_EQ(failureOf([&] { layer->getGraphInfo(info); }), "ProposalLayer - bad input width");
  info.inputShapes = {Shape{10, 2}, Shape{10, 4}, Shape{10, 4}};
  layer->getGraphInfo(info);
  EXPECT_EQ(info.outputShape, (Shape{5, 4}));
  EXPECT_EQ(info.outputType, TensorType::f32);
  auto f = [](Shape s) { return Ref<Tensor>(new Tensor(TensorType::f32, s)); };
  EXPECT_EQ(failureOf([&] { layer->runMany({f({3, 2}), f({3, 4}), f({3, 2})}, nullptr); }),
            "ProposalLayer - bad input width");
  EXPECT_EQ(failureOf([&] { layer->runMany({f({3, 2}), f({3, 4})}, nullptr); }), "ProposalLayer - expected 3 inputs");
  EXPECT_EQ(failureOf([&] { ProposalLayer::create(-1, 0.5f, 1, 1, 1, 1); }), "ProposalLayer - bad max boxes");
  // Zero rows is a valid limit, unlike -1: the anchor still survives and is counted, but the
  // output is empty.
  Ref<ProposalLayer> none(ProposalLayer::create(0, 0.5f, 1, 1, 1, 1));
  std::string line;
  EXPECT_TRUE(propose(*none, {{0.9f, {0.1f, 0.1f, 0.2f, 0.2f}, still}}, &line).empty());
  EXPECT_EQ(line, "Refined 1/0 from 1/6000\n");
}
