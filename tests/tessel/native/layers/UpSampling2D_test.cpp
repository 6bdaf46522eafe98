/*
 * Runs the up-sampling layer on tiny images with hand-worked results, then on a larger image
 * against an independent double-precision sampler. The local helpers build a layer, optionally fix
 * the output size, run one tensor and read the values back; one-row and one-column images separate
 * the horizontal step from the vertical one. The remaining tests cover the contrast map, explicit
 * sizes, integer storage, rejected inputs and the size and type announced by getGraphInfo before a
 * run.
 */
#include "tessel/native/layers/UpSampling2D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ShapeLayerTestSupport.h"

using namespace tessel;
using shapetest::failureOf;
using shapetest::floats;
using shapetest::valuesOf;

namespace {

// Width and height of -1 leave that axis to its scale. With both at -1 setOutputSize is not called
// at all, so the default sizing path is tested as a caller would meet it.
Ref<Tensor> upsample(Ref<Tensor> input, double sx, double sy, int32_t mode, bool contrast = false,
                     int32_t width = -1, int32_t height = -1) {
  Ref<UpSampling2D> layer(UpSampling2D::create(sx, sy, mode, contrast));
  if (width != -1 || height != -1) layer->setOutputSize(width, height);
  return layer->run(std::move(input), nullptr);
}

// One row of W one-channel pixels, up-sampled along x only.
std::vector<float> row(const std::vector<float>& s, double scale, int32_t mode, int32_t width = -1) {
  Ref<Tensor> out = upsample(floats({1, static_cast<int64_t>(s.size()), 1}, s), scale, 1, mode, false, width);
  return valuesOf<float>(*out);
}

// One column of H pixels, up-sampled along y only.
std::vector<float> column(const std::vector<float>& s, double scale, int32_t mode) {
  Ref<Tensor> out = upsample(floats({static_cast<int64_t>(s.size()), 1, 1}, s), 1, scale, mode);
  return valuesOf<float>(*out);
}

using V = std::vector<float>;

// Bilinear sample of an [H, W, C] image at (x, y), positions clamped to
// the image: the oracle of the interpolating modes.
double sampleAt(const std::vector<float>& img, int64_t h, int64_t w, int64_t c, int64_t k, double x, double y) {
  // Clamping comes before the casts: a position such as -1/6 becomes 0, so truncation equals
  // rounding down and the index cannot be negative.
  x = std::clamp(x, 0.0, static_cast<double>(w - 1));
  y = std::clamp(y, 0.0, static_cast<double>(h - 1));
  const int64_t x0 = static_cast<int64_t>(x), y0 = static_cast<int64_t>(y);
  // At the last pixel the right or lower neighbour is that pixel itself, so nothing is read past
  // the image; the fraction is 0 there anyway.
  const int64_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const double fx = x - x0, fy = y - y0;
  // Channels are interleaved, so pixel (yy, xx) starts at (yy * w + xx) * c.
  auto p = [&](int64_t yy, int64_t xx) { return static_cast<double>(img[static_cast<size_t>((yy * w + xx) * c + k)]); };
  const double top = p(y0, x0) + (p(y0, x1) - p(y0, x0)) * fx;
  const double bottom = p(y1, x0) + (p(y1, x1) - p(y1, x0)) * fx;
  return top + (bottom - top) * fy;
}

}  // namespace

TEST(UpSampling2D, ExactSequencesOfEachModeAtScaleTwo) {
  const V s{10, 20, 40};
  EXPECT_EQ(row(s, 2, ResizeNearest), (V{10, 10, 20, 20, 40, 40}));
  // Output x reads position x / 2: 0.5 gives 15 and 1.5 gives 30. Position 2.5 lies past the last
  // pixel, which is repeated instead of extrapolated.
  EXPECT_EQ(row(s, 2, ResizeBilinear), (V{10, 15, 20, 30, 40, 40}));
  // Positions are (x + 0.5) / 2 - 0.5, that is -0.25, 0.25, 0.75, 1.25, 1.75 and 2.25. The outer
  // two take the end pixels; 1.25 gives 4 + 12 * 0.25 = 7.
  EXPECT_EQ(row({0, 4, 16}, 2, ResizeBilinearHalfPixel), (V{0, 1, 3, 7, 13, 16}));
  EXPECT_EQ(column(s, 2, ResizeNearest), (V{10, 10, 20, 20, 40, 40}));
  EXPECT_EQ(column(s, 2, ResizeBilinear), (V{10, 15, 20, 30, 40, 40}));
  EXPECT_EQ(column({0, 4, 16}, 2, ResizeBilinearHalfPixel), (V{0, 1, 3, 7, 13, 16}));
}

