// The 1-2-1 downscale.
#include <gtest/gtest.h>

#include <cmath>

#include "ReductionTestSupport.h"
#include "tessel/native/kernels/Downscale121.h"

using namespace tessel;
using namespace redtest;

namespace {

// Checks the halving filter, which weights a centre sample by 4, its side neighbours by 2 and its
// corners by 1, then divides by the weights that fall inside the image. Small integer images have
// hand-computed answers, and uniform images must come back unchanged. Floating-point images are
// compared exactly with a reference that repeats the order of the additions. The remaining tests
// cover channels, one-row and one-column images, empty axes and rejected ranks.
std::vector<double> iota(int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

// Integer sums get half the divisor added before dividing. For the 3 x 3 image the first sample is
// (2 * (1 + 3) + 4 * 0 + 4 + 4) / 9 = 16 / 9 = 1. The inner sample of the 4 x 4 image is (160 + 8)
// / 16 = 10. Output axes are half the source axes, rounded up.
TEST(Downscale121, SmallImages) {
  Ref<Tensor> a = tensorOf<u8>({3, 3}, iota(9))->downscale121();
  EXPECT_EQ(a->shape(), (Shape{2, 2}));
  EXPECT_EQ(doublesOf(*a), (std::vector<double>{1, 3, 5, 7}));
  EXPECT_EQ(doublesOf(*tensorOf<u8>({4, 4}, iota(16))->downscale121()), (std::vector<double>{2, 3, 8, 10}));
  EXPECT_EQ(doublesOf(*tensorOf<u8>({2, 2}, {10, 20, 30, 40})->downscale121()), std::vector<double>{20});
  EXPECT_EQ(tensorOf<u8>({5, 4}, iota(20))->downscale121()->shape(), (Shape{3, 2}));
  // Odd width: the last column is centred on the last source column.
  // Row 0 of a 2 x 3 image [0 1 2; 3 4 5]: column 1 = (2*(1+5) + 4 + 4*2 + 4) / 9.
  EXPECT_EQ(doublesOf(*tensorOf<s16>({2, 3}, iota(6))->downscale121()),
            (std::vector<double>{(2 * (1 + 3) + 4 * 0 + 4 + 4) / 9, (2 * (1 + 5) + 4 + 4 * 2 + 4) / 9}));
}

template <class Tag>
void checkUniform(double value) {
  SCOPED_TRACE(::testing::Message() << Tag::name << " " << value);
  // The shapes mix odd and even sizes, one-sample axes and a channel axis, so corner, edge and
  // inner divisors all take part.
  for (Shape shape : {Shape{1, 1}, Shape{2, 2}, Shape{3, 3}, Shape{4, 5}, Shape{7, 6, 2}, Shape{5, 1}, Shape{1, 5}}) {
    int64_t n = 1;
    for (int64_t d : shape) n *= d;
    Ref<Tensor> out = tensorOf<Tag>(shape, std::vector<double>(static_cast<size_t>(n), value))->downscale121();
    // Exact equality holds because the weights sum to the divisor: (v * d + d / 2) / d is v again
    // for a non-negative integer v.
    for (double got : doublesOf(*out)) EXPECT_EQ(got, value);
  }
}

TEST(Downscale121, UniformImagesKeepTheirValue) {
  // Non-negative integers (the rounding offset moves negative ones).
  checkUniform<u8>(255);
  checkUniform<s8>(127);
  checkUniform<s16>(32767);
  checkUniform<u16>(65535);
  checkUniform<s32>(2147483647);  // the 64-bit accumulator holds 16 x 2^31
  checkUniform<u32>(4294967295.0);
  checkUniform<s64>(1e15);
  // The weighted sum reaches 16 x 1e18 = 1.6e19, which fits an unsigned 64-bit integer but not a
  // signed one.
  checkUniform<u64>(1e18);
  checkUniform<f32>(0.375);
  // A negative value works for floating point, where no rounding offset is added.
  checkUniform<f64>(-3.25);
  checkUniform<f16>(1.5);
}

TEST(Downscale121, NegativeValuesRoundBeforeTruncating) {
  // (S + d / 2) / d truncating toward zero: -1 gives 0, -2 gives -1.
  for (double v : {-1.0, -2.0}) {
    // A 4 x 5 image produces the divisors 9, 12 and 16. With 9, -1 gives (-9 + 4) / 9 = 0 and -2
    // gives (-18 + 4) / 9 = -1.
    Ref<Tensor> out = tensorOf<s8>({4, 5}, std::vector<double>(20, v))->downscale121();
    for (double got : doublesOf(*out)) EXPECT_EQ(got, v == -1 ? 0 : -1);
  }
}

TEST(Downscale121, ChannelsStayApart) {
  std::vector<double> v;
  // Constant channels far apart in value: a neighbour read from the wrong channel would shift the
  // result.
  for (int i = 0; i < 5 * 7; ++i) v.insert(v.end(), {10, 200, 33});
  Ref<Tensor> out = tensorOf<u8>({5, 7, 3}, v)->downscale121();
  EXPECT_EQ(out->shape(), (Shape{3, 4, 3}));
  std::vector<double> got = doublesOf(*out);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], (std::vector<double>{10, 200, 33})[i % 3]);
}

