// Tensor members of two operands: add (plain and weighted), div, mult and
// maxOf (whole tensors, broadcast, and the 2-D window at an offset).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CoreTestSupport.h"
#include "support/NativeTensors.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {
namespace {

using coretest::failureOf;

using testhost::tensorOf;

using testhost::elementsOf;

Ref<Tensor> floats(const std::vector<float>& v, Shape shape = {}) { return tensorOf(TensorType::f32, v, shape); }

TEST(TensorArithmetic, Add) {
  auto a = floats({1, 2});
  auto b = floats({3, 4});
  Ref<Tensor> sum = a->add(b, false);
  EXPECT_NE(sum.get(), a.get());
  EXPECT_EQ(sum->type(), TensorType::f32);
  EXPECT_EQ(elementsOf<float>(*sum), (std::vector<float>{4, 6}));
  EXPECT_EQ(elementsOf<float>(*a), (std::vector<float>{1, 2}));
  EXPECT_EQ(a->add(b, true).get(), a.get());
  EXPECT_EQ(elementsOf<float>(*a), (std::vector<float>{4, 6}));

  auto c = floats({1, 2});
  c->add(b, true, 0.5, 2.0);
  EXPECT_EQ(elementsOf<float>(*c), (std::vector<float>{6.5f, 9.0f}));
  EXPECT_EQ(elementsOf<float>(*floats({1, 2})->add(b, false, 0.5, 2.0)), (std::vector<float>{6.5f, 9.0f}));
  // A NaN weight makes the weighted form: the result is NaN, not the sum.
  EXPECT_TRUE(std::isnan(elementsOf<float>(*floats({1})->add(floats({1}), false, std::nan(""), 1.0))[0]));

  // In place keeps this tensor's type; not in place is always Float32.
  auto i = tensorOf<int32_t>(TensorType::s32, {7, -7});
  Ref<Tensor> f = i->add(tensorOf<int32_t>(TensorType::s32, {1, 1}), false);
  EXPECT_EQ(f->type(), TensorType::f32);
  EXPECT_EQ(elementsOf<float>(*f), (std::vector<float>{8, -6}));
  i->add(tensorOf<int32_t>(TensorType::s32, {1, 1}), true);
  EXPECT_EQ(i->type(), TensorType::s32);
  EXPECT_EQ(elementsOf<int32_t>(*i), (std::vector<int32_t>{8, -6}));
}

TEST(TensorArithmetic, BroadcastOverOneAxis) {
  auto a = floats({1, 2, 3, 4, 5, 6}, {2, 3});
  auto column = floats({10, 20}, {2, 1});
  EXPECT_EQ(elementsOf<float>(*a->add(column, false)), (std::vector<float>{11, 12, 13, 24, 25, 26}));
  auto row = floats({1, 2, 4}, {1, 3});
  a->mult(row, true);
  EXPECT_EQ(elementsOf<float>(*a), (std::vector<float>{1, 4, 12, 4, 10, 24}));
}

TEST(TensorArithmetic, DivAndMultIntoFloat32) {
  auto a = tensorOf<int32_t>(TensorType::s32, {8, 9, -6});
  auto b = tensorOf<int32_t>(TensorType::s32, {2, 3, 3});
  Ref<Tensor> q = a->div(b, false);
  EXPECT_EQ(q->type(), TensorType::f32);
  EXPECT_EQ(elementsOf<float>(*q), (std::vector<float>{4, 3, -2}));
  Ref<Tensor> p = a->mult(b, false);
  EXPECT_EQ(p->type(), TensorType::f32);
  EXPECT_EQ(elementsOf<float>(*p), (std::vector<float>{16, 27, -18}));
  EXPECT_EQ(elementsOf<int32_t>(*a), (std::vector<int32_t>{8, 9, -6}));
  auto f = floats({1, 3});
  f->div(floats({4, 2}), true);
  EXPECT_EQ(elementsOf<float>(*f), (std::vector<float>{0.25f, 1.5f}));
}

TEST(TensorArithmetic, ShapeFailuresChangeNothing) {
  auto a = floats({1, 2, 3, 4, 5, 6}, {2, 3});
  const struct {
    Shape other;
    const char* message;
  } cases[] = {
      {{6}, "Tensor dimension mismatch"},
      {{1, 1}, "Only one broadcast dimension supported"},
      {{2, 2}, "axis size mismatch"},
      {{3, 3}, "axis size mismatch"},
  };
  for (const auto& c : cases) {
    Ref<Tensor> other = new Tensor(TensorType::f32, c.other);
    other->zero();
    EXPECT_EQ(failureOf([&] { a->add(other, true); }), c.message);
    EXPECT_EQ(failureOf([&] { a->mult(other, false); }), c.message);
    EXPECT_EQ(failureOf([&] { a->maxOf(other, false); }), c.message);
  }
  EXPECT_EQ(elementsOf<float>(*a), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(TensorArithmetic, MaxOfWholeTensors) {
  auto a = tensorOf<uint8_t>(TensorType::u8, {10, 200, 30});
  auto b = floats({20.7f, 100, std::nanf("")});
  Ref<Tensor> m = a->maxOf(b, false);
  EXPECT_EQ(m->type(), TensorType::u8);
  EXPECT_EQ(elementsOf<uint8_t>(*m), (std::vector<uint8_t>{20, 200, 30}));  // NaN never wins
  a->maxOf(b, true);
  EXPECT_EQ(elementsOf<uint8_t>(*a), (std::vector<uint8_t>{20, 200, 30}));
}

TEST(TensorArithmetic, MaxOfWindow) {
  std::vector<float> base(20);
  for (int i = 0; i < 20; ++i) base[i] = static_cast<float>(i);
  auto a = floats(base, {4, 5});
  auto b = floats({100, 0, 100, 100}, {2, 2});
  // Not in place: a new 2 x 2 tensor of this tensor's type.
  Ref<Tensor> m = a->maxOf(b, false, {1, 2});
  EXPECT_EQ(m->shape(), (Shape{2, 2}));
  EXPECT_EQ(m->type(), TensorType::f32);
  EXPECT_EQ(elementsOf<float>(*m), (std::vector<float>{100, 8, 100, 100}));
  // In place: only rows 1-2, columns 2-3 change.
  EXPECT_EQ(a->maxOf(b, true, {1, 2}).get(), a.get());
  std::vector<float> expected = base;
  expected[7] = 100;
  expected[12] = 100;
  expected[13] = 100;
  EXPECT_EQ(elementsOf<float>(*a), expected);
  // H x W x 1 operands are planes too; the window may touch the far edges.
  auto planeA = tensorOf<int16_t>(TensorType::s16, {1, 2, 3, 4, 5, 6}, {2, 3, 1});
  auto planeB = tensorOf<int16_t>(TensorType::s16, {9, 0}, {1, 2, 1});
  planeA->maxOf(planeB, true, {1, 1});
  EXPECT_EQ(elementsOf<int16_t>(*planeA), (std::vector<int16_t>{1, 2, 3, 4, 9, 6}));
}

// A tensor of more than one channel is read as rows of its axis-1 length:
// 2 x 2 x 3 holds 0..11 as six rows of two, and a 2 x 2 window at row 4
// covers elements 8, 9, 10 and 11.
TEST(TensorArithmetic, MaxOfWindowOnRowsOfAxisOneLength) {
  std::vector<int16_t> base(12);
  for (int i = 0; i < 12; ++i) base[i] = static_cast<int16_t>(i);
  auto a = tensorOf<int16_t>(TensorType::s16, base, {2, 2, 3});
  auto b = tensorOf<int16_t>(TensorType::s16, {100, -1, -1, 100}, {2, 2});
  Ref<Tensor> m = a->maxOf(b, false, {4, 0});
  EXPECT_EQ(m->shape(), (Shape{2, 2}));
  EXPECT_EQ(m->type(), TensorType::s16);
  EXPECT_EQ(elementsOf<int16_t>(*m), (std::vector<int16_t>{100, 9, 10, 100}));
  EXPECT_EQ(elementsOf<int16_t>(*a), base);
  a->maxOf(b, true, {4, 0});
  EXPECT_EQ(elementsOf<int16_t>(*a), (std::vector<int16_t>{0, 1, 2, 3, 4, 5, 6, 7, 100, 9, 10, 100}));
  // The last row and column of the rows are reachable: 1 x 1 at [5, 1] is element 11.
  auto corner = tensorOf<int16_t>(TensorType::s16, {50}, {1, 1});
  EXPECT_EQ(elementsOf<int16_t>(*a->maxOf(corner, false, {5, 1})), (std::vector<int16_t>{100}));
  EXPECT_EQ(elementsOf<int16_t>(*a->maxOf(corner, false, {5, 0})), (std::vector<int16_t>{50}));
}

TEST(TensorArithmetic, MaxOfWindowFailures) {
  auto a = floats(std::vector<float>(20, 0.0f), {4, 5});
  auto b = floats({1, 1, 1, 1}, {2, 2});
  EXPECT_EQ(failureOf([&] { a->maxOf(b, true, {1}); }), "Tensor::maxOf offset - should be 2D");
  EXPECT_EQ(failureOf([&] { a->maxOf(b, true, {1, 2, 3}); }), "Tensor::maxOf offset - should be 2D");

  const struct {
    Shape other;
    const char* line;
  } notPlanes[] = {{{2, 2, 3}, "inshape 3:3\n"}, {{4}, "inshape 1:0\n"}, {{1, 2, 2, 1}, "inshape 4:2\n"}};
  for (const auto& c : notPlanes) {
    Ref<Tensor> other = new Tensor(TensorType::f32, c.other);
    testing::internal::CaptureStdout();
    const std::string failure = failureOf([&] { a->maxOf(other, true, {0, 0}); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(failure, "Tensor::maxOf tensor - should be 2D");
  }

  // The window must lie inside this tensor's plane.
  const std::vector<int64_t> outside[] = {{3, 0}, {0, 4}, {-1, 0}, {0, -1}, {3, 4}};
  for (const auto& offset : outside) {
    EXPECT_EQ(failureOf([&] { a->maxOf(b, true, offset); }), "Tensor::maxOf offset - out of bounds");
    EXPECT_EQ(failureOf([&] { a->maxOf(b, false, offset); }), "Tensor::maxOf offset - out of bounds");
  }
  // A 2 x 2 x 3 tensor holds six rows of two: the window must lie inside those.
  auto cube = floats(std::vector<float>(12, 0.0f), {2, 2, 3});
  for (const std::vector<int64_t>& offset : {std::vector<int64_t>{5, 0}, std::vector<int64_t>{0, 1}})
    EXPECT_EQ(failureOf([&] { cube->maxOf(b, true, offset); }), "Tensor::maxOf offset - out of bounds");
  EXPECT_EQ(elementsOf<float>(*cube), std::vector<float>(12, 0.0f));
  auto flat = floats(std::vector<float>(20, 0.0f), {20});
  EXPECT_EQ(failureOf([&] { flat->maxOf(b, true, {0, 0}); }), "Tensor::maxOf offset - out of bounds");
  EXPECT_EQ(elementsOf<float>(*a), std::vector<float>(20, 0.0f));
  // A window at the far corner is inside.
  EXPECT_EQ(failureOf([&] { a->maxOf(b, true, {2, 3}); }), "");
}

}  // namespace
}  // namespace tessel
