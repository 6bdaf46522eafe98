// Non-maximum suppression along one axis.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ReductionTestSupport.h"
#include "tessel/native/kernels/SuppressNonMax.h"

using namespace tessel;
using namespace redtest;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class Tag>
std::vector<double> suppressed(std::vector<double> line) {
  Ref<Tensor> t = tensorOf<Tag>({static_cast<int64_t>(line.size())}, line);
  t->suppressNonMaxOverAxis(0);
  return doublesOf(*t);
}

// Equal element by element, NaN matching NaN.
void expectLine(const std::vector<double>& got, const std::vector<double>& want) {
  // The size check has to stop the helper here, or the loop could index past the end of `want`.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(std::isnan(want[i]) ? std::isnan(got[i]) : got[i] == want[i]) << "element " << i << " is " << got[i];
}

TEST(SuppressNonMax, LineRule) {
  struct Case {
    std::vector<double> in, out;
  } cases[] = {
      {{1, 3, 2}, {0, 3, 0}},
      {{0, 2, 1, 3, 0}, {0, 2, 0, 3, 0}},
      {{1, 5, 5, 1}, {0, 0, 5, 0}},
      {{9, 5, 5, 1}, {0, 0, 5, 0}},  // the plateau's last element survives whatever precedes it
      {{5, 5, 5}, {0, 0, 0}},
      {{1, 2, 3}, {0, 0, 0}},
      {{3, 2, 1}, {0, 0, 0}},
      {{5, 9, 8, 7, 1}, {0, 9, 0, 0, 0}},  // 7 meets 8, the value before suppression
      {{2, 5}, {0, 5}},
      {{5, 2}, {5, 0}},
      {{4, 4}, {0, 4}},
      {{7}, {7}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    // The inputs are small non-negative integers, which all four types hold exactly, so one
    // expected line serves signed, unsigned and floating comparisons.
    expectLine(suppressed<f32>(c.in), c.out);
    expectLine(suppressed<s32>(c.in), c.out);
    expectLine(suppressed<f16>(c.in), c.out);
    expectLine(suppressed<u64>(c.in), c.out);
  }
}

TEST(SuppressNonMax, SignednessAndNaN) {
  // The byte for 200 is the byte for -56 in the s8 line below: it is a peak when compared as
  // unsigned and a low point when compared as signed.
  expectLine(suppressed<u8>({10, 200, 100}), {0, 200, 0});
  expectLine(suppressed<s8>({10, -56, 100}), {0, 0, 0});
  // An element is dropped only when a comparison with a neighbour holds. Comparisons with NaN are
  // false, so an inner NaN survives, and a NaN neighbour cannot suppress anything.
  expectLine(suppressed<f32>({1, kNaN, 1}), {0, kNaN, 0});
  expectLine(suppressed<f32>({1, 3, kNaN}), {0, 3, 0});
  expectLine(suppressed<f64>({5, 4, kNaN, 0}), {0, 0, kNaN, 0});  // right neighbour NaN, left larger
  expectLine(suppressed<f64>({kNaN, 4, 3, 0}), {0, 4, 0, 0});     // NaN on the left: the right decides
  expectLine(suppressed<f32>({kNaN, 1}), {0, 1});
  expectLine(suppressed<f32>({1, kNaN}), {0, kNaN});
  // The Float16 zero is the +0 pattern.
  Ref<Tensor> h = tensorOf<f16>({3}, {-1, 2, -3});
  h->suppressNonMaxOverAxis(0);
  std::vector<Half> e = elementsOf<f16>(*h);
  // Checked on the bits, because expectLine treats -0 and +0 as equal. Both ends were negative, so
  // a zero that kept their sign would show as 0x8000.
  EXPECT_EQ(e[0].bits, 0);
  EXPECT_EQ(e[2].bits, 0);
}

TEST(SuppressNonMax, TwoByThreeAlongBothAxes) {
  // Along axis 1 the second row 4, 0, 6 loses both ends and its middle is already 0. Along axis 0
  // the lines are the pairs (1, 4), (5, 0) and (2, 6), and each keeps its larger element. The call
  // works in place, so the second axis needs a fresh tensor.
  Ref<Tensor> rows = tensorOf<u16>({2, 3}, {1, 5, 2, 4, 0, 6});
  rows->suppressNonMaxOverAxis(1);
  EXPECT_EQ(doublesOf(*rows), (std::vector<double>{0, 5, 0, 0, 0, 0}));
  Ref<Tensor> cols = tensorOf<u16>({2, 3}, {1, 5, 2, 4, 0, 6});
  cols->suppressNonMaxOverAxis(0);
  EXPECT_EQ(doublesOf(*cols), (std::vector<double>{0, 5, 0, 4, 0, 6}));
  Ref<Tensor> one = tensorOf<f32>({1, 1}, {3});
  one->suppressNonMaxOverAxis(0);
  one->suppressNonMaxOverAxis(1);
  EXPECT_EQ(doublesOf(*one), std::vector<double>{3});
}

// The kernel against the plain line step on every axis of several shapes
// (among them more neighbouring lines than one block holds).
template <class Tag>
void checkAgainstLineStep(const Shape& shape, uint64_t seed) {
  using Elem = typename Tag::Elem;
  int64_t count = 1;
  for (int64_t n : shape) count *= n;
  Lcg rng(seed);
  std::vector<double> values;
  for (int64_t i = 0; i < count; ++i) {
    // Eight possible values make equal neighbours and plateaus frequent, and for floating types
    // the value 7 is turned into NaN. The fixed seed makes a failure repeatable.
    const uint32_t r = rng.next() % 8;
    values.push_back(isFloating<Elem> && r == 7 ? kNaN : static_cast<double>(r));
  }
  for (int32_t axis = 0; axis < static_cast<int32_t>(shape.size()); ++axis) {
    SCOPED_TRACE(::testing::Message() << Tag::name << " axis " << axis);
    Ref<Tensor> got = tensorOf<Tag>(shape, values);
    Ref<Tensor> want = tensorOf<Tag>(shape, values);
    got->suppressNonMaxOverAxis(axis);
    // The line step works in place on this second copy, so both tensors must start from the same
    // values.
    Elem* w = want->cpuUpdate<Elem>();
    const int64_t n = shape[static_cast<size_t>(axis)], s = want->strides()[static_cast<size_t>(axis)];
    // Every element whose coordinate along the axis is 0 starts a line.
    for (int64_t i = 0; i < count; ++i)
      if ((i / s) % n == 0) SuppressNonMaxOverAxisLine<Tag>(w + i, s, n);
    // Bytes are compared, so the sign of a zero and the payload of a NaN must match too.
    EXPECT_EQ(bytesOf(*got), bytesOf(*want));
  }
}

TEST(SuppressNonMax, KernelMatchesTheLineStep) {
  // The shapes vary both the line length and the number of lines side by side: {130} is a single
  // line with stride 1, while {2, 2, 513} has 513 adjacent lines along either of its first two
  // axes.
  const Shape shapes[] = {{130}, {70, 3}, {3, 70}, {2, 3, 4, 5}, {2, 2, 67, 3}, {2, 130, 2}, {3, 600}, {2, 2, 513}};
  uint64_t seed = 100;
  for (const Shape& shape : shapes) {
    // The seed grows with each call, so no two combinations of shape and type draw from the same
    // seed.
    checkAgainstLineStep<u8>(shape, ++seed);
    checkAgainstLineStep<s16>(shape, ++seed);
    checkAgainstLineStep<f16>(shape, ++seed);
    checkAgainstLineStep<f32>(shape, ++seed);
    checkAgainstLineStep<f64>(shape, ++seed);
  }
}

TEST(SuppressNonMax, MemberChecks) {
  Ref<Tensor> t = new Tensor(TensorType::f32, Shape{2, 2});
  // The axis must lie in 0 to rank - 1; a negative axis is refused, not counted from the end.
  EXPECT_EQ(failureOf([&] { t->suppressNonMaxOverAxis(2); }), "axis out of range");
  EXPECT_EQ(failureOf([&] { t->suppressNonMaxOverAxis(-1); }), "axis out of range");
  Ref<Tensor> five = new Tensor(TensorType::f32, Shape{1, 1, 1, 1, 1});
  // Axis 0 is valid here, so the message can only come from the limit on the number of axes.
  EXPECT_EQ(failureOf([&] { five->suppressNonMaxOverAxis(0); }), "suppressNonMaxOverAxis only implemented on dimensions <=4");
  Ref<Tensor> empty = new Tensor(TensorType::f32, Shape{0, 3});
  // An empty message means the call did not fail: a tensor without elements is accepted as long as
  // its axis is valid.
  EXPECT_EQ(failureOf([&] { empty->suppressNonMaxOverAxis(1); }), "");
}

}  // namespace
