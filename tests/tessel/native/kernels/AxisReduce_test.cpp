// Axis reductions: position of the first maximum, maximum and sum.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ReductionTestSupport.h"
#include "tessel/native/kernels/AxisReduce.h"

using namespace tessel;
using namespace redtest;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Holds no state; it lets gtest run each typed test once per tag. A tag supplies the element type
// as Elem and the tensor's runtime type as type.
template <class Tag>
struct AxisReduceTyped : ::testing::Test {};
using AllTags = ::testing::Types<s8, u8, s16, u16, s32, u32, s64, u64, f16, f32, f64>;
TYPED_TEST_SUITE(AxisReduceTyped, AllTags);

// The values are small and not negative so that all eleven element types hold them exactly. The 9
// stands at index 5 and the line adds up to 31. Only the maximum keeps the input's type: positions
// are s32 and sums f32.
TYPED_TEST(AxisReduceTyped, OneLineGivesPositionMaximumAndSum) {
  Ref<Tensor> t = tensorOf<TypeParam>({8}, {3, 1, 4, 1, 5, 9, 2, 6});
  Ref<Tensor> arg = t->argMaxOverAxis(0, false);
  Ref<Tensor> max = t->maxOverAxis(0, false);
  Ref<Tensor> sum = t->sumOverAxis(0, false);
  EXPECT_EQ(arg->type(), TensorType::s32);
  EXPECT_EQ(max->type(), TypeParam::type);
  EXPECT_EQ(sum->type(), TensorType::f32);
  // Dropping the only axis leaves one axis of length 1, not a shape without axes.
  EXPECT_EQ(arg->shape(), Shape{1});
  EXPECT_EQ(doublesOf(*arg), std::vector<double>{5});
  EXPECT_EQ(doublesOf(*max), std::vector<double>{9});
  EXPECT_EQ(doublesOf(*sum), std::vector<double>{31});
  // The first of equal maxima wins.
  EXPECT_EQ(doublesOf(*tensorOf<TypeParam>({3}, {7, 7, 2})->argMaxOverAxis(0, false)), std::vector<double>{0});
}

