// Runs of every layer kind through the row dispatch against the reference
// convolution, on 1, 2 and 4 workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "ConvTestSupport.h"
#include "tessel/native/conv/Conv2DWinograd.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/graph/ConvolutionFactory.h"

namespace convtest {
namespace {

using tessel::ConvClass;
using tessel::Conv2DBase;
using tessel::Padding;

// The reference sums of hand-computable cases: the oracle itself is right.
TEST(ConvReference, HandComputedCases) {
  // Everything not set here keeps its default: a plain layer, one input and one output channel,
  // stride 1, no padding, so the four weights are simply the kernel's taps row by row.
  RefConvolution r;
  r.kh = r.kw = 2;
  r.outH = r.outW = 2;
  r.weights = {1, 2, 3, 4};
  r.bias = {0.5f};
  // Input 3x3 of 1 .. 9, valid 2x2: (1 + 4 + 12 + 20) + 0.5 = 37.5 at (0, 0).
  std::vector<double> in{1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The weights sum to 10, so a step one column right, where every input value grows by 1, adds
  // 10, and a step one row down, where they grow by 3, adds 30. All the numbers are exact in
  // double, which is why exact equality holds.
  EXPECT_EQ(referenceSums(r, in, 3, 3), (std::vector<double>{37.5, 47.5, 67.5, 77.5}));
  // Dilation 2 with the padding counted in dilated steps: tap (1, 1) of
  // output (0, 0) reads input (0, 0), all other taps are outside.
  r.dilationX = r.dilationY = 2;
  r.padX = r.padY = 1;
  r.outH = r.outW = 1;
  // The one tap inside the image has weight 4 and reads the value 1, so the sum is 4 x 1 + 0.5
  // bias = 4.5. Padding counted in plain input steps would shift the taps and give another value.
  EXPECT_EQ(referenceSums(r, in, 3, 3), (std::vector<double>{4.5}));

  // A 2x2 stride-2 deconvolution with padding 1: output (x, y) reads input
  // ((x + 1) >> 1, (y + 1) >> 1) through kernel tap ((y + 1) mod 2 + 1) mod
  // 2, ((x + 1) mod 2 + 1) mod 2.
  RefConvolution d;
  d.deconvolution = true;
  d.kh = d.kw = 2;
  d.strideX = d.strideY = 2;
  d.padX = d.padY = 1;
  d.outH = d.outW = 4;
  // With kernel size equal to stride each output reads a single tap, and weights that are powers
  // of ten show in the product which tap that was. The bias stays empty, so nothing is added to
  // the product.
  d.weights = {1, 10, 100, 1000};
  std::vector<double> two{1, 2, 3, 4};  // 2x2
  std::vector<double> out = referenceSums(d, two, 2, 2);
  EXPECT_EQ(out[0], 1.0 * 1);     // (0, 0): input (0, 0), tap (0, 0)
  EXPECT_EQ(out[1], 2.0 * 10);    // x 1: input column 1, tap column 1
  EXPECT_EQ(out[5], 4.0 * 1000);  // (1, 1): input (1, 1), tap (1, 1)
  EXPECT_EQ(out[15], 0.0);        // (3, 3): input (2, 2) lies outside
}

// One row of the table below. Weights are [cout, kh, kw, cin], or [cin, kh, kw] for depthwise and
// separable layers; the input is [height, width, channels]. Mind the order when adding rows:
// strides are given Y first, dilations X first, as createCpuConv2DAs takes them. The form is built
// as named and does not pass through chooseConvolutionClass.
struct RunCase {
  const char* name;
  Shape weights;
  Shape pointwise;  // empty: none
  int32_t strideY, strideX;
  bool deconv;
  Padding padding;
  int32_t dilationX, dilationY;
  int32_t activation;
  Shape input;
  ConvClass form;
};

class ConvRun : public ::testing::TestWithParam<RunCase> {};

// Each case is held to two standards: close to the reference on every worker count, and exactly
// equal between the worker counts. The second catches rows whose result depends on how the work
// was divided, even when the difference is within the tolerance of the first.
TEST_P(ConvRun, MatchesTheReferenceOnEveryWorkerCount) {
  const RunCase& c = GetParam();
  Ref<Tensor> w = randomFloats(c.weights, 11);
  Ref<Tensor> pw = c.pointwise.empty() ? nullptr : randomFloats(c.pointwise, 12);
  // The bias has one value per final output. In a separable layer that count comes from the
  // pointwise weights: {5, 3, 3} with {7, 5} gives 7, not 5. A depthwise layer has as many outputs
  // as inputs, so weights[0] serves it too.
  const int64_t outputs = c.pointwise.empty() ? c.weights[0] : c.pointwise[0];
  Ref<Tensor> b = randomFloats({outputs}, 13);
  Ref<Tensor> input = randomFloats(c.input, 14);
  Ref<Conv2DBase> layer(static_cast<Conv2DBase*>(tessel::createCpuConv2DAs(
      c.form, c.strideY, c.strideX, c.deconv, c.activation, c.padding, w.get(), pw.get(), b.get(), c.dilationX,
      c.dilationY)));
  std::vector<float> first;
  for (int32_t workers : {1, 2, 4}) {
    layer->setWorkerPool(&pool(workers));
    Ref<Tensor> out = layer->run(input, nullptr);
    // The factory is given no input size, so the layer's output height and width mean something
    // only after a run; they are read here and not before.
    ASSERT_EQ(out->shape(), (Shape{layer->outputHeight, layer->outputWidth, outputs}));
    const bool is1x1 = c.weights[1] * c.weights[2] == 1;
    // A 1x1 kernel has no second tap for a dilation to move, so the reference gets 1 there, which
    // also selects its rule of writing 0 outside the image. Elsewhere a dilation below 1 counts as
    // 1.
    RefConvolution r = referenceOf(*layer, is1x1 ? 1 : std::max(c.dilationX, 1), is1x1 ? 1 : std::max(c.dilationY, 1));
    std::vector<double> in = inputValues(*input);
    std::vector<float> got;
    if (c.activation == 4) {
      ASSERT_EQ(out->type(), TensorType::u8);
      std::vector<uint8_t> want = referenceAlphaBytes(r, in, static_cast<int>(c.input[0]), static_cast<int>(c.input[1]));
      const uint8_t* p = out->cpuRead<uint8_t>();
      for (size_t i = 0; i < want.size(); ++i) {
        // The byte is truncated, not rounded, so a tiny difference in the float before it can move
        // the result by one: 99.9999 gives 99 where 100.0001 gives 100. Hence a tolerance of 1.
        // The bytes are also kept as floats so that the comparison between worker counts below
        // serves both output types.
        ASSERT_NEAR(p[i], want[i], 1) << c.name << " element " << i;
        got.push_back(p[i]);
      }
    } else {
      got = contents(*out);
      expectClose(got, referenceConvolution(r, in, static_cast<int>(c.input[0]), static_cast<int>(c.input[1])),
                  c.name);
    }
    // The single-worker run comes first in the list and becomes the yardstick for the runs on 2
    // and 4 workers.
    if (first.empty())
      first = got;
    else
      EXPECT_EQ(got, first) << c.name << " on " << workers << " workers";
  }
  layer->setWorkerPool(nullptr);
}

// The first number selects the kind of padding; the cases with 2 there give their own amount in
// the second number.
const Padding same{0, 0}, valid{1, 0};
const ConvClass direct = ConvClass::Conv2D, avx = ConvClass::Conv2DAvx;

// The strides, sizes and dilations differ between the axes in several cases, so that exchanged
// axes show. StridesApart has strideY 1 and strideX 3, which turns 7 x 10 pixels into 7 x 4.
// Deconv8x4S4x2 reads 8 / 4 = 2 input rows and 4 / 2 = 2 input columns per output. The case names
// become test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ConvRun,
    ::testing::Values(
        RunCase{"Plain3x3Same", {8, 3, 3, 3}, {}, 1, 1, false, same, 1, 1, 0, {9, 7, 3}, direct},
        RunCase{"Plain3x3SameAvx", {8, 3, 3, 5}, {}, 1, 1, false, same, 1, 1, 1, {6, 7, 5}, avx},
        RunCase{"Plain5x3Valid", {3, 5, 3, 2}, {}, 1, 1, false, valid, 1, 1, 3, {9, 6, 2}, direct},
        RunCase{"Stride2Same", {4, 3, 3, 3}, {}, 2, 2, false, same, 1, 1, 0, {9, 8, 3}, direct},
        RunCase{"StridesApart", {4, 3, 3, 2}, {}, 1, 3, false, same, 1, 1, 0, {7, 10, 2}, direct},
        RunCase{"Dilation2x3", {4, 3, 3, 2}, {}, 1, 1, false, same, 2, 3, 0, {9, 9, 2}, direct},
        RunCase{"CustomPadding2", {4, 3, 3, 2}, {}, 1, 1, false, Padding{2, 2}, 1, 1, 0, {5, 6, 2}, direct},
        RunCase{"CustomPaddingWide", {2, 3, 3, 2}, {}, 1, 1, false, Padding{2, 4}, 2, 2, 0, {3, 2, 2}, direct},
        RunCase{"OneByOne", {6, 1, 1, 4}, {}, 1, 1, false, same, 1, 1, 0, {5, 6, 4}, direct},
        RunCase{"OneByOnePadded", {3, 1, 1, 5}, {}, 1, 1, false, Padding{2, 1}, 1, 1, 2, {4, 3, 5}, direct},
        RunCase{"OneByOneStride2", {3, 1, 1, 2}, {}, 2, 2, false, same, 1, 1, 0, {8, 8, 2}, direct},
        RunCase{"Depthwise3x3", {6, 3, 3}, {}, 1, 1, false, same, 1, 1, 0, {7, 5, 6}, direct},
        RunCase{"DepthwiseStride2Avx", {8, 3, 3}, {}, 2, 2, false, same, 1, 1, 5, {7, 9, 8}, avx},
        RunCase{"DepthwiseDilated", {4, 3, 3}, {}, 1, 1, false, same, 2, 2, 0, {6, 6, 4}, direct},
        RunCase{"Depthwise1x1", {4, 1, 1}, {}, 1, 1, false, same, 1, 1, 0, {3, 3, 4}, direct},
        RunCase{"Separable", {5, 3, 3}, {7, 5}, 1, 1, false, same, 1, 1, 0, {6, 5, 5}, direct},
        RunCase{"SeparableStride2", {4, 5, 5}, {3, 4}, 2, 2, false, same, 1, 1, 1, {9, 8, 4}, avx},
        RunCase{"Deconv4x4S2Same", {3, 4, 4, 2}, {}, 2, 2, true, same, 1, 1, 0, {5, 5, 2}, direct},
        RunCase{"Deconv4x4S2Valid", {3, 4, 4, 2}, {}, 2, 2, true, valid, 1, 1, 0, {4, 3, 2}, direct},
        RunCase{"Deconv2x2S2", {2, 2, 2, 3}, {}, 2, 2, true, same, 1, 1, 1, {3, 4, 3}, avx},
        RunCase{"Deconv8x4S4x2", {2, 8, 4, 2}, {}, 4, 2, true, same, 1, 1, 0, {3, 3, 2}, direct},
        RunCase{"AlphaBytes", {2, 3, 3, 2}, {}, 1, 1, false, same, 1, 1, 4, {5, 5, 2}, direct},
        RunCase{"AlphaBytes1x1", {3, 1, 1, 2}, {}, 1, 1, false, Padding{2, 1}, 1, 1, 4, {3, 3, 2}, direct},
        RunCase{"AlphaBytesDeconv", {2, 2, 2, 2}, {}, 2, 2, true, same, 1, 1, 4, {3, 3, 2}, direct},
        RunCase{"Winograd", {8, 3, 3, 4}, {}, 1, 1, false, same, 1, 1, 1, {8, 9, 4}, ConvClass::Conv2DWinograd},
        RunCase{"WinogradAvxAlpha", {8, 3, 3, 8}, {}, 1, 1, false, same, 1, 1, 4, {5, 6, 8},
                ConvClass::Conv2DWinogradAvx},
        RunCase{"LongRows", {16, 3, 3, 32}, {}, 1, 1, false, same, 1, 1, 0, {6, 6, 32}, direct}),
    [](const auto& info) { return std::string(info.param.name); });

// An offered output that is the input itself (or shares its storage) is
// not written while the rows still read it: the run makes a new tensor and
// leaves the input as it was.  The image holds many Winograd tile sets.
TEST(ConvRunOutputs, TheInputOfferedAsOutputIsNotOverwritten) {
  struct Case {
    const char* name;
    ConvClass form;
    int32_t kernel;
  };
  const Case cases[] = {{"Conv2D 1x1", ConvClass::Conv2D, 1},
                        {"Conv2D 3x3", ConvClass::Conv2D, 3},
                        {"Conv2DAvx 1x1", ConvClass::Conv2DAvx, 1},
                        {"Conv2DAvx 3x3", ConvClass::Conv2DAvx, 3},
                        {"Conv2DWinograd", ConvClass::Conv2DWinograd, 3},
                        {"Conv2DWinogradAvx", ConvClass::Conv2DWinogradAvx, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Eight channels in and eight out, at stride 1 with same padding, give the output exactly the
    // shape of the input. Without that the offered tensor could be passed over for its shape
    // alone, and the test would show nothing about shared storage.
    Ref<Tensor> w = randomFloats({8, c.kernel, c.kernel, 8}, 41);
    Ref<Conv2DBase> layer(static_cast<Conv2DBase*>(
        tessel::createCpuConv2DAs(c.form, 1, 1, false, 0, same, w.get(), nullptr, nullptr, 1, 1)));
    Ref<Tensor> input = randomFloats({25, 31, 8}, 42);
    // The copy is taken before any run, since it is what the input is compared with afterwards.
    const std::vector<float> values = contents(*input);
    // The input itself, and another tensor over the input's data block.
    Ref<Tensor> view(new Tensor(TensorType::f32, input->shape(), input->data()));
    // The second offer is a different tensor object over the same data, so comparing tensor
    // pointers alone would not detect the overlap.
    for (const Ref<Tensor>& offered : {input, view}) {
      Ref<Tensor> out = layer->run(input, offered);
      // The data blocks are compared, not the tensors: a new tensor wrapped round the input's
      // block would still be an overwrite.
      EXPECT_NE(out->data().get(), input->data().get());
      EXPECT_EQ(contents(*input), values);
      expectClose(contents(*out), referenceConvolution(referenceOf(*layer), inputValues(*input), 25, 31), c.name);
    }
    // A separate tensor of the right shape is still written in place.
    Ref<Tensor> separate(new Tensor(TensorType::f32, input->shape()));
    EXPECT_EQ(layer->run(input, separate).get(), separate.get());
  }
}

// No quantisation is attached to the input and none is recorded in the layer, so a code of 200
// enters the sums as 200.0 and the output is Float32. Dilation X is 2 and Y is 1, in the same
// order for the factory and for referenceOf.
TEST(ConvRunInputs, UInt8CodesAsValuesOnTheFloatPath) {
  Ref<Tensor> w = randomFloats({4, 3, 3, 3}, 1);
  Ref<Tensor> input = bytes({5, 6, 3}, 2);
  Ref<Conv2DBase> layer(static_cast<Conv2DBase*>(
      tessel::createCpuConv2DAs(ConvClass::Conv2D, 1, 1, false, 1, same, w.get(), nullptr, nullptr, 2, 1)));
  Ref<Tensor> out = layer->run(input, nullptr);
  ASSERT_EQ(out->type(), TensorType::f32);
  expectClose(contents(*out), referenceConvolution(referenceOf(*layer, 2, 1), inputValues(*input), 5, 6), "bytes");
}

TEST(ConvRunInputs, QuantizedInputAndOutput) {
  // UInt8 in and out: the input's codes stand for their real values, the
  // output is coded by the layer's recorded output ranges.
  Ref<Tensor> w = randomFloats({4, 3, 3, 2}, 3);
  Ref<Tensor> input = bytes({4, 5, 2}, 4);
  Ref<tessel::QuantizationData> inQ(new tessel::QuantizationData({-1.0f, 0.0f}, {1.0f, 2.0f}));
  input->setQuantization(inQ);
  Ref<Conv2DBase> layer(static_cast<Conv2DBase*>(
      tessel::createCpuConv2DAs(ConvClass::Conv2D, 1, 1, false, 1, same, w.get(), nullptr, nullptr, 1, 1)));
  tessel::QuantRecord stats;
  // One range per output channel, matching the 4 in the weights' shape.
  stats.minimums = {-1, -2, 0, -0.5f};
  stats.maximums = {3, 2, 4, 1};
  layer->setQuantization(stats);
  Ref<Tensor> out = layer->run(input, nullptr);
  ASSERT_EQ(out->type(), TensorType::u8);
  ASSERT_TRUE(out->quantization());
  const tessel::QuantizationData& q = *out->quantization();
  std::vector<double> real = inputValues(*input);
  // The reference needs real values, so each code is mapped back as offset + step x code. Channels
  // are stored last, which makes i % 2 the input channel here and i % 4 the output channel below.
  for (size_t i = 0; i < real.size(); ++i) real[i] = inQ->offset[i % 2] + inQ->step[i % 2] * real[i];
  std::vector<float> want = referenceConvolution(referenceOf(*layer), real, 4, 5);
  const uint8_t* codes = out->cpuRead<uint8_t>();
  for (size_t i = 0; i < want.size(); ++i) {
    const size_t o = i % 4;
    // The expected code is worked out from the record attached to the output itself. With an
    // offset of -0.5 and an inverse step of 170, for example, 0.7 becomes 1.2 x 170 = 204, while 2
    // becomes 425 and is clamped to 255 on the next line.
    double code = std::round((want[i] - q.offset[o]) * q.inverseStep[o]);
    code = code < 0 ? 0 : code > 255 ? 255 : code;
    // Within the error of the 8-bit weights (one part in 254 of each).
    ASSERT_NEAR(codes[i], code, 3) << i;
  }
  // Same record again: the output keeps the layer's one record.
  Ref<Tensor> again = layer->run(input, nullptr);
  // The first output is still held here, so its record is alive and equal addresses really mean
  // one shared record.
  EXPECT_EQ(again->quantization().get(), out->quantization().get());
}

TEST(ConvRunInputs, QuantizedPointwiseToFloatPrintsOncePerWorker) {
  Ref<Tensor> w = randomFloats({3, 1, 1, 2}, 5);
  Ref<Tensor> input = bytes({3, 3, 2}, 6);
  // A range of 0 to 255 makes the step 1, so each code equals its real value. That is why the
  // reference below can take the input's codes without mapping them.
  input->setQuantization(Ref<tessel::QuantizationData>(new tessel::QuantizationData({0, 0}, {255, 255})));
  Ref<Conv2DBase> layer(static_cast<Conv2DBase*>(
      tessel::createCpuConv2DAs(ConvClass::Conv2D, 1, 1, false, 0, same, w.get(), nullptr, nullptr, 1, 1)));
  tessel::QuantRecord stats;
  // One maximum per output channel. The minimums are left alone, and the expected codes below
  // count from 0.
  stats.maximums = {1, 1, 1};
  layer->setQuantization(stats);
  // The number of workers decides how many lines the captured text below must hold; change the two
  // together.
  layer->setWorkerPool(&pool(2));
  // A quantised layer answers UInt8 for UInt8 input; it writes real values
  // only into a Float32 concatenation buffer.
  EXPECT_EQ(layer->run(input, nullptr)->type(), TensorType::u8);
  Ref<tessel::Layer> concat(new tessel::Layer);
  // The link has to be made before the second run: it is what makes the layer fill the offered
  // Float32 buffer where the run above answered UInt8.
  layer->linkConcatOutput(concat.get(), 0);
  Ref<Tensor> buffer(new Tensor(TensorType::f32, Shape{3, 3, 3}));
  ::testing::internal::CaptureStdout();
  Ref<Tensor> out = layer->run(input, buffer);
  // The run above came before the capture, so only this run's text is compared. Both workers print
  // the same line, so the order in which they get there does not matter.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hack = lin 1x1\nhack = lin 1x1\n");
  ASSERT_EQ(out->type(), TensorType::f32);
  // The float-output rows write the output codes (whole numbers 0 .. 255)
  // of the layer's record (minimum 0, range 1): within the error of the
  // 8-bit weights of the rounded real value x 255.
  std::vector<float> want = referenceConvolution(referenceOf(*layer), inputValues(*input), 3, 3);
  std::vector<float> got = contents(*out);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], std::round(got[i])) << i;
    // A range of 1 spread over 255 steps: 0.4 becomes 102, while 1.7 is clamped to 255 and -0.2 to
    // 0.
    const float code = std::min(255.0f, std::max(0.0f, std::round(want[i] * 255.0f)));
    EXPECT_NEAR(got[i], code, 3) << i;
  }
  layer->setWorkerPool(nullptr);
}

