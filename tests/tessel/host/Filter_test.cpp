// The separable Gaussian: weights, border factors, run forms and buffers,
// against an independent double-precision reference.
#include "tessel/host/Filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "TensorTestSupport.h"
#include "tessel/host/DataType.h"

namespace {

using namespace tensortest;
using tessel::DataType;
using tessel::Filter;

// For the tests that make tensors; the FilterTables tests build just a Filter and go without a
// fixture.
class FilterTest : public LibraryTest {};

// The border-renormalised separable Gaussian in double precision, the
// intermediate rounded to float as the filter stores it.
std::vector<double> reference(const std::vector<float>& src, int w, int h, int ch, double sigma) {
  const int r = static_cast<int>(sigma * 2.5);
  auto weight = [&](int i) { return std::exp(-double(i) * i / (sigma * sigma)); };
  // One routine serves both directions: index turns line, place on the line and channel into the
  // flat position, so the caller decides whether lines are rows or columns.
  auto pass = [&](const std::vector<double>& in, int len, int lines, auto index) {
    std::vector<double> out(in.size());
    for (int line = 0; line < lines; ++line)
      for (int c = 0; c < ch; ++c)
        for (int i = 0; i < len; ++i) {
          double sum = 0, wsum = 0;
          for (int k = -r; k <= r; ++k) {
            // Places off the line are left out of both sums, and dividing by wsum then
            // renormalises over the weights that remain.
            if (i + k < 0 || i + k >= len) continue;
            sum += weight(k) * in[index(line, i + k, c)];
            wsum += weight(k);
          }
          out[index(line, i, c)] = sum / wsum;
        }
    return out;
  };
  std::vector<double> in(src.begin(), src.end());
  std::vector<double> rows = pass(in, w, h, [&](int y, int x, int c) { return (size_t(y) * w + x) * ch + c; });
  for (double& v : rows) v = static_cast<float>(v);
  return pass(rows, h, w, [&](int x, int y, int c) { return (size_t(y) * w + x) * ch + c; });
}

// Repeatable data without randomness: the values run from 0 to 100/7, about 14.3, and repeat after
// 101 elements, since 37 and 101 share no factor.
std::vector<float> pattern(int n) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<float>((i * 37 % 101) / 7.0);
  return v;
}

// The two passes as the half pass defines them, to the bit: per place the
// products of the weights exp(-i²/sigma²) with the samples on the line, added
// in place order into one double, times the reciprocal of the in-line weight
// sum; the first pass stores Float32, the second the source's type
// (truncation toward zero for integers, rounding for Float32).
std::vector<double> exactTwoPass(const std::vector<double>& src, int w, int h, int ch, double sigma, int type) {
  const int r = static_cast<int>(sigma * 2.5);
  std::vector<double> k;
  // The exponent is multiplied by a reciprocal instead of divided by sigma squared. The two forms
  // can differ in the last bit, which matters here because the results are compared for equality.
  for (int i = -r; i <= r; ++i) k.push_back(std::exp(static_cast<double>(i * i) * (-1.0 / (sigma * sigma))));
  // Reads rows lines of n places and writes the result transposed, n lines of rows places. Calling
  // it with (h, w) and then (w, h) therefore filters both directions and restores the original
  // layout.
  auto pass = [&](const std::vector<double>& in, int rows, int n, auto store) {
    std::vector<double> out(in.size());
    for (int c = 0; c < ch; ++c)
      for (int j = 0; j < rows; ++j)
        for (int l = 0; l < n; ++l) {
          // The window cut to the line, end exclusive. With r = 5 at place 0 it covers places 0 to
          // 5, which meet weights 5 to 10 through the index r + m - l.
          const int first = std::max(l - r, 0), end = std::min(l + r + 1, n);
          double sum = 0, inside = 0;
          for (int m = first; m < end; ++m) {
            sum += in[(static_cast<size_t>(j) * n + m) * ch + c] * k[static_cast<size_t>(r + m - l)];
            inside += k[static_cast<size_t>(r + m - l)];
          }
          // The interior shares one factor: the full window's, summed in order.
          if (first > 0 && end < n) {
            inside = 0;
            for (double v : k) inside += v;
          }
          out[(static_cast<size_t>(l) * rows + j) * ch + c] = store(sum * (1 / inside));
        }
    return out;
  };
  const bool floating = (type & DataType::Floating) != 0;
  auto asFloat = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  // Float64 must be tested before the general floating case, or it would be rounded to float like
  // Float32.
  auto asType = [&](double v) { return type == DataType::Float64 ? v : floating ? asFloat(v) : std::trunc(v); };
  return pass(pass(src, h, w, asFloat), w, h, asType);
}

