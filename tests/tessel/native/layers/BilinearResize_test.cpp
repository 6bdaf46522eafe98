/*
 * Checks the bilinear resize against values worked out by hand or by a separate double-precision
 * formula. Output pixel centres are mapped to input positions, either by the ratio of the sizes or
 * by a transform set beforehand, and the four surrounding pixels are blended there. Inputs are
 * built from simple index formulas so that the expected blends are easy to state, and many are
 * exact in binary, which permits equality tests. The last part covers refused inputs and a
 * caller's own output tensor.
 */
#include "tessel/native/layers/BilinearResize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ShapeLayerTestSupport.h"

using namespace tessel;
using shapetest::failureOf;
using shapetest::floats;
using shapetest::valuesOf;

namespace {

using V = std::vector<float>;

// Makes a new layer for each call and passes no output tensor, so no state carries over from one
// resize to the next.
Ref<Tensor> resize(Ref<Tensor> input, int32_t width, int32_t height) {
  Ref<BilinearResize> layer(BilinearResize::create(width, height));
  return layer->run(std::move(input), nullptr);
}

}  // namespace

TEST(BilinearResize, HalvingAveragesBlocks) {
  const V in = shapetest::generate<float>(16, [](int64_t i) { return i * i; });
  Ref<Tensor> out = resize(floats({4, 4, 1}, in), 2, 2);
  ASSERT_EQ(out->shape(), (Shape{2, 2, 1}));
  const V v = valuesOf<float>(*out);
  // With a factor of 2 the positions are 0.5 and 2.5, so both weights are one half and the blend
  // is the plain mean of a 2 by 2 block. The first block holds 0, 1, 16 and 25, giving 10.5
  // exactly.
  auto mean = [&](int64_t y, int64_t x) {
    return (in[y * 4 + x] + in[y * 4 + x + 1] + in[(y + 1) * 4 + x] + in[(y + 1) * 4 + x + 1]) / 4;
  };
  EXPECT_EQ(v[0], mean(0, 0));
  EXPECT_EQ(v[1], mean(0, 2));  // sx = 2.5: between the last two columns
  EXPECT_EQ(v[2], mean(2, 0));
  EXPECT_EQ(v[3], mean(2, 2));
}

TEST(BilinearResize, DoublingClampsAtTheBorders) {
  // Positions -0.25, 0.25, 0.75, 1.25 along both axes.
  Ref<Tensor> out = resize(floats({2, 2}, {0, 8, 16, 24}), 4, 4);
  ASSERT_EQ(out->shape(), (Shape{4, 4}));
  // Row 1, column 2 lies at y = 0.25 and x = 0.75: the top blend is 6, the bottom one 22, and a
  // quarter of the way down gives 10.
  EXPECT_EQ(valuesOf<float>(*out), (V{0, 2, 6, 8,      //
                                      4, 6, 10, 12,    //
                                      12, 14, 18, 20,  //
                                      16, 18, 22, 24}));
  // UInt8 truncates: 0.75 gives 0, 2.25 gives 2.
  Ref<Tensor> bytes = resize(shapetest::bytes({1, 2}, {0, 3}), 4, 1);
  EXPECT_EQ(bytes->type(), TensorType::u8);
  EXPECT_EQ(valuesOf<uint8_t>(*bytes), (std::vector<uint8_t>{0, 0, 2, 3}));
  // Channels are blended separately: the second runs 100, 75, 25, 0 while the third stays at 255.
  Ref<Tensor> three = resize(shapetest::bytes({1, 2, 3}, {0, 100, 255, 3, 0, 255}), 4, 1);
  EXPECT_EQ(valuesOf<uint8_t>(*three), (std::vector<uint8_t>{0, 100, 255, 0, 75, 255, 2, 25, 255, 3, 0, 255}));
}