TEST(UpSampling2D, NearestTwoByTwoMakesBlocksOfEveryPixel) {
  // The values 1 to 12 are all different, so a swapped pixel or channel cannot go unnoticed.
  std::vector<float> in = shapetest::generate<float>(12, [](int64_t i) { return i + 1; });
  Ref<Tensor> out = upsample(floats({2, 3, 2}, in), 2, 2, ResizeNearest);
  ASSERT_EQ(out->shape(), (Shape{4, 6, 2}));
  const std::vector<float> v = valuesOf<float>(*out);
  // Integer division by 2 maps each output coordinate back to its source pixel; the channel index
  // is unchanged.
  for (int64_t y = 0; y < 4; ++y)
    for (int64_t x = 0; x < 6; ++x)
      for (int64_t k = 0; k < 2; ++k)
        EXPECT_EQ(v[static_cast<size_t>((y * 6 + x) * 2 + k)], in[static_cast<size_t>(((y / 2) * 3 + x / 2) * 2 + k)]);
}

TEST(UpSampling2D, FractionalScales) {
  // 4 x 1.5 + 0.5 = 6.5 gives 6: mode 1 interpolates at 0, 2/3, 4/3, 2 and
  // copies the last pixel twice.
  const V m1 = row({0, 3, 6, 30}, 1.5, ResizeBilinear);
  // Only trunc(1.5 * 3) = 4 pixels are interpolated. The fifth, at position 8/3, would blend to 22
  // but is already a copy of 30.
  const V expected{0, 2, 4, 6, 30, 30};
  // The loop below indexes both vectors, so a size mismatch has to stop the test first.
  ASSERT_EQ(m1.size(), expected.size());
  for (size_t i = 0; i < m1.size(); ++i) EXPECT_NEAR(m1[i], expected[i], 1e-4) << i;
  // Truncating 0, 2/3, 4/3, 2, 8/3 and 10/3 picks source pixels 0, 0, 1, 2, 2 and 3.
  EXPECT_EQ(row({0, 3, 6, 30}, 1.5, ResizeNearest), (V{0, 0, 3, 6, 6, 30}));
  // Half-pixel at 1.5: positions -1/6, 1/2, 7/6, 11/6, 5/2 (clamped), 19/6.
  const V m2 = row({0, 6, 12, 18}, 1.5, ResizeBilinearHalfPixel);
  // Position 5/2 blends 12 and 18 to 15, while -1/6 and 19/6 fall outside the row and take 0 and
  // 18.
  const V expected2{0, 3, 7, 11, 15, 18};
  for (size_t i = 0; i < m2.size(); ++i) EXPECT_NEAR(m2[i], expected2[i], 1e-4) << i;
  // 5 x 0.5 + 0.5 = 3: rows 0, 2, 4.
  Ref<Tensor> half = upsample(floats({5, 1, 1}, {1, 2, 3, 4, 5}), 1, 0.5, ResizeNearest);
  EXPECT_EQ(half->shape(), (Shape{3, 1, 1}));
  EXPECT_EQ(valuesOf<float>(*half), (V{1, 3, 5}));
  EXPECT_EQ(row({1, 2, 3, 4, 5}, 0.5, ResizeBilinear), (V{1, 3, 5}));
}

TEST(UpSampling2D, ContrastMapStretchesTheMiddleBand) {
  Ref<Tensor> bytes = upsample(shapetest::bytes({1, 4, 1}, {95, 128, 200, 96}), 1, 1, ResizeBilinear, true);
  // Inside the band the map is 4v - 382.5: 128 gives 129.5 and 96 gives 1.5, both truncated for
  // bytes. 95 lies below the band and 200 above it, giving 0 and 255.
  EXPECT_EQ(valuesOf<uint8_t>(*bytes), (std::vector<uint8_t>{0, 129, 255, 1}));
  Ref<Tensor> f = upsample(floats({1, 4, 1}, {95, 128, 200, 96}), 1, 1, ResizeBilinear, true);
  EXPECT_EQ(valuesOf<float>(*f), (V{0, 129.5f, 255, 1.5f}));
  // Scaled: the map applies after the horizontal step (map(136) = 161.5).
  Ref<Tensor> scaled = upsample(floats({1, 2, 1}, {128, 144}), 2, 1, ResizeBilinear, true);
  // The doubled row is 128, 136, 144, 144 before the map, and 4 * 144 - 382.5 = 193.5.
  EXPECT_EQ(valuesOf<float>(*scaled), (V{129.5f, 161.5f, 193.5f, 193.5f}));
}