TEST(FilterTables, WeightsRadiusAndFactors) {
  Filter f(40, 30, 2.2);
  // The radius is 2.2 * 2.5 = 5.5 cut to 5, so there are 2 * 5 + 1 = 11 weights with the centre at
  // index 5. The weights are not normalised: the centre is exactly 1, its neighbour exp(-1 / 4.84)
  // = 0.813336, and the factors in normX and normY bring the sum back to one.
  ASSERT_EQ(f.coeffs.size(), 11u);
  EXPECT_NEAR(f.coeffs[0], 0.005711, 1e-6);
  EXPECT_NEAR(f.coeffs[1], 0.03667, 1e-5);
  EXPECT_NEAR(f.coeffs[4], 0.813336, 1e-6);
  EXPECT_EQ(f.coeffs[5], 1.0);
  EXPECT_EQ(f.coeffs[10], f.coeffs[0]);
  EXPECT_NEAR(f.normX[20], 1 / 3.898138, 1e-6);
  // Places 5 and 34 mirror each other on a line of 40, and their factors must be identical.
  EXPECT_EQ(f.normX[5], f.normX[34]);
  EXPECT_EQ(f.normY.size(), 30u);
  // Border places renormalise over the weights inside the line.
  double inside = 0;
  // At place 0 the left half of the window is off the line, which leaves the centre and the five
  // weights to its right.
  for (int i = 5; i <= 10; ++i) inside += f.coeffs[static_cast<size_t>(i)];
  EXPECT_DOUBLE_EQ(f.normX[0], 1 / inside);

  // The radius steps up where sigma * 2.5 reaches 1: 0.39 gives 0.975, cut to 0 and so one weight,
  // while 0.4 gives radius 1 and three weights.
  EXPECT_EQ(Filter(8, 8, 0.39).coeffs.size(), 1u);
  EXPECT_EQ(Filter(8, 8, 0.4).coeffs.size(), 3u);
}

TEST(FilterTables, NarrowLinesUseTheBorderRuleEverywhere) {
  // Four places against a window of eleven: no place has a full window. Place 0 sums weights 5 to
  // 8 and place 3 sums weights 2 to 5.
  const std::vector<double> w = Filter(4, 20, 2.2).coeffs;
  const std::vector<double> norm = Filter::calcNorm(w, 5, 4);
  for (int i = 0; i < 4; ++i) {
    double s = 0;
    for (int j = 0; j < 4; ++j) s += w[static_cast<size_t>(5 + j - i)];
    EXPECT_DOUBLE_EQ(norm[static_cast<size_t>(i)], 1 / s) << i;
  }
}

TEST(FilterTables, InvalidSigmaFails) {
  // A plain test for sigma <= 0 would not do: NaN fails that comparison, and 1e300 is finite but
  // its square overflows and its radius does not fit an int.
  for (double sigma : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300})
    EXPECT_EQ(errorOf([&] { Filter(8, 8, sigma); }), "Filter - invalid sigma") << sigma;
}

TEST_F(FilterTest, MatchesTheDoublePrecisionReference) {
  for (int ch : {1, 3}) {
    const int w = 23, h = 9;  // h narrower than the window
    const std::vector<float> data = pattern(w * h * ch);
    Tensor src = f32(data, ch == 1 ? std::vector<int32_t>{h, w} : std::vector<int32_t>{h, w, ch});
    Filter f(w, h, 2.2);
    Tensor out = f.run(src);
    // Running in place is the default, so the result is src itself; the untouched input for the
    // reference is still in data.
    EXPECT_TRUE(out == src);
    const std::vector<double> got = values(out), want = reference(data, w, h, ch, 2.2);
    // The tolerance is part absolute, part relative: near the pattern's largest value, 14.3, it is
    // about 3e-5.
    for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-6 * (1 + std::fabs(want[i]))) << i;
  }
}

TEST_F(FilterTest, ConstantImageStaysConstantToTheEdges) {
  // Shapes give height before width, while Filter takes width first. Without border factors the
  // middle of an edge would drop to about 0.44, since 2.449 of the weight sum 3.898 lies inside.
  Tensor src = Tensor::create(hostrt::makeFloat(0.7), DataType::Float32, ints({17, 25}));
  Filter(25, 17, 2.2).run(src);
  for (double v : values(src)) ASSERT_NEAR(v, 0.7, 1e-6);
}

