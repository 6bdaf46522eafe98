// Row and column operations on 2-axis Float32 batch tensors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "CoreTestSupport.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {
namespace {

using coretest::failureOf;

// Missing values are padded with -9, which the tests use as a marker: a cell that still holds -9
// was not written. Without values the whole batch is marked.
Ref<Tensor> batchOf(int64_t rows, int64_t cols, std::vector<float> values = {}) {
  values.resize(static_cast<size_t>(rows * cols), -9.0f);
  return new Tensor(TensorType::f32, {rows, cols}, values.data());
}

// Finds the row through the stride instead of assuming that rows are packed, then copies only the
// visible columns.
std::vector<float> rowOf(const Tensor& t, int64_t r) {
  const float* p = t.cpuRead<float>() + r * t.strides()[0];
  return std::vector<float>(p, p + t.shape()[1]);
}

TEST(TensorBatch, GetArgMax) {
  const float nan = std::nanf("");
  // Row 0 has its maximum 3 in columns 1 and 2 and reports 1. Row 2 starts with NaN, which no
  // later value replaces because comparisons with NaN are false, so it reports 0. In row 3 the NaN
  // is passed over and column 2 wins.
  auto t = batchOf(4, 3, {1, 3, 3, 5, 4, 2, nan, 1, 2, 1, nan, 2});
  std::vector<int32_t> out(4, -1);
  t->getArgMax(out.data(), 4);
  // Ties keep the first column; a NaN never replaces the best value.
  EXPECT_EQ(out, (std::vector<int32_t>{1, 0, 0, 2}));

  // With a single column the answer is 0 whatever the values are.
  auto narrow = batchOf(2, 1, {5, 6});
  std::vector<int32_t> zeros(2, -1);
  narrow->getArgMax(zeros.data(), 2);
  EXPECT_EQ(zeros, (std::vector<int32_t>{0, 0}));
}

TEST(TensorBatch, GetColumnAndWeightedColumn) {
  auto t = batchOf(2, 3, {9, 1, 3, 0, -2, 0.5f});
  float out[2];
  // Each result is scale times the column's value plus offset. The expected values are worked out
  // in single precision, since the comparison is exact and 0.1 differs between float and double.
  t->getColumn(out, 2, 1, 0.5, 0.1);
  EXPECT_EQ(out[0], 0.5f * 1.0f + 0.1f);
  EXPECT_EQ(out[1], 0.5f * -2.0f + 0.1f);

  // The first weight is a bias added as it is; weight i after that multiplies column i.
  const float w[] = {0.5f, 2, 1};
  Ref<Tensor> weights = new Tensor(TensorType::f32, {3}, w);
  t->getColumnWeighted(out, 2, *weights);
  EXPECT_EQ(out[0], 5.5f);  // 0.5 + 2 x 1 + 1 x 3: column 0 (9) is not used
  EXPECT_EQ(out[1], 0.5f + 2 * -2.0f + 0.5f);

  // One weight leaves only the bias. The row count of 1 is smaller than the batch, which is
  // allowed.
  Ref<Tensor> bias = new Tensor(TensorType::f32, {1}, w);
  t->getColumnWeighted(out, 1, *bias);
  EXPECT_EQ(out[0], 0.5f);
}

TEST(TensorBatch, SetHot) {
  auto t = batchOf(3, 6);
  const int32_t values[] = {2, 0, 7};
  // Clears the group of four columns from column 1, then writes a 1 at start plus class: class 2
  // marks column 3. Class 7 lies outside the group, so its row is only cleared, and columns 0 and
  // 5 keep their marker.
  t->setHot(values, 3, 1, 4);
  EXPECT_EQ(rowOf(*t, 0), (std::vector<float>{-9, 0, 0, 1, 0, -9}));
  EXPECT_EQ(rowOf(*t, 1), (std::vector<float>{-9, 0, 0, 0, 0, -9}));  // class 0 is never marked
  EXPECT_EQ(rowOf(*t, 2), (std::vector<float>{-9, 0, 0, 0, 0, -9}));
  // Both ends of the class range: -1 marks nothing, while 3 is the last class of a group of four
  // and lands in column 4.
  const int32_t edge[] = {-1, 3};
  t->setHot(edge, 2, 1, 4);
  EXPECT_EQ(rowOf(*t, 0), (std::vector<float>{-9, 0, 0, 0, 0, -9}));
  EXPECT_EQ(rowOf(*t, 1), (std::vector<float>{-9, 0, 0, 0, 1, -9}));
}

TEST(TensorBatch, SetColumnCodes) {
  const float pi = 3.1415927f;
  auto t = batchOf(1, 10);
  const float value[] = {0.3f};

  // Multi-level sine code over 8 slots.
  t->setColumn(value, 1, 1, 8, 1.0, 0.0, 1);
  // Slot 0 holds the value and slot 1 its sine. After that the level of 2 owns slots 2 and 3, and
  // the level of 4 owns slots 4 to 7, with one slot set in each: for 0.3 these are 2 + int(0.6) =
  // 2 and 4 + int(1.2) = 5. The group starts at column 1, so they appear in columns 3 and 6.
  const float x = 0.3f, p = x * pi;
  EXPECT_EQ(rowOf(*t, 0), (std::vector<float>{-9, x, std::sin(p), std::sin(2.0f * p), 0, 0, std::sin(4.0f * p), 0,
                                              0, -9}));

  // Cosine code, with the value normalised by scale and offset.
  const float raw[] = {2.0f};
  t->setColumn(raw, 1, 0, 3, 4.0, 0.8, 0);
  // The offset is taken off before scaling, giving about 1.2 / 4 = 0.3. Multiplying by the rounded
  // reciprocal can differ in the last bit from a division, and the checks are exact. Slot k then
  // holds the cosine of k times the angle.
  const float y = (2.0f - 0.8f) * static_cast<float>(1.0 / 4.0), q = y * pi;
  EXPECT_EQ(rowOf(*t, 0)[0], y);
  EXPECT_EQ(rowOf(*t, 0)[1], std::cos(q));
  EXPECT_EQ(rowOf(*t, 0)[2], std::cos(2.0f * q));

  // A width below 2 writes the value alone.
  t->setColumn(raw, 1, 9, 0, 1.0, 0.0, 1);
  EXPECT_EQ(rowOf(*t, 0)[9], 2.0f);
}

TEST(TensorBatch, SetColumnSineCodeStaysInsideItsGroup) {
  // Width 6: the level of 4 covers slots 4 .. 7 but the group ends at 5.
  const struct {
    // The slot is 4 + int(4 x value): 0.1 gives 4 and 0.3 gives 5, whereas 0.6 gives 6 and 0.9
    // gives 7, both past the group.
    float value;
    int hotSlot;  // of the level of 4, or -1 when it falls past the group
  } cases[] = {{0.3f, 5}, {0.1f, 4}, {0.6f, -1}, {0.9f, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto t = batchOf(2, 8);
    t->setColumn(&c.value, 1, 0, 6, 1.0, 0.0, 1);
    const std::vector<float> row = rowOf(*t, 0);
    // Columns 6 and 7 follow the group and must keep their marker even when the code's slot would
    // fall there.
    EXPECT_EQ(row[6], -9.0f);
    EXPECT_EQ(row[7], -9.0f);
    EXPECT_EQ(rowOf(*t, 1), std::vector<float>(8, -9.0f));
    const float expected = c.hotSlot < 0 ? 0.0f : std::sin(4.0f * (c.value * 3.1415927f));
    // At most one of the two slots is non-zero, so their sum checks the value without regard to
    // which one was set.
    EXPECT_EQ(row[4] + row[5], expected);
  }
}

TEST(TensorBatch, Failures) {
  auto t = batchOf(2, 3);
  Ref<Tensor> flat = new Tensor(TensorType::f32, {6});
  Ref<Tensor> ints = new Tensor(TensorType::s32, {2, 3});
  Ref<Tensor> cube = new Tensor(TensorType::f32, {1, 2, 3});
  const float w4[] = {1, 2, 3, 4};
  Ref<Tensor> longWeights = new Tensor(TensorType::f32, {4}, w4);
  Ref<Tensor> weights64 = new Tensor(TensorType::f64, {2});
  Ref<Tensor> noWeights = new Tensor(TensorType::f32, {0});
  // The first axis is 2 but there are no elements, so the number of weights cannot be taken from
  // the first axis alone.
  Ref<Tensor> hollowWeights = new Tensor(TensorType::f32, {2, 0});
  float f[4] = {};
  int32_t i[4] = {};

  const struct {
    std::function<void(Tensor&)> call;
    const char* name;
  } ops[] = {
      {[&](Tensor& x) { x.getArgMax(i, 1); }, "getArgMax"},
      {[&](Tensor& x) { x.getColumn(f, 1, 0, 1, 0); }, "getColumn"},
      {[&](Tensor& x) { x.getColumnWeighted(f, 1, *t); }, "getColumnWeighted"},
      {[&](Tensor& x) { x.setColumn(f, 1, 0, 1, 1, 0, 0); }, "setColumn"},
      {[&](Tensor& x) { x.setHot(i, 1, 0, 1); }, "setHot"},
  };
  // The three wrong tensors each break one condition: one axis, an integer type, and three axes.
  for (const auto& op : ops)
    for (Tensor* wrong : {flat.get(), ints.get(), cube.get()})
      EXPECT_EQ(failureOf([&] { op.call(*wrong); }), std::string(op.name) + " - only for 2D Floats");

  // Here the batch has the right kind, 2 x 3, and an argument is out of range. In the
  // getColumnWeighted call with 3 rows, t also serves as six weights for three columns, yet the
  // row count is what gets reported. With INT32_MAX as start, adding the width in 32 bits would
  // overflow, and the call must still be refused.
  const struct {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { t->getArgMax(i, 3); }, "getArgMax - row count out of range"},
      {[&] { t->getArgMax(i, -1); }, "getArgMax - row count out of range"},
      {[&] { t->getColumn(f, 3, 0, 1, 0); }, "getColumn - row count out of range"},
      {[&] { t->getColumn(f, 2, 3, 1, 0); }, "getColumn - columns out of range"},
      {[&] { t->getColumn(f, 2, -1, 1, 0); }, "getColumn - columns out of range"},
      {[&] { t->getColumnWeighted(f, 3, *t); }, "getColumnWeighted - row count out of range"},
      {[&] { t->getColumnWeighted(f, 2, *longWeights); }, "getColumnWeighted - too few columns"},
      {[&] { t->getColumnWeighted(f, 2, *weights64); }, "getColumnWeighted - weights must be Float32"},
      {[&] { t->getColumnWeighted(f, 2, *noWeights); }, "getColumnWeighted - too few weights"},
      {[&] { t->getColumnWeighted(f, 2, *hollowWeights); }, "getColumnWeighted - too few weights"},
      {[&] { t->setColumn(f, 3, 0, 1, 1, 0, 0); }, "setColumn - row count out of range"},
      {[&] { t->setColumn(f, 2, 1, 3, 1, 0, 1); }, "setColumn - columns out of range"},
      {[&] { t->setColumn(f, 2, 3, 0, 1, 0, 1); }, "setColumn - columns out of range"},  // slot 0 is written
      {[&] { t->setColumn(f, 2, -1, 2, 1, 0, 0); }, "setColumn - columns out of range"},
      {[&] { t->setHot(i, 3, 0, 1); }, "setHot - row count out of range"},
      {[&] { t->setHot(i, 2, 2, 2); }, "setHot - columns out of range"},
      {[&] { t->setHot(i, 2, INT32_MAX, 2); }, "setHot - columns out of range"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.call), c.message);
  // The markers show that the ranges are checked before the first write, not row by row along the
  // way.
  EXPECT_EQ(rowOf(*t, 0), std::vector<float>(3, -9.0f));  // nothing was written
  EXPECT_EQ(rowOf(*t, 1), std::vector<float>(3, -9.0f));
  EXPECT_EQ(failureOf([&] { t->setHot(i, 2, 3, 0); }), "");  // an empty group at the row's end
}

}  // namespace
}  // namespace tessel
