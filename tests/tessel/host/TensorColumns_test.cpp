// Builders and column operations through the real library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "TensorTestSupport.h"

namespace {

using namespace tensortest;
using tessel::DataType;
using tessel::ExtractOptions;
using tessel::Transform;

// Adds nothing to LibraryTest; it only gives these tests a suite name of their own.
class TensorColumns : public LibraryTest {};

// Gives 0, 1, 2 and so on up to n - 1, so each element is distinct and a misplaced one is noticed.
std::vector<float> ramp(int n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}

// Works on the raw storage, so comparisons are bit for bit and independent of the element type.
std::vector<uint8_t> bytesOf(const Tensor& t) { return items<hostrt::ByteArrayValue>(hostrt::getField(t.getBytes(), "b")); }

TEST_F(TensorColumns, BuildBatchDefaultsAreNeutral) {
  Tensor src = f32(ramp(48), {4, 4, 3});
  Transform identity;
  // Each variant writes into a freshly zeroed tensor, so nothing from one call can influence the
  // comparison with the next.
  auto build = [&](std::function<void(const Tensor&)> call) {
    Tensor dest = Tensor::zeros(DataType::Float32, ints({2, 4, 4, 3}));
    call(dest);
    return bytesOf(dest);
  };
  // The four calls differ only in the last two arguments: left out, given as nullopt, given as 0
  // and 1, and finally with the first of them raised to 1.
  const auto left = build([&](const Tensor& d) {
    Tensor::buildBatch(d, 1, 0, src, 0, 0, ExtractOptions::INTERP_NEAREST, ExtractOptions::BORDER_ZERO, identity, 1.0,
                       1.0, ExtractOptions::SCALING_NONE, 1.0);
  });
  const auto nulls = build([&](const Tensor& d) {
    Tensor::buildBatch(d, 1, 0, src, 0, 0, ExtractOptions::INTERP_NEAREST, ExtractOptions::BORDER_ZERO, identity, 1.0,
                       1.0, ExtractOptions::SCALING_NONE, 1.0, std::nullopt, std::nullopt);
  });
  const auto given = build([&](const Tensor& d) {
    Tensor::buildBatch(d, 1, 0, src, 0, 0, ExtractOptions::INTERP_NEAREST, ExtractOptions::BORDER_ZERO, identity, 1.0,
                       1.0, ExtractOptions::SCALING_NONE, 1.0, 0.0, 1.0);
  });
  const auto shifted = build([&](const Tensor& d) {
    Tensor::buildBatch(d, 1, 0, src, 0, 0, ExtractOptions::INTERP_NEAREST, ExtractOptions::BORDER_ZERO, identity, 1.0,
                       1.0, ExtractOptions::SCALING_NONE, 1.0, 1.0, 1.0);
  });
  EXPECT_EQ(left, given);
  EXPECT_EQ(nulls, given);
  // The counter-check: without it the equalities above would also hold if the builder ignored both
  // arguments.
  EXPECT_NE(shifted, given);
}

TEST_F(TensorColumns, BuildRectOfAnRgbImage) {
  std::vector<int32_t> rgb(4 * 5 * 3);
  // 37 shares no factor with 256, so the 60 values are all different (index 7 gives 259 % 256 = 3)
  // and a wrong pixel or channel cannot go unnoticed.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<int32_t>((i * 37) % 256);
  Tensor image = Tensor::create(ints(rgb), DataType::UInt8, ints({4, 5, 3}));
  Tensor dest = Tensor::empty(DataType::Float32, ints({4, 5, 3}));
  Tensor::buildRect(dest, image, ExtractOptions::INTERP_NEAREST, ExtractOptions::BORDER_CLAMP, Transform(), 1.0,
                    ExtractOptions::SCALING_NONE);
  // The builder samples at the pixel position plus one half after the
  // transform: the identity reads source pixel (k + 1, r + 1), clamped.
  std::vector<double> shifted;
  // For r 1, k 2 and c 0 the source index is (2 * 5 + 3) * 3 = 39. In the last row and column
  // std::min repeats the edge pixel, as the clamping border does.
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 5; ++k)
      for (int c = 0; c < 3; ++c) shifted.push_back(rgb[static_cast<size_t>((std::min(r + 1, 3) * 5 + std::min(k + 1, 4)) * 3 + c)]);
  EXPECT_EQ(values(dest), shifted);
  // A translation of -1 copies pixel for pixel.
  Tensor::buildRect(dest, image, ExtractOptions::INTERP_NEAREST, ExtractOptions::BORDER_CLAMP,
                    *Transform::full(1, 0, 0, 1, -1, -1), 1.0, ExtractOptions::SCALING_NONE);
  // The translation of -1 cancels the step of one pixel on both axes, so no edge pixel is repeated
  // and the bytes arrive as equal floats.
  EXPECT_EQ(values(dest), std::vector<double>(rgb.begin(), rgb.end()));
  // A null destination is refused with an error instead of being passed over.
  EXPECT_EQ(errorOf([&] { Tensor::buildRect(Tensor(), image, 0, 0, Transform(), 1.0, 0); }), "object not a tensor");
}

