// The less common model records (Dense, Proposal, YoloReorder, YoloOutput)
// loaded from committed files and run through the model, compared with the
// layer built directly from the same record values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "GraphTestSupport.h"
#include "TensorValues.h"
#include "TsxTestSupport.h"
#include "tessel/native/graph/TsxReader.h"
#include "tessel/native/layers/ProposalLayer.h"
#include "tessel/native/layers/YoloOutput.h"

using namespace tessel;
using graphtest::failureOf;
using graphtest::fixture;
using graphtest::floats;
using graphtest::loadModel;
using graphtest::valuesOf;

namespace {

// The layer records of a version-1 file, as the loader sees them.
std::vector<TsxRecord> recordsOf(const std::vector<uint8_t>& bytes) {
  TsxReader reader(bytes.data(), bytes.size());
  std::vector<TsxRecord> records;
  // The record count comes first and is read once, in the initialiser; the reader then moves
  // forward one record per step.
  for (int32_t i = 0, n = reader.readInt(); i < n; ++i) records.push_back(reader.readRecord());
  return records;
}

Ref<Tensor> ramp(Shape shape, float scale, float offset) {
  Ref<Tensor> t(new Tensor(TensorType::f32, std::move(shape)));
  float* p = t->cpuWrite<float>();
  // 7 and 23 share no factor, so 23 neighbouring elements all differ and a swapped index shows.
  // With scale 0.25 and offset -2 the first three values are -2, -0.25 and 1.5.
  for (int64_t i = 0; i < t->elementCount(); ++i) p[i] = offset + scale * static_cast<float>((i * 7) % 23);
  return t;
}

Ref<Tensor> weightsOf(const TsxRecord& r) {
  return floats(Shape(r.weightDims.begin(), r.weightDims.end()), r.weights);
}

}  // namespace

TEST(TsxOtherLayers, DenseRecordMultipliesAddsBiasAndAppliesItsActivation) {
  const std::vector<uint8_t> bytes = fixture("dense.tsx");
  const TsxRecord dense = recordsOf(bytes)[2];
  Ref<TsxModel> m = loadModel(bytes);
  Ref<Tensor> in = ramp({4, 4, 3}, 0.25f, -2.0f);
  Ref<Tensor> out = m->run(in, false);
  // The 4 x 4 map is treated as 16 rows of 3 values, so output row r belongs to cell (r / 4, r %
  // 4).
  ASSERT_EQ(out->shape(), (Shape{16, 5}));
  const std::vector<float> x = valuesOf(*in), y = valuesOf(*out);
  bool anyClamped = false, anyPositive = false;
  for (int r = 0; r < 16; ++r)
    for (int u = 0; u < 5; ++u) {
      double sum = dense.bias[u];
      // Weights lie unit by unit, 3 to a unit: unit 2, input 1 is at 2 * 3 + 1 = 7.
      for (int i = 0; i < 3; ++i) sum += static_cast<double>(x[r * 3 + i]) * dense.weights[u * 3 + i];
      const double expected = std::max(sum, 0.0);  // the record's ReLU
      // The reference sum is built in double and the layer's output is float, hence a tolerance
      // that grows with the value.
      EXPECT_NEAR(y[r * 5 + u], expected, 1e-5 * (1 + std::fabs(expected))) << r << "," << u;
      (expected == 0 ? anyClamped : anyPositive) = true;
    }
  EXPECT_TRUE(anyClamped && anyPositive);  // the activation was applied, not dropped
}

