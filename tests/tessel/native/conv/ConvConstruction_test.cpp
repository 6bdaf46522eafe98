// The convolution record: construction of every form, its messages in the
// order of the checks, the small operations and the pack flags.
#include <gtest/gtest.h>

#include "ConvTestSupport.h"
#include "tessel/native/conv/Conv2DWinograd.h"

namespace convtest {
namespace {

using tessel::Conv2D;
using tessel::Conv2DAvx;
using tessel::Padding;

// Strides are passed y before x, as in the constructor. The layer gets raw pointers while the Ref
// parameters end with this call, so it must hold its own references to whatever it keeps.
Ref<Conv2D> makeConv(Ref<Tensor> w, Ref<Tensor> pw = nullptr, Ref<Tensor> b = nullptr, int32_t sy = 1,
                     int32_t sx = 1, bool deconv = false, int32_t act = 0) {
  return Ref<Conv2D>(new Conv2D(sy, sx, deconv, act, Padding{0, 0}, w.get(), pw.get(), b.get(), 1, 1));
}

TEST(ConvConstruction, PlainDepthwiseAndSeparableShapes) {
  // Weights are ordered output channels, kernel height, kernel width, input channels, so this is
  // 16 channels in and 8 out.
  Ref<Conv2D> plain = makeConv(randomFloats({8, 3, 3, 16}, 1));
  EXPECT_EQ(plain->outputChannels, 8);
  EXPECT_EQ(plain->kernelHeight, 3);
  EXPECT_EQ(plain->kernelWidth, 3);
  EXPECT_EQ(plain->inputChannels, 16);
  EXPECT_EQ(plain->outputPixelStride, 8);
  EXPECT_FALSE(plain->is1x1);
  EXPECT_FALSE(plain->isDepthwise);
  // The caller gave no bias, so the layer makes one of zeros with one element per output channel.
  ASSERT_TRUE(plain->bias);
  EXPECT_EQ(plain->bias->shape(), (Shape{8}));
  EXPECT_EQ(contents(*plain->bias), std::vector<float>(8, 0.0f));

  // Three dimensions without a pointwise tensor mean depthwise: the first dimension is both the
  // input and the output count.
  Ref<Conv2D> depthwise = makeConv(randomFloats({32, 3, 3}, 2));
  EXPECT_TRUE(depthwise->isDepthwise);
  EXPECT_EQ(depthwise->inputChannels, 32);
  EXPECT_EQ(depthwise->outputChannels, 32);

  // With a pointwise tensor the same 3-D shape no longer counts as depthwise. 16 channels go in,
  // and {24, 16} turns the 16 depthwise results into 24 outputs.
  Ref<Conv2D> separable = makeConv(randomFloats({16, 3, 3}, 3), randomFloats({24, 16}, 4));
  EXPECT_FALSE(separable->isDepthwise);
  EXPECT_EQ(separable->inputChannels, 16);
  EXPECT_EQ(separable->outputChannels, 24);
  EXPECT_EQ(separable->pointwiseInputChannels, 16);

  Ref<Conv2D> pointwise = makeConv(randomFloats({4, 1, 1, 8}, 5));
  EXPECT_TRUE(pointwise->is1x1);
  EXPECT_TRUE(pointwise->is1x1In4);
}

struct BadConstruction {
  const char* name;
  Shape weights;
  Shape pointwise;  // empty: none
  Shape bias;       // empty: none
  // Strides stand y first here but the messages print x first: 2, 3 is reported as (3x2) and 0, 1
  // as (1x0).
  int32_t strideY, strideX;
  bool deconvolution;
  TensorType weightType;
  const char* message;
};

class ConvConstructionFailure : public ::testing::TestWithParam<BadConstruction> {};

TEST_P(ConvConstructionFailure, RaisesItsMessage) {
  const BadConstruction& c = GetParam();
  // Built directly because one row needs f64 weights, and zeroed so that the elements have defined
  // values.
  Ref<Tensor> w(new Tensor(c.weightType, c.weights));
  w->zero();
  Ref<Tensor> pw = c.pointwise.empty() ? nullptr : randomFloats(c.pointwise, 1);
  Ref<Tensor> b = c.bias.empty() ? nullptr : randomFloats(c.bias, 2);
  // failureOf gives an empty string when nothing fails, so a row whose construction succeeds is
  // caught here as well.
  EXPECT_EQ(failureOf([&] {
              Ref<Conv2D> layer(new Conv2D(c.strideY, c.strideX, c.deconvolution, 0, Padding{0, 0}, w.get(),
                                           pw.get(), b.get(), 1, 1));
            }),
            c.message);
  // The caller's tensors keep only their own references.
  EXPECT_EQ(w->refCount(), 1);
}

const TensorType f32 = TensorType::f32;

// A row should break the check it names and pass those before it: Separable1x1 has matching
// 16-channel weights, so only its kernel can be refused, and DeconvKernelNotMultiple pairs the
// accepted stride 2 with a 3x3 kernel. Stride 1 is refused for a deconvolution although it is 2 to
// the power 0. The names become part of the test names, so they must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Messages, ConvConstructionFailure,
    ::testing::Values(
        BadConstruction{"DeconvStride3x2", {4, 4, 4, 4}, {}, {}, 2, 3, true, f32,
                        "Deconvolution stride (3x2) - but only power-of-2 supported"},
        BadConstruction{"DeconvStride1", {4, 4, 4, 4}, {}, {}, 1, 1, true, f32,
                        "Deconvolution stride (1x1) - but only power-of-2 supported"},
        BadConstruction{"TwoDWeights", {8, 9}, {}, {}, 1, 1, false, f32, "Invalid Conv2D weight shape"},
        BadConstruction{"FourDDepthwise", {16, 3, 3, 1}, {24, 16}, {}, 1, 1, false, f32,
                        "Invalid SeparableConv2D depthwise shape"},
        BadConstruction{"ThreeDPointwise", {16, 3, 3}, {24, 16, 1}, {}, 1, 1, false, f32,
                        "Invalid SeparableConv2D pointwise shape"},
        BadConstruction{"Mismatched", {16, 3, 3}, {24, 15}, {}, 1, 1, false, f32,
                        "SeparableConv2D mismatched weights"},
        BadConstruction{"Separable1x1", {16, 1, 1}, {24, 16}, {}, 1, 1, false, f32,
                        "SeparableConv2D 1x1 not supported"},
        BadConstruction{"Bias2D", {8, 3, 3, 4}, {}, {8, 1}, 1, 1, false, f32,
                        "Conv2D - bias should be one dimensional"},
        BadConstruction{"BiasSize", {8, 3, 3, 4}, {}, {7}, 1, 1, false, f32,
                        "Conv2D - bias size (7) does not match output size(8)"},
        BadConstruction{"DoubleWeights", {8, 3, 3, 4}, {}, {}, 1, 1, false, TensorType::f64,
                        "Conv2D - weights and bias must be Float32 tensors with at least one element"},
        BadConstruction{"EmptyWeights", {0, 3, 3, 4}, {}, {}, 1, 1, false, f32,
                        "Conv2D - weights and bias must be Float32 tensors with at least one element"},
        BadConstruction{"ZeroStride", {8, 3, 3, 4}, {}, {}, 0, 1, false, f32, "Conv2D - invalid stride (1x0)"},
        BadConstruction{"DeconvKernelNotMultiple", {4, 3, 3, 4}, {}, {}, 2, 2, true, f32,
                        "Deconv2D - kernel (3x3) is not a multiple of the stride (2x2)"},
        BadConstruction{"DeconvDepthwise", {4, 4, 4}, {}, {}, 2, 2, true, f32,
                        "Deconv2D - only plain (4-D) weights supported"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvConstruction, DeconvolutionStrideShifts) {
  Ref<Conv2D> a = makeConv(randomFloats({2, 4, 4, 2}, 1), nullptr, nullptr, 2, 2, true);
  EXPECT_EQ(a->strideXShift, 1);
  EXPECT_EQ(a->strideYShift, 1);
  // The shift is the base-2 logarithm of the stride: y is 2 and x is 4, giving 1 and 2. Unequal
  // strides would reveal swapped axes.
  Ref<Conv2D> b = makeConv(randomFloats({2, 4, 4, 2}, 1), nullptr, nullptr, 2, 4, true);
  EXPECT_EQ(b->strideXShift, 2);
  EXPECT_EQ(b->strideYShift, 1);
  EXPECT_FALSE(b->canLink());
  EXPECT_TRUE(makeConv(randomFloats({2, 3, 3, 2}, 1))->canLink());
}

TEST(ConvConstruction, NamesAndOutputTypes) {
  Ref<Tensor> w = randomFloats({16, 3, 3, 8}, 1);
  EXPECT_EQ(makeConv(w)->getName(), "Conv2D : (16x3x3x8)");
  EXPECT_EQ(makeConv(randomFloats({16, 4, 4, 8}, 1), nullptr, nullptr, 2, 2, true)->getName(),
            "Deconv2D : (16x4x4x8)");
  Ref<tessel::Conv2DWinograd> winograd(new tessel::Conv2DWinograd(0, Padding{0, 0}, w.get(), nullptr));
  EXPECT_EQ(winograd->getName(), "Conv2D : (16x3x3x8) Winograd");

  // Activation 4 yields UInt8 for either input type. The plain layer yields UInt8 only once
  // statistics are set and the input is UInt8; before that a UInt8 input gives Float32.
  Ref<Conv2D> alpha = makeConv(w, nullptr, nullptr, 1, 1, false, 4);
  EXPECT_EQ(alpha->getOutputType(TensorType::f32), TensorType::u8);
  EXPECT_EQ(alpha->getOutputType(TensorType::u8), TensorType::u8);
  Ref<Conv2D> plain = makeConv(w);
  EXPECT_EQ(plain->getOutputType(TensorType::u8), TensorType::f32);
  tessel::QuantRecord stats;
  stats.maximums.assign(16, 1.0f);
  plain->setQuantization(stats);
  EXPECT_TRUE(plain->hasQuantization());
  EXPECT_EQ(plain->getOutputType(TensorType::u8), TensorType::u8);
  EXPECT_EQ(plain->getOutputType(TensorType::f32), TensorType::f32);
  // The Winograd form accepts the call but keeps no statistics, so a caller has to ask
  // hasQuantization to learn whether it took effect.
  winograd->setQuantization(stats);
  EXPECT_FALSE(winograd->hasQuantization());
}

TEST(ConvConstruction, UInt8InputAndInt8Support) {
  EXPECT_TRUE(makeConv(randomFloats({4, 3, 3, 4}, 1))->supportsUInt8Input());
  EXPECT_FALSE(makeConv(randomFloats({4, 1, 1, 4}, 1))->supportsUInt8Input());
  EXPECT_FALSE(makeConv(randomFloats({4, 3, 3, 4}, 1), nullptr, nullptr, 1, 1, false, 4)->supportsUInt8Input());
  // A deconvolution starts without UInt8 input and gains it once statistics are set, whereas the
  // forward 3x3 layer above supports it from the start.
  Ref<Conv2D> deconv = makeConv(randomFloats({4, 2, 2, 4}, 1), nullptr, nullptr, 2, 2, true);
  EXPECT_FALSE(deconv->supportsUInt8Input());
  EXPECT_FALSE(deconv->supportsInt8());
  tessel::QuantRecord stats;
  stats.maximums.assign(4, 1.0f);
  deconv->setQuantization(stats);
  EXPECT_TRUE(deconv->supportsUInt8Input());
}

TEST(ConvConstruction, SmallOperations) {
  Ref<Conv2D> layer = makeConv(randomFloats({16, 3, 5, 8}, 1));
  int32_t o, kh, kw, i;
  layer->getKernelShape(o, kh, kw, i);
  EXPECT_EQ((std::vector<int32_t>{o, kh, kw, i}), (std::vector<int32_t>{16, 3, 5, 8}));
  EXPECT_TRUE(layer->setOutputCrop(1, 2));
  EXPECT_EQ(layer->cropX, 1);
  EXPECT_EQ(layer->cropY, 2);
  EXPECT_TRUE(layer->setOutputSize(30, 20));
  EXPECT_EQ(layer->maxOutputWidth, 30);
  EXPECT_EQ(layer->maxOutputHeight, 20);
  EXPECT_TRUE(layer->setActivation(3));
  EXPECT_EQ(layer->activation, 3);
  layer->setPadInput();
  EXPECT_TRUE(layer->padInput);
  EXPECT_EQ(layer->getOutputChannels(), 16);

  // The operation count does not wrap at 32 bits.
  layer->outputWidth = 4000;
  layer->outputHeight = 3000;
  // The product is 23,040,000,000, over five times what 32 bits can hold. The int64_t factor comes
  // first because C++ multiplies from the left, which keeps the expected value itself from
  // overflowing.
  EXPECT_EQ(layer->getOperationCount(), int64_t{3000} * 4000 * 16 * 8 * 5 * 3);
}

TEST(ConvConstruction, LayerNumbersAndModes) {
  Ref<Conv2D> a = makeConv(randomFloats({4, 3, 3, 3}, 1));
  Ref<Conv2D> b = makeConv(randomFloats({4, 3, 3, 3}, 1));
  // Only the order is checked, not the values, so the test holds whatever layers were made before
  // it.
  EXPECT_GT(b->layerNumber, a->layerNumber);
  EXPECT_EQ(a->fillValues[0], 0.0f);
  EXPECT_TRUE(a->setMode(0));
  EXPECT_FALSE(a->setMode(2));
  // Mode 0 is accepted with 3 input channels and refused with 4.
  EXPECT_FALSE(makeConv(randomFloats({4, 3, 3, 4}, 1))->setMode(0));
}

TEST(ConvConstruction, PackFlagsAndDilation) {
  struct Case {
    Shape weights;
    bool deconv;
    bool conv2dPack4, avxPack4, avxPack8;
  };
  // Where the 256-bit form packs at all it uses one width: pack8 for 8 or 16 outputs, pack4 for
  // 12, which is not a multiple of 8. Conv2D uses pack4 for all of these and leaves pack8 off.
  const Case cases[] = {
      {{8, 1, 1, 6}, false, false, false, false},  // 1x1 over 6 channels
      {{8, 3, 3, 6}, false, true, false, true},
      {{8, 1, 1, 8}, false, true, false, true},
      {{6, 3, 3, 4}, false, false, false, false},  // outputs not a multiple of 4
      {{12, 3, 3}, false, true, true, false},      // depthwise 12: 4-wide
      {{16, 3, 3}, false, true, false, true},      // depthwise 16: 8-wide
      {{8, 2, 2, 4}, true, false, false, false},   // deconvolution
  };
  for (const Case& c : cases) {
    Ref<Tensor> w = randomFloats(c.weights, 1);
    // A deconvolution refuses stride 1, so it gets 2, and its 2x2 kernel is a multiple of that.
    int32_t s = c.deconv ? 2 : 1;
    Ref<Conv2D> a(new Conv2D(s, s, c.deconv, 0, Padding{0, 0}, w.get(), nullptr, nullptr, 1, 1));
    Ref<Conv2DAvx> b(new Conv2DAvx(s, s, c.deconv, 0, Padding{0, 0}, w.get(), nullptr, nullptr, 1, 1));
    EXPECT_EQ(a->pack4, c.conv2dPack4) << ::testing::PrintToString(c.weights);
    EXPECT_FALSE(a->pack8);
    EXPECT_EQ(b->pack4, c.avxPack4) << ::testing::PrintToString(c.weights);
    EXPECT_EQ(b->pack8, c.avxPack8) << ::testing::PrintToString(c.weights);
  }
  Ref<Tensor> w = randomFloats({4, 3, 3, 4}, 1);
  // Dilations below 1 are raised to 1, unlike a stride of 0, which is refused.
  Ref<Conv2D> d(new Conv2D(1, 1, false, 0, Padding{0, 0}, w.get(), nullptr, nullptr, 0, -3));
  EXPECT_EQ(d->dilationX, 1);
  EXPECT_EQ(d->dilationY, 1);
  // Dilations are passed x before y, the opposite of the strides; unequal values catch a swap.
  Ref<Conv2D> e(new Conv2D(1, 1, false, 0, Padding{0, 0}, w.get(), nullptr, nullptr, 3, 2));
  EXPECT_EQ(e->dilationX, 3);
  EXPECT_EQ(e->dilationY, 2);
}

}  // namespace
}  // namespace convtest