TEST_F(TensorColumns, TargetBuilders) {
  Tensor kernel = Tensor::create(hostrt::makeFloat(1), DataType::Float32, ints({3, 3}));
  // Stamps onto a new zeroed target each time, so two point lists can be compared through their
  // bytes alone.
  auto stamp = [&](const Dyn& points) {
    Tensor target = Tensor::zeros(DataType::Float32, ints({1, 8, 8, 1}));
    Tensor::buildPoints(target, 0, 0, kernel, Transform(), 1.0, points, 1.0);
    return target;
  };
  // Points are read as pairs: the unpaired 5 in the second list must change nothing.
  Tensor even = stamp(doubles({2, 3}));
  EXPECT_GT(even.max(), 0);
  EXPECT_EQ(bytesOf(stamp(doubles({2, 3, 5}))), bytesOf(even));

  Tensor plane = Tensor::zeros(DataType::Float32, ints({1, 2, 2, 1}));
  // The null tensor is accepted in this position, and all four elements then take the value 2.
  Tensor::buildMaskedValue(plane, 0, 0, Tensor(), 2.0, 0.0);
  EXPECT_EQ(values(plane), std::vector<double>(4, 2));
  Tensor copy = Tensor::zeros(DataType::Float32, ints({1, 2, 2, 1}));
  Tensor::buildDuplicate(copy, 0, 0, f32({1, 2, 3, 4}, {1, 2, 2, 1}), 0.0);
  EXPECT_EQ(values(copy), (std::vector<double>{1, 2, 3, 4}));
  Tensor objects = Tensor::zeros(DataType::Float32, ints({1, 8, 8, 2}));
  Tensor::buildObjsPos(objects, 0, 0, Transform(), 1.0, doubles({4, 4}), 2.0, 3.0, 0.0);
  EXPECT_GT(objects.max(), 0);
}

TEST_F(TensorColumns, ColumnWritesAndReads) {
  // Filling with 9 tells cleared elements from untouched ones: column 0 lies before the group and
  // keeps its 9, while columns 1 to 3 are cleared. In the second row class 1 marks column 1 + 1 =
  // 2.
  Tensor hot = Tensor::create(hostrt::makeFloat(9), DataType::Float32, ints({2, 4}));
  Tensor::setHot(hot, ints({0, 1}), 1, 3);
  // Class 0 leaves its group all zero: only 0 < class < count is marked.
  EXPECT_EQ(values(hot), (std::vector<double>{9, 0, 0, 0, 9, 0, 1, 0}));

  Tensor cosine = Tensor::zeros(DataType::Float32, ints({1, 3}));
  // With scale 1 and offset 0 the value itself goes into column 0, and the further columns hold
  // cosines: cos(pi / 4), about 0.7071, and then 0. The tolerance absorbs single-precision
  // rounding.
  Tensor::setColumn(cosine, floats({0.25f}), 0, 3, 1.0, 0.0);
  const auto c = values(cosine);
  EXPECT_FLOAT_EQ(c[0], 0.25f);
  EXPECT_NEAR(c[1], std::cos(0.25 * M_PI), 1e-6);
  EXPECT_NEAR(c[2], 0.0, 1e-6);
  Tensor styleZero = Tensor::zeros(DataType::Float32, ints({1, 3}));
  // Passing 0 as the last argument must equal leaving it out.
  Tensor::setColumn(styleZero, floats({0.25f}), 0, 3, 1.0, 0.0, 0);
  EXPECT_EQ(values(styleZero), c);

  Tensor single = Tensor::create(hostrt::makeFloat(9), DataType::Float32, ints({1, 2}));
  // The stored number is (value - offset) / scale, here (3 - 1) / 2 = 1. A width of one column
  // leaves the 9 beside it alone.
  Tensor::setColumn(single, floats({3}), 0, 1, 2.0, 1.0, 1);
  EXPECT_EQ(values(single), (std::vector<double>{1, 9}));

  Tensor stored = f32({3, 0}, {1, 2});
  Dyn read = floats({0});
  // Reading reverses the encoding: 3 * 2 + 1 = 7. The result goes into the array the caller passes
  // in.
  Tensor::getColumnFloats(stored, read, 0, 2.0, 1.0);
  EXPECT_EQ(items<hostrt::FloatArray>(read), (std::vector<float>{7}));

  Dyn best = ints({-1, -1});
  // On a tie the lowest column wins: 1 for the two fives and 0 for the two sevens. The initial -1
  // would expose a row that was never written.
  Tensor::getArgmaxInts(f32({1, 5, 5, 7, 7, 0}, {2, 3}), best);
  EXPECT_EQ(items<hostrt::IntArray>(best), (std::vector<int32_t>{1, 0}));

  // w[0] is added unweighted and column 0 is never read (stored encodings
  // rely on it).
  Dyn weighted = floats({0, 0});
  // The first row gives 2 + 3 * 5 + 4 * 6 = 41 and the second 2 + 3 + 4 = 9; the 10 and the 100 in
  // column 0 play no part.
  Tensor::getColumnWeighted(f32({10, 5, 6, 100, 1, 1}, {2, 3}), weighted, f32({2, 3, 4}, {3}));
  EXPECT_EQ(items<hostrt::FloatArray>(weighted), (std::vector<float>{41, 9}));
}

