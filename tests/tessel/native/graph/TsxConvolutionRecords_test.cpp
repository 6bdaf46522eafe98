// Convolution and depthwise records written field by field from the file's
// layout (weights [kh, kw, in, out], stride list (y, x), the dilation list's
// first value the horizontal one, padding by mode or by explicit amount),
// run through the model and compared with a plain double-precision
// convolution of the library's geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ConvReference.h"
#include "GraphTestSupport.h"
#include "TensorValues.h"
#include "TsxTestSupport.h"

using namespace tessel;
using graphtest::ConvGeometry;
using graphtest::TsxBytes;

namespace convrecords {

// One row of the test: the geometry, which of the record's fields take their short form, and the
// activation. A single stride or dilation value stands for both directions, so a row that uses one
// needs equal values.
struct Case {
  const char* what;
  ConvGeometry geometry;
  bool singleStride = false;    // the stride list as one value
  bool singleDilation = false;  // the dilation list as one value
  bool withBias = true;
  int32_t activation = 0;  // 0 linear, 1 ReLU, 2 sigmoid, 6 soft-max over the channels, 7 tanh
};

}  // namespace convrecords

TEST(TsxConvolutionRecords, ComputeThePlainConvolutionOfTheirFields) {
  using convrecords::Case;
  // The geometry lists height, width, inputs, outputs, kernel height and width, strides y and x,
  // padding mode, padding amount, dilations y and x, and the depthwise mark. Dilation is y first
  // here but x first in the file, so the row ending in 1, 2 goes into its record as (2, 1).
  const Case cases[] = {
      {"3x3 same", {7, 5, 3, 4, 3, 3}},
      {"strides (1, 2)", {7, 9, 3, 4, 3, 3, 1, 2}},
      {"5x3 kernel, valid, strides (2, 1)", {9, 7, 2, 3, 5, 3, 2, 1, 1}},
      {"explicit padding 2, stride 2", {8, 7, 3, 2, 3, 3, 2, 2, 2, 2}},
      {"dilation (2, 1): two columns, one row apart", {8, 9, 3, 2, 3, 3, 1, 1, 0, 0, 1, 2}},
      {"dilation 2 as one value, valid", {9, 9, 2, 2, 3, 3, 1, 1, 1, 0, 2, 2}, false, true},
      {"one stride value 2, no bias", {9, 8, 3, 5, 3, 3, 2, 2}, true, false, false},
      {"1x1 stride 2 on an even side: padding -1", {8, 8, 4, 4, 1, 1, 2, 2}},
      {"3x3, 12 inputs, 8 outputs, ReLU", {9, 10, 12, 8, 3, 3}, false, false, true, 1},
      {"3x3 same, sigmoid, one output", {6, 11, 8, 1, 3, 3}, false, false, true, 2},
      {"depthwise 3x3 same", {7, 6, 4, 1, 3, 3, 1, 1, 0, 0, 1, 1, true}},
      {"depthwise 3x3 stride 2", {8, 8, 8, 1, 3, 3, 2, 2, 0, 0, 1, 1, true}},
      {"depthwise 5x5 explicit padding 1", {9, 7, 3, 1, 5, 5, 1, 1, 2, 1, 1, 1, true}},
      {"3x3 same, tanh", {7, 5, 3, 4, 3, 3}, false, false, true, 7},
      {"3x3 stride 2, soft-max", {8, 7, 3, 5, 3, 3, 2, 2}, false, false, true, 6},
      {"depthwise 3x3, tanh", {7, 6, 4, 1, 3, 3, 1, 1, 0, 0, 1, 1, true}, false, false, true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConvGeometry& s = c.geometry;
    // A depthwise kernel has one output per input, so the last weight dimension is 1 while bias
    // and result have as many channels as the input.
    const int32_t outs = s.depthwise ? 1 : s.outputs;
    const int32_t channels = s.depthwise ? s.inputs : s.outputs;
    std::vector<float> w(static_cast<size_t>(s.kernelHeight * s.kernelWidth * s.inputs * outs));
    // Multiples of 1/16 from -0.5 to 0.5, exact in float32: the first three are -0.5, -0.1875 and
    // 0.125. As 5 and 17 share no factor, no value comes back within 17 weights.
    for (size_t i = 0; i < w.size(); ++i) w[i] = 0.0625f * static_cast<float>(static_cast<int>((i * 5) % 17) - 8);
    std::vector<float> bias;
    if (c.withBias)
      for (int32_t o = 0; o < channels; ++o) bias.push_back(0.25f * static_cast<float>(o % 3) - 0.25f);

    TsxBytes f;
    f.text("tsx1").i32(2);
    f.record(0, 0).tuple(TsxBytes::ShapeList, {s.height, s.width, s.inputs}).end();
    f.record(s.depthwise ? 19 : 1, 1, {0}).tensor(TsxBytes::Tag4D, {s.kernelHeight, s.kernelWidth, s.inputs, outs}, w);
    if (c.withBias) f.bias(bias);
    if (c.singleStride) f.integer(TsxBytes::Strides, s.strideY);
    else f.tuple(TsxBytes::Strides, {s.strideY, s.strideX});
    // With both dilations 1 the property is left out, so these rows also test the reader's
    // default.
    if (c.singleDilation) f.integer(TsxBytes::Dilation, s.dilationX);
    else if (s.dilationX != 1 || s.dilationY != 1) f.tuple(TsxBytes::Dilation, {s.dilationX, s.dilationY});
    // Mode 0 writes neither property and so relies on same padding being the default; mode 1 is
    // valid padding.
    if (s.mode == 2) f.integer(TsxBytes::PaddingAmount, s.amount);
    else if (s.mode == 1) f.enumeration(TsxBytes::PaddingMode, 1);
    if (c.activation) f.enumeration(TsxBytes::Activation, c.activation);
    f.end();
    // A number that is not negative is the index of the single output record, not a count.
    f.i32(1);
    Ref<TsxModel> model = graphtest::loadModel(f.bytes);

    std::vector<float> in(static_cast<size_t>(s.height * s.width * s.inputs));
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * static_cast<float>(static_cast<int>((i * 7) % 13) - 6);
    Ref<Tensor> out;
    // A refused record shows its message here, and the assertion ends the test before out is used.
    ASSERT_EQ(graphtest::failureOf([&] {
                out = model->run(graphtest::floats(Shape{s.height, s.width, s.inputs}, in), false);
              }),
              "");
    int64_t outH, outW;
    // The reference is linear, so the activation is applied to it afterwards.
    std::vector<double> expected = graphtest::referenceConv(s, in, w, bias, outH, outW);
    for (double& v : expected) {
      if (c.activation == 1) v = std::max(v, 0.0);
      if (c.activation == 2) v = 1.0 / (1.0 + std::exp(-v));
      if (c.activation == 7) v = std::tanh(v);
    }
    if (c.activation == 6)
      for (size_t p = 0; p < expected.size(); p += static_cast<size_t>(channels)) {
        // The sum has to be complete before the second loop starts to overwrite the pixel's
        // values.
        double sum = 0;
        for (int32_t o = 0; o < channels; ++o) sum += std::exp(expected[p + static_cast<size_t>(o)]);
        for (int32_t o = 0; o < channels; ++o) expected[p + static_cast<size_t>(o)] = std::exp(expected[p + static_cast<size_t>(o)]) / sum;
      }
    ASSERT_EQ(out->shape(), (Shape{outH, outW, channels}));
    const std::vector<float> got = graphtest::valuesOf(*out);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-4) << "element " << i;
  }
}