TEST(ConvFactory, ClassChoiceTable) {
  struct Case {
    // One stride and one dilation stand for both axes; the last two fields are the class expected
    // with and without AVX.
    Shape weights;
    bool pointwise;
    int32_t stride;
    bool deconv, allowWinograd;
    int32_t dilation;
    bool wantInt8;
    ConvClass withAvx, without;
  };
  // The first row meets every condition for the wide Winograd class, and the others depart from
  // it. With 12 input channels only the narrower Winograd class remains. Int8 output, dilation, a
  // pointwise stage, Winograd not allowed, stride 2, deconvolution, a 5x5 kernel and 14 output
  // channels each lead to the direct classes.
  const Case cases[] = {
      {{16, 3, 3, 16}, false, 1, false, true, 1, false, ConvClass::Conv2DWinogradAvx, ConvClass::Conv2DWinograd},
      {{16, 3, 3, 12}, false, 1, false, true, 1, false, ConvClass::Conv2DWinograd, ConvClass::Conv2DWinograd},
      {{16, 3, 3, 16}, false, 1, false, true, 1, true, ConvClass::Conv2DAvx, ConvClass::Conv2D},
      {{16, 3, 3, 16}, false, 1, false, true, 2, false, ConvClass::Conv2DAvx, ConvClass::Conv2D},
      {{16, 3, 3}, true, 1, false, true, 1, false, ConvClass::Conv2DAvx, ConvClass::Conv2D},
      {{16, 3, 3, 16}, false, 1, false, false, 1, false, ConvClass::Conv2DAvx, ConvClass::Conv2D},
      {{16, 3, 3, 16}, false, 2, false, true, 1, false, ConvClass::Conv2DAvx, ConvClass::Conv2D},
      {{16, 4, 4, 16}, false, 2, true, true, 1, false, ConvClass::Conv2DAvx, ConvClass::Conv2D},
      {{16, 5, 5, 16}, false, 1, false, true, 1, false, ConvClass::Conv2DAvx, ConvClass::Conv2D},
      {{14, 3, 3, 16}, false, 1, false, true, 1, false, ConvClass::Conv2DAvx, ConvClass::Conv2D},
  };
  for (const Case& c : cases) {
    Ref<Tensor> w = randomFloats(c.weights, 1);
    Ref<Tensor> pw = c.pointwise ? randomFloats({8, 16}, 2) : nullptr;
    // AVX is an argument of the choice and not looked up, so both columns are checked on whatever
    // processor runs the test.
    for (bool hasAvx : {true, false}) {
      ConvClass got = tessel::chooseConvolutionClass(hasAvx, c.stride, c.stride, c.deconv, w.get(), pw.get(),
                                                     c.allowWinograd, c.dilation, c.dilation, c.wantInt8);
      EXPECT_EQ(got, hasAvx ? c.withAvx : c.without) << ::testing::PrintToString(c.weights) << " avx " << hasAvx;
    }
  }
}