TEST_F(FilterTest, SizeAndBufferChecks) {
  Filter big(1024, 512, 2.2);
  Tensor square = Tensor::empty(DataType::Float32, ints({512, 512}));
  EXPECT_EQ(errorOf([&] { big.run(square); }), "Expected 1024 x 512 image");
  // The size check must come before the intermediate is made, so a refused image leaves no buffer
  // behind.
  EXPECT_TRUE(big.tempBuf.isNull());

  Filter f(6, 4, 2.2);
  Tensor src = f32(pattern(24), {4, 6});
  const std::vector<double> before = values(src);
  // The intermediate is laid out width first, as [6,4,1]. This one has the right number of
  // elements but the axes the wrong way round.
  Tensor wrongTemp = Tensor::empty(DataType::Float32, ints({4, 6, 1}));
  EXPECT_EQ(errorOf([&] { f.run(src, {}, wrongTemp); }), "Invalid temp buffer size");
  Tensor wrongDest = Tensor::empty(DataType::Float32, ints({4, 5, 1}));
  EXPECT_EQ(errorOf([&] { f.run(src, wrongDest, {}, false); }), "Invalid dest buffer size");
  // Both refusals must come before anything is written to src.
  EXPECT_EQ(values(src), before);
  EXPECT_TRUE(f.run(src, wrongDest) == src);  // in place: dest ignored

  // A sigma of 0.39 passes the constructor with its single weight; the refusal comes at run time.
  EXPECT_EQ(errorOf([&] { Filter(6, 4, 0.39).run(src); }), "runFilterHalf - bad filter");
  Tensor fourAxes = f32(pattern(24), {4, 6, 1, 1});
  EXPECT_EQ(errorOf([&] { f.run(fourAxes); }), "imageChannels - not an image");
}

TEST_F(FilterTest, NotInPlaceGivesANewThreeDimensionalTensorOrTheDest) {
  Filter f(6, 4, 1.0);
  Tensor src = Tensor::create(ints(std::vector<int32_t>(24, 50)), DataType::UInt8, ints({4, 6}));
  const std::vector<double> before = values(src);
  // With neither a destination nor in-place use, the new tensor keeps the source's type but gets
  // an explicit channel axis, even though the source has two axes.
  Tensor made = f.run(src, {}, {}, false);
  EXPECT_EQ(made.toString(), "Tensor([4,6,1] x UInt8)");
  EXPECT_EQ(values(src), before);
  made.release();

  // A destination may have two axes and another element type than the source. As Float32 it is not
  // truncated, so a small tolerance around 50 is enough.
  Tensor dest = Tensor::empty(DataType::Float32, ints({4, 6}));
  EXPECT_TRUE(f.run(src, dest, {}, false) == dest);
  for (double v : values(dest)) EXPECT_NEAR(v, 50, 1e-4);

  // A caller's intermediate may be Float64 and may omit the channel axis, but must still be width
  // first.
  Tensor temp = Tensor::empty(DataType::Float64, ints({6, 4}));
  EXPECT_TRUE(f.run(src, dest, temp, false) == dest);
  EXPECT_TRUE(f.tempBuf.isNull() == false);
}

TEST_F(FilterTest, UInt8InPlaceTruncates) {
  const int w = 12, h = 7;
  std::vector<int32_t> bytes(w * h);
  std::vector<float> asFloats(bytes.size());
  // The inner assignment stores the byte and passes the same value on to the float copy, which
  // feeds the reference.
  for (size_t i = 0; i < bytes.size(); ++i) asFloats[i] = static_cast<float>(bytes[i] = static_cast<int>(i * 53 % 256));
  Tensor src = Tensor::create(ints(bytes), DataType::UInt8, ints({h, w}));
  Filter f(w, h, 1.5);
  EXPECT_TRUE(f.run(src) == src);
  EXPECT_EQ(src.type(), DataType::UInt8);
  // The intermediate stays Float32 for byte images, so truncation happens once, at the final
  // store.
  EXPECT_EQ(f.tempBuf.type(), DataType::Float32);
  const std::vector<double> got = values(src), want = reference(asFloats, w, h, 1, 1.5);
  for (size_t i = 0; i < want.size(); ++i) {
    // Close to an integer a tiny rounding difference changes the truncated byte: 41.99999 stores
    // 41 and 42.00001 stores 42. One step of difference is allowed there.
    if (std::fabs(want[i] - std::round(want[i])) < 1e-4) {
      EXPECT_NEAR(got[i], want[i], 1.0) << i;  // on an integer: rounding decides
    } else {
      // The values are not negative, so floor is the same as truncation toward zero.
      EXPECT_EQ(got[i], std::floor(want[i])) << i;
    }
  }
}