TEST(TsxConvolutionRecords, ATanhConvolutionJoinedWithAnotherKeepsTheOtherChannels) {
  // input [6, 5, 2] -> 1 x 1 convolution (scale 2, tanh) and a 1 x 1
  // convolution (scale 3, linear), joined along the channels: the tanh
  // applies to the first two channels only, also when the record reading
  // the join could have the convolutions write straight into its buffer.
  TsxBytes f;
  f.text("tsx1").i32(4);
  f.record(0, 0).tuple(TsxBytes::ShapeList, {6, 5, 2}).end();
  // Twice the identity: each output channel depends on one input channel, so a channel that lands
  // in the wrong place shows.
  f.record(1, 1, {0}).tensor(TsxBytes::Tag4D, {1, 1, 2, 2}, {2, 0, 0, 2}).integer(TsxBytes::Strides, 1);
  f.enumeration(TsxBytes::Activation, 7).end();
  f.record(1, 2, {0}).tensor(TsxBytes::Tag4D, {1, 1, 2, 2}, {3, 0, 0, 3}).integer(TsxBytes::Strides, 1).end();
  f.record(3, 3, {1, 2}).end();
  f.i32(3);
  Ref<TsxModel> model = graphtest::loadModel(f.bytes);
  std::vector<float> in(60);
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.125f * static_cast<float>(static_cast<int>(i % 11) - 5);
  // The second run uses the same loaded model, so a buffer left changed by the first would show.
  for (int round = 0; round < 2; ++round) {
    Ref<Tensor> out = model->run(graphtest::floats(Shape{6, 5, 2}, in), false);
    ASSERT_EQ(out->shape(), (Shape{6, 5, 4}));
    const std::vector<float> got = graphtest::valuesOf(*out);
    for (size_t p = 0; p < 30; ++p)
      for (size_t c = 0; c < 2; ++c) {
        // Pixel 1 has -0.375 as its first input, so got[4] should be tanh(-0.75) and got[6] should
        // be -1.125.
        const double x = in[2 * p + c];
        EXPECT_NEAR(got[4 * p + c], std::tanh(2 * x), 1e-6) << "pixel " << p;
        EXPECT_NEAR(got[4 * p + 2 + c], 3 * x, 1e-6) << "pixel " << p;
      }
  }
}