// The rows are (1, 5, 2) and (4, 0, 6). Along axis 0 the lines are the columns (1, 4), (5, 0) and
// (2, 6), whose elements lie three apart in memory; along axis 1 they are the rows, whose elements
// are adjacent.
TYPED_TEST(AxisReduceTyped, TwoByThreeAlongBothAxes) {
  Ref<Tensor> t = tensorOf<TypeParam>({2, 3}, {1, 5, 2, 4, 0, 6});
  EXPECT_EQ(doublesOf(*t->argMaxOverAxis(0, false)), (std::vector<double>{1, 0, 1}));
  EXPECT_EQ(doublesOf(*t->maxOverAxis(0, false)), (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(doublesOf(*t->argMaxOverAxis(1, false)), (std::vector<double>{1, 2}));
  EXPECT_EQ(doublesOf(*t->sumOverAxis(1, false)), (std::vector<double>{8, 10}));
  // With the second argument true the reduced axis stays, with length 1.
  Ref<Tensor> kept = t->maxOverAxis(1, true);
  EXPECT_EQ(kept->shape(), (Shape{2, 1}));
  EXPECT_EQ(doublesOf(*kept), (std::vector<double>{5, 6}));
}

// Reducing axis 1 of a 3 x 0 tensor leaves three lines without elements. Each still has an output,
// which must be written as 0, although there is no first element to start a maximum from.
TYPED_TEST(AxisReduceTyped, ZeroLengthAxisGivesZeroPerLine) {
  Ref<Tensor> t = new Tensor(TypeParam::type, Shape{3, 0});
  for (bool keep : {false, true}) {
    EXPECT_EQ(doublesOf(*t->argMaxOverAxis(1, keep)), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(doublesOf(*t->maxOverAxis(1, keep)), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(doublesOf(*t->sumOverAxis(1, keep)), (std::vector<double>{0, 0, 0}));
  }
  // No lines at all: an empty output.
  EXPECT_EQ(t->sumOverAxis(0, false)->elementCount(), 0);
}

// The search starts from the first element and moves on only when a later one compares greater.
// Comparisons with NaN are false, so in (NaN, 1, 2) nothing displaces the NaN, while in (1, NaN,
// 2) the NaN is passed over and 2 wins.
TEST(AxisReduce, NaNNeverWinsButStaysFirst) {
  Ref<Tensor> a = tensorOf<f32>({3}, {kNaN, 1, 2});
  EXPECT_EQ(doublesOf(*a->argMaxOverAxis(0, false))[0], 0);
  EXPECT_TRUE(std::isnan(doublesOf(*a->maxOverAxis(0, false))[0]));
  Ref<Tensor> b = tensorOf<f64>({3}, {1, kNaN, 2});
  EXPECT_EQ(doublesOf(*b->argMaxOverAxis(0, false))[0], 2);
  EXPECT_EQ(doublesOf(*b->maxOverAxis(0, false))[0], 2);
  // Sums have no such rule: one NaN anywhere makes the result NaN.
  EXPECT_TRUE(std::isnan(doublesOf(*b->sumOverAxis(0, false))[0]));
  // The same along a strided axis, where lines are reduced side by side.
  Ref<Tensor> c = tensorOf<f32>({3, 2}, {kNaN, 1, 1, kNaN, 2, 2});
  // Column 0 is (NaN, 1, 2) and column 1 is (1, NaN, 2), so neighbouring lines need different
  // outcomes from the same step.
  EXPECT_EQ(doublesOf(*c->argMaxOverAxis(0, false)), (std::vector<double>{0, 2}));
  std::vector<double> m = doublesOf(*c->maxOverAxis(0, false));
  EXPECT_TRUE(std::isnan(m[0]));
  EXPECT_EQ(m[1], 2);
}

// The pairs share their bits: 200 as u8 and -56 as s8 are both 0xC8, and ~0ull and -1 are both 64
// set bits. Comparing with the wrong signedness would pick the other element.
TEST(AxisReduce, ComparesBySignedness) {
  EXPECT_EQ(doublesOf(*tensorOf<u8>({2}, {200, 100})->maxOverAxis(0, false))[0], 200);
  EXPECT_EQ(doublesOf(*tensorOf<s8>({2}, {-56, 100})->maxOverAxis(0, false))[0], 100);
  // The second template argument keeps the values as 64-bit integers; a double can't hold 2^64 - 1
  // exactly.
  EXPECT_EQ(doublesOf(*tensorOf<u64, uint64_t>({2}, {1, ~0ull})->argMaxOverAxis(0, false))[0], 1);
  EXPECT_EQ(doublesOf(*tensorOf<s64, int64_t>({2}, {1, -1})->argMaxOverAxis(0, false))[0], 0);
}

TEST(AxisReduce, SumsInSinglePrecisionInOrder) {
  // 2^64 - 1 has no single-precision value and rounds up to 2^64. The next line does the same with
  // 2^32 - 1.
  EXPECT_EQ(doublesOf(*tensorOf<u64, uint64_t>({1}, {~0ull})->sumOverAxis(0, false))[0], 18446744073709551616.0);
  EXPECT_EQ(doublesOf(*tensorOf<u32, uint32_t>({1}, {4294967295u})->sumOverAxis(0, false))[0], 4294967296.0);
  // Every addition rounds to single precision (16777217 rounds to even).
  EXPECT_EQ(doublesOf(*tensorOf<s32>({3}, {16777216, 1, 1})->sumOverAxis(0, false))[0], 16777216.0);
  // Summing the doubles in double precision would give 16777218, so f64 elements too must be added
  // in single precision.
  EXPECT_EQ(doublesOf(*tensorOf<f64>({3}, {16777216, 1, 1})->sumOverAxis(0, false))[0], 16777216.0);
  // Along axis 0, lines side by side keep the same order.
  Ref<Tensor> cols = tensorOf<f64>({3, 2}, {16777216, 1, 1, 1, 1, 16777216});
  // Column 1 adds 1 + 1 = 2 first, and 2 + 16777216 is exact. Column 0 meets the large value first
  // and loses both ones. The two results differ only through the order of addition.
  EXPECT_EQ(doublesOf(*cols->sumOverAxis(0, false)), (std::vector<double>{16777216.0, 16777218.0}));
  // The sum starts at +0: a line of -0 sums to +0.
  EXPECT_TRUE(sameBits(doublesOf(*tensorOf<f32>({1}, {-0.0})->sumOverAxis(0, false))[0], 0.0));
}

// -0 and +0 compare equal, so the first must stay and its sign bit with it. A maximum that prefers
// +0 would return 0x0000.
TEST(AxisReduce, HalfMaximumKeepsTheWinnersBits) {
  // Reads raw bits because -0 == +0 would hide a lost sign.
  auto bitsOf = [](const Ref<Tensor>& t) { return elementsOf<f16>(*t)[0].bits; };
  Ref<Tensor> negFirst = new Tensor(TensorType::f16, Shape{2});
  negFirst->cpuWrite<Half>()[0] = Half{0x8000};
  negFirst->cpuWrite<Half>()[1] = Half{0x0000};
  EXPECT_EQ(bitsOf(negFirst->maxOverAxis(0, false)), 0x8000);
  Ref<Tensor> cols = new Tensor(TensorType::f16, Shape{2, 2});
  Half* p = cols->cpuWrite<Half>();
  p[0] = Half{0x8000};  // column 0: -0 then +0
  p[1] = Half{0x3C00};  // column 1: 1 then 2
  p[2] = Half{0x0000};
  p[3] = Half{0x4000};
  // The columns are decided independently: column 0 keeps its first zero while column 1 moves on
  // to its second element.
  std::vector<Half> m = elementsOf<f16>(*cols->maxOverAxis(0, false));
  EXPECT_EQ(m[0].bits, 0x8000);
  EXPECT_EQ(m[1].bits, 0x4000);
}

// The kernels against the plain line step, for every axis of several shapes
// (blocks of neighbouring lines, partial blocks, more neighbouring lines than
// one block holds, strided lines, 4 axes).
template <class Tag>
void checkAgainstLineStep(const Shape& shape, uint64_t seed) {
  using Elem = typename Tag::Elem;
  int64_t count = 1;
  for (int64_t n : shape) count *= n;
  // A fixed seed makes a failure repeatable.
  Lcg rng(seed);
  std::vector<double> values;
  for (int64_t i = 0; i < count; ++i) {
    // Only sixteen different draws occur, so lines hold many equal values and the first-wins rule
    // is exercised often. Signed types are shifted down by 6 to bring in negative values, and for
    // floating types a draw of 15 becomes NaN.
    const uint32_t r = rng.next() % 16;
    values.push_back(isFloating<Elem> && r == 15 ? kNaN : static_cast<double>(r) - (std::is_signed_v<Elem> ? 6 : 0));
  }
  Ref<Tensor> t = tensorOf<Tag>(shape, values);
  const Elem* data = t->cpuRead<Elem>();
  const int32_t dims = t->dims();
  for (int32_t axis = 0; axis < dims; ++axis) {
    SCOPED_TRACE(::testing::Message() << Tag::name << " axis " << axis << " of " << dims << " axes");
    std::vector<int32_t> wantArg;
    std::vector<Elem> wantMax;
    std::vector<float> wantSum;
    // Lines in row-major order of the other axes.
    std::vector<int64_t> idx(static_cast<size_t>(dims), 0);
    // Each pass handles one line. The index along the reduced axis stays 0, so start is the offset
    // of the line's first element.
    for (;;) {
      int64_t start = 0;
      for (int32_t a = 0; a < dims; ++a) start += idx[static_cast<size_t>(a)] * t->strides()[static_cast<size_t>(a)];
      const int64_t n = shape[static_cast<size_t>(axis)], s = t->strides()[static_cast<size_t>(axis)];
      int32_t arg;
      Elem max;
      float sum;
      // The line steps take the output, the first element, the distance between elements and the
      // line's length, and serve as the reference.
      ArgMaxOverAxisLine<Tag>(&arg, data + start, s, n);
      MaxOverAxisLine<Tag>(&max, data + start, s, n);
      SumOverAxisLine<Tag>(&sum, data + start, s, n);
      wantArg.push_back(arg);
      wantMax.push_back(max);
      wantSum.push_back(sum);
      // Advances the other axes like an odometer, last axis fastest: an index that reaches its
      // length returns to 0 and carries to the axis before. For shape {2, 3} and axis 1, only axis
      // 0 moves, giving two lines. With a single axis nothing can move, so a falls to -1 after one
      // line.
      int32_t a = dims - 1;
      for (; a >= 0; --a) {
        if (a == axis) continue;
        if (++idx[static_cast<size_t>(a)] < shape[static_cast<size_t>(a)]) break;
        idx[static_cast<size_t>(a)] = 0;
      }
      if (a < 0) break;
    }
    // Compares bytes because NaN is unequal to itself and the two zeros are equal. The size is
    // tested first, so memcmp never reads past the expected values.
    auto sameBytes = [](const Tensor& t, const void* want, size_t bytes) {
      return static_cast<size_t>(t.byteSize()) == bytes && std::memcmp(t.cpuRead(), want, bytes) == 0;
    };
    EXPECT_TRUE(sameBytes(*t->argMaxOverAxis(axis, false), wantArg.data(), wantArg.size() * 4));
    // Keeping the axis changes the shape but not the order of the outputs, so the same expected
    // bytes serve.
    EXPECT_TRUE(sameBytes(*t->maxOverAxis(axis, true), wantMax.data(), wantMax.size() * sizeof(Elem)));
    EXPECT_TRUE(sameBytes(*t->sumOverAxis(axis, false), wantSum.data(), wantSum.size() * 4));
  }
}

// The types cover widths of 1, 2, 4 and 8 bytes, signed and unsigned integers, and the three
// floating types.
TEST(AxisReduce, KernelsMatchTheLineStep) {
  // Lengths 130, 67 and 513 lie just above 128, 64 and 512, so work done in blocks of 4 to 64
  // leaves a remainder. The shape {4, 1, 1} has axes of length 1, where a line is a single
  // element.
  const Shape shapes[] = {{130}, {70, 3}, {3, 70}, {2, 3, 4, 5}, {3, 2, 67, 3}, {2, 130, 2}, {4, 1, 1}, {3, 600}, {2, 2, 513}};
  // Raised before each use, so every call gets different data, from seed 2 up to 64.
  uint64_t seed = 1;
  for (const Shape& shape : shapes) {
    checkAgainstLineStep<u8>(shape, ++seed);
    checkAgainstLineStep<s16>(shape, ++seed);
    checkAgainstLineStep<s32>(shape, ++seed);
    checkAgainstLineStep<u64>(shape, ++seed);
    checkAgainstLineStep<f16>(shape, ++seed);
    checkAgainstLineStep<f32>(shape, ++seed);
    checkAgainstLineStep<f64>(shape, ++seed);
  }
}

TEST(AxisReduce, FourAxesOutputOrder) {
  // Element value = its flat index, so the maximum along axis 2 is the last
  // element of each line and the outputs follow (i0, i1, i3), i3 fastest.
  std::vector<double> v(2 * 3 * 4 * 5);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
  Ref<Tensor> t = tensorOf<s32>({2, 3, 4, 5}, v);
  Ref<Tensor> max = t->maxOverAxis(2, false);
  EXPECT_EQ(max->shape(), (Shape{2, 3, 5}));
  std::vector<double> want;
  // Index i2 is fixed at 3, the end of its axis. The first expected value is (0 * 4 + 3) * 5 + 0 =
  // 15 and the last is (5 * 4 + 3) * 5 + 4 = 119.
  for (int i0 = 0; i0 < 2; ++i0)
    for (int i1 = 0; i1 < 3; ++i1)
      for (int i3 = 0; i3 < 5; ++i3) want.push_back(((i0 * 3 + i1) * 4 + 3) * 5 + i3);
  EXPECT_EQ(doublesOf(*max), want);
  EXPECT_EQ(t->sumOverAxis(2, true)->shape(), (Shape{2, 3, 1, 5}));
}

TEST(AxisReduce, MemberChecks) {
  Ref<Tensor> t = tensorOf<s32>({2, 3}, {1, 5, 5, 7, 2, 7});
  // Both rows hold their maximum twice: (1, 5, 5) gives 1 and (7, 2, 7) gives 0.
  EXPECT_EQ(doublesOf(*t->argMaxOverAxis(1, false)), (std::vector<double>{1, 0}));
  EXPECT_EQ(t->argMaxOverAxis(1, true)->shape(), (Shape{2, 1}));
  // Two axes allow 0 and 1 only. A negative axis does not count from the end.
  EXPECT_EQ(failureOf([&] { t->argMaxOverAxis(2, false); }), "axis out of range");
  EXPECT_EQ(failureOf([&] { t->sumOverAxis(-1, false); }), "axis out of range");
  EXPECT_EQ(tensorOf<s8>({3}, {1, 2, 3})->sumOverAxis(0, false)->type(), TensorType::f32);
  Ref<Tensor> five = new Tensor(TensorType::u8, Shape{1, 1, 1, 1, 2});
  EXPECT_EQ(failureOf([&] { five->argMaxOverAxis(0, false); }), "argMaxOverAxis only implemented on dimensions <=4");
  EXPECT_EQ(failureOf([&] { five->maxOverAxis(0, false); }), "maxOverAxis only implemented on dimensions <=4");
  // Axis 9 is out of range as well, but the number of dimensions is checked first and decides the
  // message.
  EXPECT_EQ(failureOf([&] { five->sumOverAxis(9, false); }), "sumOverAxis only implemented on dimensions <=4");
  Ref<Tensor> four = new Tensor(TensorType::u8, Shape{1, 1, 1, 2});
  // An empty string means that nothing failed: four axes are still accepted.
  EXPECT_EQ(failureOf([&] { four->sumOverAxis(3, false); }), "");
}

}  // namespace