TEST_F(FilterTest, TheIntermediateIsMadeOnceAndRemadeForOtherChannelCounts) {
  Filter f(8, 5, 2.2);
  Tensor grey = f32(pattern(40), {5, 8});
  Tensor colour = f32(pattern(120), {5, 8, 3});
  f.run(grey);
  // A second reference to the tensor, needed to ask later whether it was released once f.tempBuf
  // holds its successor.
  Tensor first = f.tempBuf;
  EXPECT_EQ(first.shape(), (std::vector<int32_t>{8, 5, 1}));
  // The live count is compared when the library offers the function; an equal count shows that a
  // repeated run leaves no further tensors alive.
  if (tdLiveTensorCount.bound()) {
    const int live = tdLiveTensorCount();
    f.run(grey);
    EXPECT_EQ(tdLiveTensorCount(), live);
  }
  f.run(colour);
  EXPECT_TRUE(first.isReleased());
  EXPECT_EQ(f.tempBuf.shape(), (std::vector<int32_t>{8, 5, 3}));
}

// Every element type the half pass serves, on the detector's sigma and on
// maps narrower or shorter than the window, one pixel wide or tall.  Values
// stay inside each type's range, so the stores are plain truncations.
TEST_F(FilterTest, EveryElementTypeFollowsTheExactTwoPassRule) {
  struct Case {
    int type;
    double low, high;
  };
  const Case types[] = {{DataType::Float32, -80, 80},  {DataType::Float64, -1e6, 1e6},   {DataType::UInt8, 0, 255},
                        {DataType::Int8, -128, 127},   {DataType::UInt16, 0, 65535},    {DataType::Int16, -32768, 32767},
                        {DataType::UInt32, 0, 4e9},    {DataType::Int32, -2e9, 2e9},    {DataType::UInt64, 0, 1e12},
                        {DataType::Int64, -1e12, 1e12}};
  struct Size {
    int w, h, ch;
    double sigma;
  };
  // Width, height, channels, sigma. Sigma 2.2 has a window of 11, 0.4 has the smallest usable one
  // of 3, and 3.7 gives radius 9, a window of 19 over a height of 3.
  const Size sizes[] = {{13, 9, 1, 2.2}, {1, 12, 1, 2.2}, {12, 1, 3, 2.2}, {3, 4, 2, 2.2},
                        {21, 18, 3, 2.2}, {9, 14, 1, 0.4}, {30, 3, 1, 3.7}};
  for (const Case& t : types)
    for (const Size& z : sizes) {
      std::vector<double> data(static_cast<size_t>(z.w * z.h * z.ch));
      for (size_t i = 0; i < data.size(); ++i) {
        const double u = static_cast<double>((i * 7919 + 13) % 1009) / 1008.0;
        // Floating types get a fraction, while integer types get whole numbers so that the
        // conversion by astype loses nothing. The Float32 cast that follows makes data hold
        // exactly what src will hold.
        data[i] = t.type & DataType::Floating ? t.low + u * (t.high - t.low) + 0.375 : std::round(t.low + u * (t.high - t.low));
        if (t.type == DataType::Float32) data[i] = static_cast<float>(data[i]);
      }
      const std::vector<int32_t> shape = z.ch == 1 ? std::vector<int32_t>{z.h, z.w} : std::vector<int32_t>{z.h, z.w, z.ch};
      Tensor wide = Tensor::create(doubles(data), DataType::Float64, ints(shape));
      Tensor src = wide.astype(t.type);
      wide.release();
      Filter f(z.w, z.h, z.sigma);
      EXPECT_TRUE(f.run(src) == src);
      // Compared for equality, without a tolerance: the expected values follow the same order of
      // operations and the same stores.
      EXPECT_EQ(values(src), exactTwoPass(data, z.w, z.h, z.ch, z.sigma, t.type))
          << DataType::string(t.type) << " " << z.w << "x" << z.h << "x" << z.ch;
      src.release();
      f.tempBuf.release();
    }
}

}  // namespace