TEST(UpSampling2D, ExplicitOutputSize) {
  EXPECT_EQ(row({10, 20, 40}, 2, ResizeBilinear, 7), (V{10, 15, 20, 30, 40, 40, 40}));
  // Sizes beyond what the nearest and copying paths write repeat the last pixel.
  EXPECT_EQ(row({10, 20, 40}, 2, ResizeNearest, 8), (V{10, 10, 20, 20, 40, 40, 40, 40}));
  EXPECT_EQ(row({10, 20, 40}, 1, ResizeNearest, 5), (V{10, 20, 40, 40, 40}));
  // A size smaller than the scaled one cuts the row off; it does not squeeze the image into it.
  EXPECT_EQ(row({10, 20, 40}, 1, ResizeNearest, 2), (V{10, 20}));
  // The positions still follow the scale of 2, not 8 / 3, so the two extra pixels are copies of
  // the last.
  EXPECT_EQ(row({10, 20, 40}, 2, ResizeBilinearHalfPixel, 8), (V{10, 12.5f, 17.5f, 25, 35, 40, 40, 40}));

  Ref<UpSampling2D> layer(UpSampling2D::create(2, 2, ResizeBilinear, false));
  // Only the width is fixed here. The height stays at -1 and follows the scale, 3 * 2 = 6, in the
  // shape checked below.
  EXPECT_TRUE(layer->setOutputSize(7, -1));
  GraphInfo info;
  info.inputShapes = {{3, 3, 5}};
  info.inputTypes = {TensorType::u8};
  layer->getGraphInfo(info);
  EXPECT_EQ(info.outputShape, (Shape{6, 7, 5}));
  EXPECT_EQ(info.outputType, TensorType::u8);
  EXPECT_TRUE(info.acceptsOutputSize);
  EXPECT_FALSE(info.canRunInPlace);
}

TEST(UpSampling2D, IntegerTypesInterpolateByValue) {
  Ref<Tensor> s8 = upsample(shapetest::makeTensor<int8_t>(TensorType::s8, {1, 2, 1}, {-100, 100}), 2, 1, ResizeBilinear);
  // The midpoint of -100 and 100 must be 0. Bytes read as unsigned would see 156 and 100 and give
  // 128.
  EXPECT_EQ(valuesOf<int8_t>(*s8), (std::vector<int8_t>{-100, 0, 100, 100}));
  Ref<Tensor> s8h = upsample(shapetest::makeTensor<int8_t>(TensorType::s8, {1, 2, 1}, {-3, 0}), 2, 1, ResizeBilinearHalfPixel);
  EXPECT_EQ(valuesOf<int8_t>(*s8h), (std::vector<int8_t>{-3, -2, 0, 0}));  // -2.25 and -0.75 truncated
  Ref<Tensor> s32 = upsample(
      shapetest::makeTensor<int32_t>(TensorType::s32, {2, 2, 1}, {1000000001, 1000000003, 1000000005, 1000000007}), 2,
      2, ResizeBilinear);
  // Near one billion, Float32 values lie 64 apart and could not tell these inputs from each other,
  // so the exact results require arithmetic with more precision. The second row is the vertical
  // midpoint and the fourth repeats the last source row.
  EXPECT_EQ(valuesOf<int32_t>(*s32), (std::vector<int32_t>{1000000001, 1000000002, 1000000003, 1000000003,   //
                                                           1000000003, 1000000004, 1000000005, 1000000005,   //
                                                           1000000005, 1000000006, 1000000007, 1000000007,   //
                                                           1000000005, 1000000006, 1000000007, 1000000007}));
  // UInt8 truncates (1.5 gives 1); the vertical blend is truncated too.
  Ref<Tensor> u8 = upsample(shapetest::bytes({2, 2, 1}, {0, 3, 3, 6}), 2, 2, ResizeBilinear);
  // In the second row 1.5 and 4.5 are stored as 1 and 4 first, so their horizontal midpoint is
  // 2.5, stored as 2. Without the truncation in between it would be 3.
  EXPECT_EQ(valuesOf<uint8_t>(*u8), (std::vector<uint8_t>{0, 1, 3, 3, 1, 2, 4, 4, 3, 4, 6, 6, 3, 4, 6, 6}));
}

TEST(UpSampling2D, VerticalBlendAlsoWithoutHorizontalScaling) {
  EXPECT_EQ(column({10, 20}, 2, ResizeBilinear), (V{10, 15, 20, 20}));
  Ref<Tensor> out = upsample(floats({2, 2, 1}, {10, 100, 20, 200}), 1, 2, ResizeBilinear);
  // The two columns have different ranges, so a blend that mixed horizontal neighbours would show.
  // The last row has no row below and is repeated.
  EXPECT_EQ(valuesOf<float>(*out), (V{10, 100, 15, 150, 20, 200, 20, 200}));
}