TEST(BilinearResize, TransformsMapOutputCentresToInputPositions) {
  const int64_t h = 5, w = 7;
  const V in = shapetest::generate<float>(h * w * 2, [](int64_t i) { return (i * 7919) % 251; });
  Ref<BilinearResize> identity(BilinearResize::create(w, h));
  // The half added for the pixel centre is taken off again, so positions are whole, weights are 0
  // and the input comes back unchanged.
  identity->setTransform(1, 0, 0, 1, 0, 0);
  EXPECT_EQ(valuesOf<float>(*identity->run(floats({h, w, 2}, in), nullptr)), in);

  // m01 = 1 shifts row r by r + 0.5 pixels: between columns i + r and i + r + 1.
  const V coded = shapetest::generate<float>(h * w, [&](int64_t i) { return 100 * (i / w) + 10 * (i % w); });
  Ref<BilinearResize> shear(BilinearResize::create(w, h));
  shear->setTransform(1, 1, 0, 1, 0, 0);
  const V v = valuesOf<float>(*shear->run(floats({h, w}, coded), nullptr));
  for (int64_t r = 0; r < h; ++r)
    for (int64_t i = 0; i < w; ++i) {
      // Half a column step of 10 adds 5 while a right neighbour exists. In row 2, column 3 reads
      // position 5.5 and gives 255, while column 4 reads 6.5, past the last column 6, and gives
      // 260.
      const float expected = i + r + 1 <= w - 1 ? 100 * r + 10 * (i + r) + 5 : 100 * r + 10 * (w - 1);
      EXPECT_EQ(v[r * w + i], expected) << r << "," << i;
    }
}

TEST(BilinearResize, ScaleFollowsEachInputAndRowsCoverLargeImages) {
  // One layer serves both inputs, so a scale kept from the first would spoil the second: the
  // column factor goes from 5 to 1.25 and the row factor from 2 to 0.5.
  Ref<BilinearResize> layer(BilinearResize::create(24, 40));
  for (int64_t h : {80, 20}) {
    const int64_t w = 3 * h / 2;
    const V in = shapetest::generate<float>(h * w * 4, [](int64_t i) { return (i * 131) % 97; });
    Ref<Tensor> out = layer->run(floats({h, w, 4}, in), nullptr);
    ASSERT_EQ(out->shape(), (Shape{40, 24, 4}));
    const V v = valuesOf<float>(*out);
    const double sx = static_cast<double>(w) / 24, sy = static_cast<double>(h) / 40;
    for (int64_t r = 0; r < 40; ++r)
      for (int64_t i = 0; i < 24; ++i)
        for (int64_t c = 0; c < 4; ++c) {
          // Clamping the position first gives the same result as clamping the neighbours. The
          // comparison has a tolerance because this reference works in double while the layer
          // returns Float32.
          const double x = std::clamp((i + 0.5) * sx - 0.5, 0.0, w - 1.0);
          const double y = std::clamp((r + 0.5) * sy - 0.5, 0.0, h - 1.0);
          const int64_t x0 = static_cast<int64_t>(x), y0 = static_cast<int64_t>(y);
          const int64_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
          auto p = [&](int64_t yy, int64_t xx) { return static_cast<double>(in[(yy * w + xx) * 4 + c]); };
          const double top = p(y0, x0) + (p(y0, x1) - p(y0, x0)) * (x - x0);
          const double bottom = p(y1, x0) + (p(y1, x1) - p(y1, x0)) * (x - x0);
          ASSERT_NEAR(v[(r * 24 + i) * 4 + c], top + (bottom - top) * (y - y0), 1e-3) << h << ":" << r << "," << i;
        }
  }
}

TEST(BilinearResize, RefusesOtherShapesAndTypes) {
  // Two and three dimensions are accepted in the tests above; four and one are refused here, as is
  // a 16-bit type.
  EXPECT_EQ(failureOf([] { resize(Ref<Tensor>(new Tensor(TensorType::s16, {4, 4, 1})), 2, 2); }),
            "BilinearResize - expected Float32 or UInt8");
  EXPECT_EQ(failureOf([] { resize(Ref<Tensor>(new Tensor(TensorType::f32, {1, 4, 4, 1})), 2, 2); }),
            "BilinearResize::run - invalid image shape");
  EXPECT_EQ(failureOf([] { resize(Ref<Tensor>(new Tensor(TensorType::f32, {4})), 2, 2); }),
            "BilinearResize::run - invalid image shape");
  // The quantisation record of a reused output is left alone.
  Ref<BilinearResize> layer(BilinearResize::create(2, 2));
  Ref<Tensor> output(new Tensor(TensorType::u8, {2, 2, 1}));
  output->setQuantization(new QuantizationData({0.0f}, {1.0f}));
  Ref<Tensor> input = shapetest::bytes({4, 4, 1}, std::vector<uint8_t>(16, 9));
  // The result must be the very tensor passed in, and a constant image of 9 must come through the
  // blend as 9.
  Ref<Tensor> result = layer->run(input, output);
  EXPECT_EQ(result.get(), output.get());
  EXPECT_TRUE(result->quantization());
  EXPECT_EQ(valuesOf<uint8_t>(*result), std::vector<uint8_t>(4, 9));
}