TEST(TsxOtherLayers, ProposalRecordPassesCountOverlapAndTheFourScalesInOrder) {
  const std::vector<uint8_t> bytes = fixture("proposal.tsx");
  const std::vector<TsxRecord> records = recordsOf(bytes);
  const TsxRecord& p = records[4];
  ASSERT_EQ(p.weights.size(), 4u);
  Ref<TsxModel> m = loadModel(bytes);
  Ref<Tensor> in = ramp({4, 4, 2}, 0.04f, 0.0f);
  Ref<Tensor> out = m->run(in, false);
  ASSERT_EQ(out->shape(), (Shape{5, 4}));

  Ref<Layer> direct(ProposalLayer::create(p.intParam, p.floatParam, p.weights[0], p.weights[1], p.weights[2],
                                          p.weights[3]));
  // The direct call gets the scores as 16 x 2, the same 32 values in the same order; records 2 and
  // 3 supply the other two inputs.
  Ref<Tensor> scores = floats({16, 2}, valuesOf(*in));
  Ref<Tensor> expected =
      direct->runMany({scores, weightsOf(records[2]), weightsOf(records[3])}, nullptr);
  // Both sides run the same kind of layer on the same values, so they have to match exactly.
  EXPECT_EQ(valuesOf(*out), valuesOf(*expected));
  // The scales reached the layer in file order: reversed ones decode
  // differently.
  Ref<Layer> reversed(ProposalLayer::create(p.intParam, p.floatParam, p.weights[3], p.weights[2], p.weights[1],
                                            p.weights[0]));
  EXPECT_NE(valuesOf(*out),
            valuesOf(*reversed->runMany({scores, weightsOf(records[2]), weightsOf(records[3])}, nullptr)));
}

TEST(TsxOtherLayers, ProposalRecordWithoutFourScalesIsRefused) {
  EXPECT_EQ(failureOf([] { loadModel(fixture("err_proposal_three_scales.tsx")); }),
            "Proposal - missing delta scales");
}

TEST(TsxOtherLayers, YoloReorderRecordGathersTwoByTwoBlocks) {
  Ref<TsxModel> m = loadModel(fixture("yolo_reorder.tsx"));
  Ref<Tensor> in = ramp({4, 8, 3}, 1.0f, 0.0f);
  Ref<Tensor> out = m->run(in, false);
  ASSERT_EQ(out->shape(), (Shape{2, 4, 12}));
  const std::vector<float> x = valuesOf(*in), y = valuesOf(*out);
  auto at = [&](int r, int c, int ch) { return x[(r * 8 + c) * 3 + ch]; };
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) {
      const float* o = &y[(r * 4 + c) * 12];
      // The four cells of a block are taken down the left column and then down the right. For r =
      // 1, c = 2 they are (2, 4), (3, 4), (2, 5) and (3, 5), and each brings its 3 channels, hence
      // 12.
      const int rows[4] = {2 * r, 2 * r + 1, 2 * r, 2 * r + 1}, cols[4] = {2 * c, 2 * c, 2 * c + 1, 2 * c + 1};
      for (int k = 0; k < 4; ++k)
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(o[k * 3 + ch], at(rows[k], cols[k], ch)) << r << c << k << ch;
    }
}

TEST(TsxOtherLayers, YoloOutputRecordTakesStrideClassesAndAnchorsFromTheRecord) {
  const std::vector<uint8_t> bytes = fixture("yolo_output.tsx");
  const TsxRecord rec = recordsOf(bytes)[1];
  Ref<TsxModel> m = loadModel(bytes);
  Ref<Tensor> in = ramp({4, 4, 14}, 0.05f, 0.0f);
  Ref<Tensor> out = m->run(in, false);
  ASSERT_EQ(out->shape(), (Shape{32, 7}));  // 4 x 4 cells x 2 anchors, 2 classes + 5
  // 8 is the stride and 2 the class count; the anchors come from the record's weights.
  Ref<Layer> direct(YoloOutput::create(8, 0, 2, weightsOf(rec).get()));
  EXPECT_EQ(valuesOf(*out), valuesOf(*direct->run(in, nullptr)));
  // Cell (0, 1), anchor 1: x = (2 q0 - 0.5 + 1) x 8, w = (2 q2)^2 x 23.
  const std::vector<float> x = valuesOf(*in), y = valuesOf(*out);
  // Cell 1 starts at 14 and its second anchor 7 later, at 21, in input and output alike, because
  // both keep 7 values per anchor. Here q[0] is 0.05 * (147 % 23) = 0.45, so x is (0.9 - 0.5 + 1)
  // * 8 = 11.2.
  const float* q = &x[(1 * 2 + 1) * 7];
  const float* o = &y[(1 * 2 + 1) * 7];
  EXPECT_FLOAT_EQ(o[0], (2 * q[0] - 0.5f + 1) * 8);
  EXPECT_FLOAT_EQ(o[2], (2 * q[2]) * (2 * q[2]) * 23);
}