TEST(ConvFactory, MakesTheChosenClassAndKeepsTheArgumentOrder) {
  testhost::connectInProcess();
  // strideY 1, strideX 2, dilationX 3, dilationY 2.
  Ref<Tensor> w = randomFloats({4, 3, 3, 2}, 1);
  // The two strides differ from each other and so do the two dilations, so an exchange within
  // either pair shows in the fields checked below.
  Ref<tessel::Layer> made(tessel::createCpuConv2D(1, 2, false, 0, Padding{0, 0}, w.get(), nullptr, nullptr, true,
                                                 3, 2, false));
  auto* layer = dynamic_cast<tessel::DirectConv2D*>(made.get());
  // The cast gives null if the factory made a Winograd layer, so the test must stop here before
  // the fields are read.
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->strideY, 1);
  EXPECT_EQ(layer->strideX, 2);
  EXPECT_EQ(layer->dilationX, 3);
  EXPECT_EQ(layer->dilationY, 2);
  EXPECT_EQ(layer->convClass(), tessel::cpuHasAvx() ? ConvClass::Conv2DAvx : ConvClass::Conv2D);
  Ref<Tensor> input = randomFloats({7, 9, 2}, 2);
  Ref<Tensor> out = made->run(input, nullptr);
  // Rows at stride 1 stay 7, and 9 columns at stride 2 become 5. Exchanged strides would give 4 x
  // 9.
  EXPECT_EQ(out->shape(), (Shape{7, 5, 4}));
  expectClose(contents(*out), referenceConvolution(referenceOf(*layer, 3, 2), inputValues(*input), 7, 9), "order");

  Ref<Tensor> square = randomFloats({8, 3, 3, 8}, 3);
  Ref<tessel::Layer> winograd(tessel::createCpuConv2D(1, 1, false, 0, Padding{0, 0}, square.get(), nullptr,
                                                     nullptr, true, 1, 1, false));
  // Nothing rules Winograd out here: 3x3 kernel, stride and dilation 1, 8 channels each way. The
  // cast accepts either Winograd width, so the check does not depend on the processor.
  EXPECT_NE(dynamic_cast<tessel::WinogradConv2D*>(winograd.get()), nullptr);
  // The model's seam reaches this factory.
  EXPECT_EQ(tessel::cpuConvolutionFactory(), &tessel::createCpuConv2D);
  EXPECT_EQ(failureOf([&] {
              Ref<tessel::Layer> bad(tessel::createCpuConv2D(1, 1, false, 0, Padding{0, 0}, nullptr, nullptr,
                                                            nullptr, true, 1, 1, false));
            }),
            "Invalid Conv2D weight shape");
}