TEST_F(TensorColumns, EmptyResultArraysWriteNothing) {
  Tensor t = f32(ramp(6), {2, 3});
  // The array may be shorter than the tensor's two rows; with length zero each reader returns
  // without an error.
  Tensor::getArgmaxInts(t, ints({}));
  Tensor::getColumnFloats(t, floats({}), 0, 1.0, 0.0);
  Tensor::getColumnWeighted(t, floats({}), f32({1, 1, 1}, {3}));
  EXPECT_EQ(values(t), (std::vector<double>{0, 1, 2, 3, 4, 5}));
}

TEST_F(TensorColumns, OnlyTwoDimensionalFloats) {
  // The lambda for getColumnWeighted holds this by reference, so it has to outlive ops. It is a
  // valid tensor itself, so the error can only concern t.
  Tensor weights = f32({1, 1}, {2});
  struct Op {
    const char* message;
    std::function<void(const Tensor&, const Dyn&)> call;
    // A maker rather than an array, so each combination starts with fresh contents even if an
    // earlier call had changed its own.
    std::function<Dyn()> array;
  } ops[] = {
      {"setHot - only for 2D Floats", [](const Tensor& t, const Dyn& a) { Tensor::setHot(t, a, 0, 2); },
       [] { return ints({1, 1}); }},
      {"setColumn - only for 2D Floats", [](const Tensor& t, const Dyn& a) { Tensor::setColumn(t, a, 0, 2, 1, 0); },
       [] { return floats({0.5f, 0.5f}); }},
      {"getArgMax - only for 2D Floats", [](const Tensor& t, const Dyn& a) { Tensor::getArgmaxInts(t, a); },
       [] { return ints({7, 7}); }},
      {"getColumn - only for 2D Floats",
       [](const Tensor& t, const Dyn& a) { Tensor::getColumnFloats(t, a, 0, 1, 0); }, [] { return floats({7, 7}); }},
      {"getColumnWeighted - only for 2D Floats",
       [&weights](const Tensor& t, const Dyn& a) { Tensor::getColumnWeighted(t, a, weights); },
       [] { return floats({7, 7}); }},
  };
  // One tensor has the wrong element type in a valid shape; the other two are floats with one and
  // three dimensions. Type and rank are thus tested separately.
  std::function<Tensor()> wrongs[] = {
      [] { return Tensor::create(ints({1, 2, 3, 4}), DataType::UInt8, ints({2, 2})); },
      [] { return f32({1, 2, 3, 4}, {4}); },
      [] { return f32({1, 2, 3, 4, 5, 6, 7, 8}, {2, 2, 2}); },
  };
  for (const Op& op : ops)
    for (auto& makeWrong : wrongs) {
      Tensor t = makeWrong();
      Dyn array = op.array();
      // Both operands are captured before the call, because an operation must refuse the tensor
      // before it writes to either of them.
      const auto before = bytesOf(t);
      const std::string arrayBefore = hostrt::toText(array);
      EXPECT_EQ(errorOf([&] { op.call(t, array); }), op.message) << t.toString();
      EXPECT_EQ(bytesOf(t), before);
      EXPECT_EQ(hostrt::toText(array), arrayBefore);
    }
}

TEST_F(TensorColumns, ColumnRangesAreChecked) {
  // Two rows of three columns; the cases below each break exactly one of these limits.
  Tensor t = f32(ramp(6), {2, 3});
  struct Case {
    const char* name;
    std::function<void()> op;
  } cases[] = {
      {"setHot past the row", [&] { Tensor::setHot(t, ints({1, 1}), 2, 2); }},
      {"setHot more rows", [&] { Tensor::setHot(t, ints({1, 1, 1}), 0, 2); }},
      {"setColumn past the row", [&] { Tensor::setColumn(t, floats({1, 1}), 1, 3, 1, 0); }},
      {"getColumnFloats past the row", [&] { Tensor::getColumnFloats(t, floats({0, 0}), 3, 1, 0); }},
      {"getColumnFloats more rows", [&] { Tensor::getColumnFloats(t, floats({0, 0, 0}), 0, 1, 0); }},
  };
  // Asks only that an error is raised, not for its wording. The limits broken are, in order: 2 + 2
  // > 3 columns, 3 > 2 rows, 1 + 3 > 3 columns, column 3 where 2 is the last, and 3 > 2 rows.
  for (const Case& c : cases) EXPECT_NE(errorOf(c.op), "") << c.name;
}

}  // namespace