TEST(Downscale121, TwoAxesEqualsOneChannel) {
  Lcg rng(7);
  std::vector<double> v;
  for (int i = 0; i < 7 * 9; ++i) v.push_back(rng.next() % 256);
  EXPECT_EQ(doublesOf(*tensorOf<u8>({7, 9}, v)->downscale121()), doublesOf(*tensorOf<u8>({7, 9, 1}, v)->downscale121()));
}

TEST(Downscale121, OneRowOrOneColumn) {
  // The missing rows are dropped with their weights: divisors 2 x 3 = 6 at
  // the ends of a row, 2 x 4 = 8 inside, 2 x 2 = 4 for a single sample.
  EXPECT_EQ(doublesOf(*tensorOf<u8>({1, 3}, {10, 20, 30})->downscale121()),
            (std::vector<double>{(40 + 40 + 3) / 6, (120 + 40 + 3) / 6}));
  EXPECT_EQ(doublesOf(*tensorOf<u8>({3, 1}, {10, 20, 30})->downscale121()),
            (std::vector<double>{(40 + 40 + 3) / 6, (120 + 40 + 3) / 6}));
  EXPECT_EQ(doublesOf(*tensorOf<u8>({1, 5}, {0, 8, 16, 8, 0})->downscale121()),
            (std::vector<double>{(16 + 3) / 6, (64 + 32 + 4) / 8, (0 + 16 + 3) / 6}));
  EXPECT_EQ(doublesOf(*tensorOf<f32>({1, 1}, {7.5})->downscale121()), std::vector<double>{7.5});
  // Empty axes stay empty while the other axis is still halved and rounded up.
  EXPECT_EQ(tensorOf<u8>({0, 4}, {})->downscale121()->shape(), (Shape{0, 2}));
  EXPECT_EQ(tensorOf<u8>({3, 0, 2}, {})->downscale121()->shape(), (Shape{2, 0, 2}));
}