TEST(UpSampling2D, MatchesBilinearSamplingOnLargerImages) {
  // Many rows over all workers; compared with a double-precision sampler.
  const int64_t h = 37, w = 23, c = 3;
  // The multiplier modulo 101 makes neighbouring values jump about between 0 and 250, so reading a
  // slightly wrong position gives a clearly wrong result.
  const std::vector<float> img = shapetest::generate<float>(h * w * c, [](int64_t i) { return (i * 37 % 101) * 2.5; });
  struct Case {
    double scale;
    int32_t mode;
  };
  // Mode 1 is paired with a whole scale, where the pixels copied at the end are those the clamped
  // sampler also gives. At 1.5 it can copy the last pixel earlier, as FractionalScales shows, and
  // sampleAt does not model that.
  for (const Case& k : {Case{3, ResizeBilinear}, Case{2.5, ResizeBilinearHalfPixel}, Case{2, ResizeBilinearHalfPixel}}) {
    Ref<Tensor> out = upsample(floats({h, w, c}, img), k.scale, k.scale, k.mode);
    const Shape& s = out->shape();
    // At 2.5 the sizes are 92.5 + 0.5 = 93 rows and 57.5 + 0.5 = 58 columns.
    ASSERT_EQ(s, (Shape{static_cast<int64_t>(h * k.scale + 0.5), static_cast<int64_t>(w * k.scale + 0.5), c}));
    const std::vector<float> v = valuesOf<float>(*out);
    // Half-pixel mode lines up pixel centres, so the shift is added before the division and taken
    // off after it; for the other mode it vanishes.
    const double shift = k.mode == ResizeBilinearHalfPixel ? 0.5 : 0.0;
    for (int64_t y = 0; y < s[0]; ++y)
      for (int64_t x = 0; x < s[1]; ++x)
        for (int64_t ch = 0; ch < c; ++ch) {
          const double expected =
              sampleAt(img, h, w, c, ch, (x + shift) / k.scale - shift, (y + shift) / k.scale - shift);
          ASSERT_NEAR(v[static_cast<size_t>((y * s[1] + x) * c + ch)], expected, 0.05)
              << "scale " << k.scale << " mode " << k.mode << " at " << y << "," << x << "," << ch;
        }
  }
}

TEST(UpSampling2D, TypesShapesAndQuantisation) {
  EXPECT_EQ(failureOf([] {
              upsample(Ref<Tensor>(new Tensor(TensorType::s16, {2, 2, 1})), 2, 2, ResizeNearest);
            }),
            "UpSampling2D - unsupported pixel type");
  EXPECT_EQ(failureOf([] { upsample(Ref<Tensor>(new Tensor(TensorType::f32, {4, 4})), 2, 2, ResizeNearest); }),
            "UpSampling2D only supports H*W*C tensors");
  Ref<UpSampling2D> layer(UpSampling2D::create(2, 2, ResizeNearest, false));
  GraphInfo info;
  info.inputShapes = {{4, 4}};
  info.inputTypes = {TensorType::f32};
  EXPECT_EQ(failureOf([&] { layer->getGraphInfo(info); }), "UpSampling2D only supports H*W*C tensors");
  // The shape is made valid first, so that the next failure can only come from the negative scale:
  // 4 * -2 gives a negative width. Creating that layer succeeds; the error appears when the size
  // is worked out.
  info.inputShapes = {{4, 4, 1}};
  Ref<UpSampling2D> negative(UpSampling2D::create(-2, 2, ResizeNearest, false));
  EXPECT_EQ(failureOf([&] { negative->getGraphInfo(info); }), "UpSampling2D - bad output size");
  EXPECT_TRUE(layer->supportsInt8());
  EXPECT_EQ(layer->getName(), "UpSampling2D");

  Ref<Tensor> input = shapetest::bytes({1, 2, 1}, {1, 2});
  input->setQuantization(new QuantizationData({0.0f}, {1.0f}));
  Ref<Tensor> out = upsample(input, 2, 2, ResizeBilinear);
  EXPECT_EQ(out->type(), TensorType::u8);
  // Pointers are compared, not contents: the output has to carry the very same quantization object
  // as the input.
  EXPECT_EQ(out->quantization().get(), input->quantization().get());

  // An empty input gives an output of zeros when a size is set.
  Ref<Tensor> empty = upsample(floats({0, 3, 1}, {}), 2, 2, ResizeBilinear, false, 4, 2);
  // With zero rows there is no last pixel to repeat, yet the explicit 2 x 4 size still calls for 8
  // elements.
  EXPECT_EQ(valuesOf<float>(*empty), V(8, 0.0f));
}
