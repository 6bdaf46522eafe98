// The input check and output geometry, channel trimming, the
// concatenation link and the output tensor of a run.
#include <gtest/gtest.h>

#include "ConvTestSupport.h"
#include "tessel/native/conv/Conv2DWinograd.h"

namespace convtest {
namespace {

using tessel::Conv2D;
using tessel::Padding;

// Checks convolution layers against sizes, paddings and messages worked out by hand, and against
// pixels from a reference convolution. A layer gets its settings first; checkInput then derives
// the geometry from them and an input shape, or fails with a message that failureOf hands back,
// empty when nothing failed. Rows of this struct drive one parameterized test, while the later
// tests build their own layers, and the link tests go on through run to the output tensor.
struct GeometryCase {
  const char* name;
  // Ordered as filter count, kernel height, kernel width, input channels.
  Shape weights;
  int32_t stride;
  bool deconv;
  Padding padding;
  int64_t height, width;
  int32_t outH, outW, padY, padX;
};

class ConvGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(ConvGeometry, SizesAndPadding) {
  const GeometryCase& c = GetParam();
  Ref<Tensor> w = randomFloats(c.weights, 1);
  Ref<Conv2D> layer(new Conv2D(c.stride, c.stride, c.deconv, 0, c.padding, w.get(), nullptr, nullptr, 1, 1));
  // The channel count comes from the weights, so a row can only fail on its geometry.
  layer->checkInput(Shape{c.height, c.width, c.weights[3]}, TensorType::f32);
  EXPECT_EQ(layer->outputHeight, c.outH);
  EXPECT_EQ(layer->outputWidth, c.outW);
  EXPECT_EQ(layer->padY, c.padY);
  EXPECT_EQ(layer->padX, c.padX);
  EXPECT_EQ(layer->inputHeight, c.height);
  EXPECT_EQ(layer->inputWidth, c.width);
}

// Padding holds a mode and an amount: 0 is same, 2 uses the amount, and the row with mode 7
// expects valid sizes with its amount 3 ignored. Same3x3S2 on width 7 gives 4 columns, needing
// (4-1)*2+3-7 = 2 extra pixels, so padX is 1. In Same1x1S2 that sum is 3*2+1-8 = -1, and its half
// must round down to -1; C++ division would give 0. Custom3x3S2 gives (5+2*2-3)/2+1 = 4 rows.
// DeconvValid4x4S2 grows 5 to (5-1)*2+4 = 12.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvGeometry,
    ::testing::Values(GeometryCase{"Same3x3S1", {2, 3, 3, 1}, 1, false, {0, 0}, 5, 7, 5, 7, 1, 1},
                      GeometryCase{"Same3x3S2", {2, 3, 3, 1}, 2, false, {0, 0}, 5, 7, 3, 4, 1, 1},
                      GeometryCase{"Same1x1S2", {2, 1, 1, 1}, 2, false, {0, 0}, 8, 8, 4, 4, -1, -1},
                      GeometryCase{"Valid3x3S1", {2, 3, 3, 1}, 1, false, {1, 0}, 5, 7, 3, 5, 0, 0},
                      GeometryCase{"Valid3x3S2", {2, 3, 3, 1}, 2, false, {1, 0}, 5, 7, 2, 3, 0, 0},
                      GeometryCase{"UnknownModeIsValid", {2, 3, 3, 1}, 1, false, {7, 3}, 5, 7, 3, 5, 0, 0},
                      GeometryCase{"Custom3x3S1", {2, 3, 3, 1}, 1, false, {2, 1}, 5, 7, 5, 7, 1, 1},
                      GeometryCase{"Custom3x3S2", {2, 3, 3, 1}, 2, false, {2, 2}, 5, 7, 4, 5, 2, 2},
                      GeometryCase{"DeconvSame4x4S2", {2, 4, 4, 1}, 2, true, {0, 0}, 5, 5, 10, 10, 1, 1},
                      GeometryCase{"DeconvValid4x4S2", {2, 4, 4, 1}, 2, true, {1, 0}, 5, 5, 12, 12, 0, 0},
                      GeometryCase{"DeconvCustom2x2S2", {2, 2, 2, 1}, 2, true, {2, 1}, 3, 4, 4, 6, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Stride 1 with same padding keeps height and width, so tests using this layer can read their
// expected sizes straight from the input.
Ref<Conv2D> conv3x3(int32_t cin = 2, int32_t cout = 2) {
  Ref<Tensor> w = randomFloats({cout, 3, 3, cin}, 1);
  return Ref<Conv2D>(new Conv2D(1, 1, false, 0, Padding{0, 0}, w.get(), nullptr, nullptr, 1, 1));
}

TEST(ConvGeometryBounds, CropAndMaximumSize) {
  Ref<Conv2D> layer = conv3x3();
  // Crop and size both take the horizontal value first, unlike the shapes, which start with
  // height.
  layer->setOutputCrop(1, 2);
  layer->setOutputSize(3, 0);
  layer->checkInput(Shape{6, 8, 2}, TensorType::f32);
  EXPECT_EQ(layer->outputWidth, 3);  // 8 - 1 bounded by 3
  EXPECT_EQ(layer->outputHeight, 4);  // 6 - 2, no bound
  // Zero lifts the bound while the crop of 1 stays, so the width becomes 8 - 1 = 7. New settings
  // show up only after the next checkInput.
  layer->setOutputSize(0, 0);
  layer->checkInput(Shape{6, 8, 2}, TensorType::f32);
  EXPECT_EQ(layer->outputWidth, 7);

  // No output pixel left: refused before anything is made.
  layer->setOutputCrop(8, 0);
  // A crop of 8 leaves 8 - 8 = 0 columns.
  EXPECT_EQ(failureOf([&] { layer->checkInput(Shape{6, 8, 2}, TensorType::f32); }), "Conv2D - invalid output size");
  EXPECT_EQ(layer->outputWidth, 7);  // the previous check's geometry stays
  layer->setOutputCrop(0, 0);
  Ref<Tensor> w = randomFloats({2, 5, 5, 2}, 1);
  Ref<Conv2D> valid(new Conv2D(1, 1, false, 0, Padding{1, 0}, w.get(), nullptr, nullptr, 1, 1));
  // Without padding a 5x5 kernel has no position on 3 rows: 3 - 5 + 1 = -1. The custom layer below
  // has padding amount 0 and so meets the same limit.
  EXPECT_EQ(failureOf([&] { valid->checkInput(Shape{3, 8, 2}, TensorType::f32); }), "Conv2D - invalid output size");
  Ref<Conv2D> custom(new Conv2D(1, 1, false, 0, Padding{2, 0}, w.get(), nullptr, nullptr, 1, 1));
  EXPECT_EQ(failureOf([&] { custom->checkInput(Shape{3, 8, 2}, TensorType::f32); }), "Conv2D - invalid output size");
}

TEST(ConvGeometryChecks, TypeMessages) {
  Ref<Conv2D> layer = conv3x3();
  // The digits in the message tell the cases apart: f16 and s32 differ only in the third one, and
  // the Winograd layer below sets the first.
  EXPECT_EQ(failureOf([&] { layer->checkInput(Shape{4, 4, 2}, TensorType::f16); }),
            "Conv2D only supports Float32 tensors (0/1 1/0)");
  EXPECT_EQ(failureOf([&] { layer->checkInput(Shape{4, 4, 2}, TensorType::s32); }),
            "Conv2D only supports Float32 tensors (0/1 0/0)");
  Ref<Tensor> w = randomFloats({4, 3, 3, 4}, 1);
  Ref<tessel::Conv2DWinograd> winograd(new tessel::Conv2DWinograd(0, Padding{0, 0}, w.get(), nullptr));
  EXPECT_EQ(failureOf([&] { winograd->checkInput(Shape{4, 4, 4}, TensorType::u8); }),
            "Conv2D only supports Float32 tensors (1/0 0/0)");
  // The plain layer accepts the u8 input that the Winograd layer refuses; the empty string means
  // nothing failed.
  EXPECT_EQ(failureOf([&] { layer->checkInput(Shape{4, 4, 2}, TensorType::u8); }), "");
}

TEST(ConvGeometryChecks, DimensionMessagePrintsFirst) {
  // Different channel counts, 2 in and 5 out, make a swapped order visible in the printed text.
  Ref<Conv2D> layer = conv3x3(2, 5);
  ::testing::internal::CaptureStdout();
  std::string message = failureOf([&] { layer->checkInput(Shape{1, 4, 4, 2}, TensorType::f32); });
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(message, "Conv2D only supports H*W*C tensors");
  EXPECT_EQ(printed, "Conv2D 5x3x3x2\nSrc dimension 4 : 1 4 4 2\n");

  ::testing::internal::CaptureStdout();
  // Three dimensions pass the rank check, so this call gets as far as comparing 3 input channels
  // with the 2 in the weights.
  message = failureOf([&] { layer->checkInput(Shape{4, 6, 3}, TensorType::f32); });
  printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(message,
            "Conv2D - weights do not match the number of input channels: sin : 4 6 3,  weights : 5 3x3 2 ");
  EXPECT_EQ(printed, "sin : 4 6 3\nweights : 5 3x3 2\n");
}

TEST(ConvGeometryChecks, ChannelTrimmingKeepsTheLastChannels) {
  const Shape s{3, 3, 3, 4};
  Ref<Tensor> w = randomFloats(s, 9);
  std::vector<float> v = contents(*w);
  Ref<Conv2D> layer(new Conv2D(1, 1, false, 0, Padding{0, 0}, w.get(), nullptr, nullptr, 1, 1));
  // This setting permits inputs with fewer channels than the weights; the strict layer at the end
  // lacks it and fails on the same shape.
  layer->setPadInput();
  layer->checkInput(Shape{5, 5, 3}, TensorType::f32);
  EXPECT_EQ(layer->inputChannels, 3);
  ASSERT_EQ(layer->weights->shape(), (Shape{3, 3, 3, 3}));
  std::vector<float> trimmed = contents(*layer->weights);
  // There are 3*3*3 = 27 groups of channel weights, one per filter and kernel position. Each loses
  // its first of four values, hence the + 1: trimmed[3] must equal v[5].
  for (size_t r = 0; r < 27; ++r)
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(trimmed[r * 3 + c], v[r * 4 + 1 + c]);
  // One filter now has 3*3*3 = 27 values, so a row length kept from the untrimmed weights would be
  // wrong.
  EXPECT_EQ(layer->rowLength, 28);  // rebuilt: 27 values padded

  // Trimming must not discard anything: a later input with all four channels gets the full weights
  // back.
  layer->checkInput(Shape{5, 5, 4}, TensorType::f32);
  EXPECT_EQ(layer->inputChannels, 4);
  EXPECT_EQ(contents(*layer->weights), v);
  EXPECT_EQ(failureOf([&] { layer->checkInput(Shape{5, 5, 5}, TensorType::f32); }),
            "Conv2D - too many inputs for the number of weights");
  // Rotating a trimmed layer turns its untrimmed weights too.
  layer->checkInput(Shape{5, 5, 2}, TensorType::f32);
  layer->rotate(2);
  layer->checkInput(Shape{5, 5, 4}, TensorType::f32);
  std::vector<float> turned = contents(*layer->weights);
  // Two quarter turns bring kernel position (2,2) to (0,0), so the first value now comes from
  // index (2*3+2)*4 = 32.
  EXPECT_EQ(turned[0], v[static_cast<size_t>((2 * 3 + 2) * 4)]);

  Ref<Conv2D> strict(new Conv2D(1, 1, false, 0, Padding{0, 0}, w.get(), nullptr, nullptr, 1, 1));
  ::testing::internal::CaptureStdout();
  std::string message = failureOf([&] { strict->checkInput(Shape{5, 5, 3}, TensorType::f32); });
  ::testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can only match at the start, so this tests the prefix
  // alone.
  EXPECT_EQ(message.rfind("Conv2D - weights do not match", 0), 0u);
}

// A stand-in concatenation: records the announced input shapes.
class FakeConcat : public tessel::Layer {};

TEST(ConvGeometryLink, ConcatenationBufferAndOffset) {
  Ref<FakeConcat> holder(new FakeConcat);
  FakeConcat& concat = *holder;
  // Input 0 has to be announced before the layer pushes its size, because its 16 channels
  // determine where input 1 starts.
  concat.setInputShape(0, Shape{10, 8, 16});
  Ref<Conv2D> layer = conv3x3(2, 8);
  layer->linkConcatOutput(&concat, 1);
  EXPECT_EQ(layer->concatTarget, &concat);
  // Only shape and type matter here. The push sets the offset and announces the layer's own 10x8x8
  // output to the concatenation.
  layer->pushSize(Tensor(TensorType::f32, Shape{10, 8, 2}));
  EXPECT_EQ(layer->outputChannelOffset, 16);
  EXPECT_EQ(layer->getOutputChannelOffset(), 16);
  EXPECT_EQ(concat.inputShapes()[1], (Shape{10, 8, 8}));

  Ref<Tensor> input = randomFloats({10, 8, 2}, 3);
  Ref<Tensor> buffer(new Tensor(TensorType::f32, Shape{10, 8, 64}));
  // A known fill value exposes any write outside the layer's own channels.
  buffer->fillRange(7.0, 0, buffer->elementCount());
  Ref<Tensor> out = layer->run(input, buffer);
  EXPECT_EQ(out.get(), buffer.get());
  // Neighbouring pixels lie 64 values apart, the depth of the shared buffer, not the layer's 8.
  EXPECT_EQ(layer->outputPixelStride, 64);
  std::vector<float> b = contents(*buffer);
  std::vector<float> want = referenceConvolution(referenceOf(*layer), inputValues(*input), 10, 8);
  for (size_t p = 0; p < 80; ++p)
    for (size_t c = 0; c < 64; ++c) {
      // The layer owns channels 16 to 23. For pixel 1, channel 18, buffer value 82 is compared
      // with reference value 10; channels outside that range must still hold exactly 7.
      if (c >= 16 && c < 24)
        EXPECT_NEAR(b[p * 64 + c], want[p * 8 + c - 16], 1e-4);
      else
        ASSERT_EQ(b[p * 64 + c], 7.0f) << p << " " << c;
    }

  Ref<Tensor> wrongSize(new Tensor(TensorType::f32, Shape{10, 9, 64}));
  EXPECT_EQ(failureOf([&] { layer->run(input, wrongSize); }),
            "Conv2DBase - bad concat target buffer size (10,9,64) for target 10,8");
  Ref<Tensor> wrongType(new Tensor(TensorType::u8, Shape{10, 8, 64}));
  EXPECT_EQ(failureOf([&] { layer->run(input, wrongType); }), "Conv2DBase - bad concat target buffer type");
  // The layer needs 16 + 8 = 24 channels, so 20 are too few.
  Ref<Tensor> narrow(new Tensor(TensorType::f32, Shape{10, 8, 20}));
  narrow->zero();
  EXPECT_EQ(failureOf([&] { layer->run(input, narrow); }),
            "Conv2DBase - concat target buffer has no room for the output channels");
  // All 10*8*20 = 1600 values are still zero: the refusal has to come before any pixel is written.
  EXPECT_EQ(contents(*narrow), std::vector<float>(1600, 0.0f));
}

TEST(ConvGeometryLink, GraphInfoAndOutputReuse) {
  Ref<Conv2D> layer = conv3x3(2, 3);
  tessel::GraphInfo info;
  info.inputShapes = {Shape{6, 5, 2}};
  info.inputTypes = {TensorType::f32};
  layer->getGraphInfo(info);
  EXPECT_EQ(info.outputShape, (Shape{6, 5, 3}));
  EXPECT_EQ(info.outputType, TensorType::f32);
  EXPECT_TRUE(info.acceptsOutputSize);

  Ref<Tensor> input = randomFloats({6, 5, 2}, 2);
  Ref<Tensor> fits(new Tensor(TensorType::f32, Shape{6, 5, 3}));
  // A tensor of matching type and shape is filled in place and returned.
  EXPECT_EQ(layer->run(input, fits).get(), fits.get());
  Ref<Tensor> wrongType(new Tensor(TensorType::u8, Shape{6, 5, 3}));
  wrongType->zero();
  // Without a concatenation link an unsuitable tensor is no failure: run makes a new one and
  // leaves the offered one alone, which the zero maximum below confirms.
  Ref<Tensor> made = layer->run(input, wrongType);
  EXPECT_NE(made.get(), wrongType.get());
  EXPECT_EQ(made->shape(), (Shape{6, 5, 3}));
  EXPECT_EQ(wrongType->getMax(), 0.0);
  Ref<Tensor> wrongShape(new Tensor(TensorType::f32, Shape{6, 5, 4}));
  EXPECT_NE(layer->run(input, wrongShape).get(), wrongShape.get());
  EXPECT_NE(layer->run(input, nullptr).get(), nullptr);
}

}  // namespace
}  // namespace convtest