// The floating-point terms, literally as the border table orders them.
template <class T>
T referenceSample(const std::vector<T>& img, int64_t h, int64_t w, int64_t i, int64_t j) {
  // Output sample (i, j) is centred on source sample (2i, 2j).
  const int64_t y = 2 * i, x = 2 * j;
  // There is no bounds check, so the branch chosen below must read only samples that exist.
  auto at = [&](int64_t yy, int64_t xx) { return img[static_cast<size_t>(yy * w + xx)]; };
  // These flags say whether a row above, a row below, a column to the left and a column to the
  // right exist. The first-row branches read row y + 1 without testing s, and the first branch
  // also reads column x + 1, so the image must be at least 2 x 2.
  const bool n = i > 0, s = y + 1 < h, wst = j > 0, e = x + 1 < w;
  const T c = at(y, x);
  // The sum stays in T, so float32 images round after each addition just as the expected order
  // demands.
  T sum;
  int d;
  if (!n && !wst) { sum = (at(y, x + 1) + at(y + 1, x)) * 2 + c * 4 + at(y + 1, x + 1); d = 9; }
  else if (!n && e) { sum = (at(y, x - 1) + at(y, x + 1) + at(y + 1, x)) * 2 + at(y + 1, x - 1) + at(y + 1, x + 1) + c * 4; d = 12; }
  else if (!n) { sum = (at(y, x - 1) + at(y + 1, x)) * 2 + at(y + 1, x - 1) + c * 4; d = 9; }
  else if (s && !wst) { sum = (at(y - 1, x) + at(y, x + 1) + at(y + 1, x)) * 2 + at(y - 1, x + 1) + c * 4 + at(y + 1, x + 1); d = 12; }
  else if (s && e) { sum = (at(y - 1, x) + at(y, x - 1) + at(y, x + 1) + at(y + 1, x)) * 2 + at(y - 1, x - 1) + at(y - 1, x + 1) + at(y + 1, x - 1) + at(y + 1, x + 1) + c * 4; d = 16; }
  else if (s) { sum = (at(y - 1, x) + at(y, x - 1) + at(y + 1, x)) * 2 + at(y - 1, x - 1) + at(y + 1, x - 1) + c * 4; d = 12; }
  else if (!wst) { sum = (at(y - 1, x) + at(y, x + 1)) * 2 + at(y - 1, x + 1) + c * 4; d = 9; }
  else if (e) { sum = (at(y - 1, x) + at(y, x - 1) + at(y, x + 1)) * 2 + at(y - 1, x - 1) + at(y - 1, x + 1) + c * 4; d = 12; }
  else { sum = (at(y - 1, x) + at(y, x - 1)) * 2 + at(y - 1, x - 1) + c * 4; d = 9; }
  const double t = static_cast<double>(sum);
  // Multiplying by 0.0625 is exactly a division by 16. The division happens in double and the
  // result is rounded to T once.
  return static_cast<T>(d == 16 ? t * 0.0625 : t / d);
}

template <class Tag>
void checkFloatTermOrder(int64_t h, int64_t w, uint64_t seed) {
  using T = typename Tag::Elem;
  Lcg rng(seed);
  std::vector<T> img;
  // Magnitudes far apart, so another order changes the last bit.
  for (int64_t i = 0; i < h * w; ++i)
    img.push_back(static_cast<T>((static_cast<double>(rng.next() % 2000) - 1000) * std::pow(10.0, rng.next() % 9) / 7.0));
  Ref<Tensor> out = tensorOf<Tag>({h, w}, img)->downscale121();
  const std::vector<T> got = elementsOf<Tag>(*out);
  // k follows the output in row order, in step with the two loops.
  size_t k = 0;
  for (int64_t i = 0; i < (h + 1) / 2; ++i)
    for (int64_t j = 0; j < (w + 1) / 2; ++j, ++k)
      ASSERT_EQ(got[k], referenceSample(img, h, w, i, j)) << Tag::name << " " << h << "x" << w << " at " << i << "," << j;
}

TEST(Downscale121, FloatTermOrder) {
  uint64_t seed = 40;
  // Both sides are at least 2, as the reference requires. Together the sizes reach its nine
  // branches, including last rows and columns with no neighbour beyond them.
  for (auto [h, w] : {std::pair<int64_t, int64_t>{2, 2}, {3, 3}, {4, 4}, {5, 7}, {6, 9}, {9, 6}, {11, 12}}) {
    checkFloatTermOrder<f32>(h, w, ++seed);
    checkFloatTermOrder<f64>(h, w, ++seed);
  }
}

TEST(Downscale121, MemberChecks) {
  Ref<Tensor> flat = new Tensor(TensorType::u8, Shape{4});
  EXPECT_EQ(failureOf([&] { flat->downscale121(); }), "downscale121 - bad dimension count");
  Ref<Tensor> four = new Tensor(TensorType::u8, Shape{2, 2, 1, 1});
  EXPECT_EQ(failureOf([&] { four->downscale121(); }), "downscale121 - bad dimension count");
  EXPECT_EQ(tensorOf<f16>({2, 2}, {1, 2, 3, 4})->downscale121()->type(), TensorType::f16);
}

}  // namespace