// The layer is shared state: its output size follows from the input of the run. The two inputs
// have equally many pixels, 12 x 10 and 6 x 20, but different shapes, so a run that picked up the
// other's geometry would compute wrong values.
TEST(ConvRunThreads, TwoThreadsRunOneLayer) {
  Ref<Tensor> w = randomFloats({8, 3, 3, 4}, 1);
  Ref<Conv2DBase> layer(static_cast<Conv2DBase*>(
      tessel::createCpuConv2DAs(ConvClass::Conv2D, 1, 1, false, 0, same, w.get(), nullptr, nullptr, 1, 1)));
  Ref<Tensor> a = randomFloats({12, 10, 4}, 2);
  Ref<Tensor> b = randomFloats({6, 20, 4}, 3);
  // The expected results come from the same layer run on one thread beforehand, so exact equality
  // can be asked for.
  std::vector<float> wantA = contents(*layer->run(a, nullptr));
  std::vector<float> wantB = contents(*layer->run(b, nullptr));
  std::vector<float> gotA, gotB;
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) gotB = contents(*layer->run(b, nullptr));
  });
  for (int i = 0; i < 20; ++i) gotA = contents(*layer->run(a, nullptr));
  // Each thread writes only its own result vector, and gotB may be read only once the other thread
  // has been joined.
  other.join();
  EXPECT_EQ(gotA, wantA);
  EXPECT_EQ(gotB, wantB);
}

}  // namespace
}  // namespace convtest
