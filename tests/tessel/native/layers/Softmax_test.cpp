/*
 * Checks that Softmax turns the channels of each pixel into probabilities, bit for bit like a
 * plain reference on ordinary values and within a tolerance on extreme ones. The reference handles
 * one pixel at a time, so tests cut the output into pixels before comparing.
 */
#include "tessel/native/layers/Softmax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LayerTestSupport.h"

using namespace tessel;
using layertest::failureOf;
using layertest::tensorOf;
using layertest::valuesOf;

namespace {

using V = std::vector<float>;

V softmax(const Shape& shape, const V& values) {
  Ref<Softmax> layer(Softmax::create());
  return valuesOf<float>(*layer->run(tensorOf<float>(shape, values), nullptr));
}

// The plain rule for one pixel: exp in double rounded, float sum, 1 / sum
// in double rounded.
V plainRule(const V& in) {
  V t(in.size());
  float sum = 0;
  // Each exponential is rounded to float as it is stored, and that rounded value is what the sum
  // takes.
  for (size_t k = 0; k < in.size(); ++k) sum += t[k] = static_cast<float>(std::exp(static_cast<double>(in[k])));
  const float r = static_cast<float>(1.0 / sum);
  // Multiplying by the rounded reciprocal can differ in the last bit from dividing by the sum, and
  // the comparison is on bits.
  for (float& x : t) x *= r;
  return t;
}

}  // namespace

TEST(Softmax, ProbabilitiesPerPixel) {
  EXPECT_EQ(softmax({1, 1, 2}, {0, 0}), (V{0.5f, 0.5f}));
  // The exponentials are 1 and 3, so the shares are 1/4 and 3/4.
  const V third = softmax({1, 1, 2}, {0, std::log(3.0f)});
  EXPECT_NEAR(third[0], 0.25f, 0.25f * 1.2e-7f);
  EXPECT_NEAR(third[1], 0.75f, 0.75f * 1.2e-7f);
  // A single channel always has probability 1. exp(-200) is 0 as a float, and exp(-100) is so
  // small that its reciprocal overflows.
  for (float one : softmax({2, 3, 1}, {-200, -100, -80, 0, 50, 88})) EXPECT_NEAR(one, 1.0f, 1.2e-7f);
  // Ordinary pixels keep the exact bits of the plain rule.
  const V in = {1.5f, -2.25f, 7.0f, 0.125f, 3.0f, -30.0f};
  const V out = softmax({1, 2, 3}, in);
  EXPECT_TRUE(layertest::sameBits(V(out.begin(), out.begin() + 3), plainRule(V(in.begin(), in.begin() + 3))));
  EXPECT_TRUE(layertest::sameBits(V(out.begin() + 3, out.end()), plainRule(V(in.begin() + 3, in.end()))));
}

TEST(Softmax, OverflowAndUnderflowGiveProbabilities) {
  // exp(100) overflows a float; -200 underflows to 0.  Both pixels are
  // computed again relative to their maximum.
  const V out = softmax({1, 2, 2}, {100.0f, 100.0f - std::log(3.0f), -200.0f, -200.0f});
  // Relative to the maximum the exponentials are 1 and 1/3, giving 0.75 and 0.25.
  EXPECT_NEAR(out[0], 0.75f, 1e-6f);
  EXPECT_NEAR(out[1], 0.25f, 1e-6f);
  EXPECT_EQ(out[2], 0.5f);
  EXPECT_EQ(out[3], 0.5f);
}

TEST(Softmax, ShapeTypeAndChecks) {
  Ref<Softmax> layer(Softmax::create());
  EXPECT_EQ(layer->getName(), "Some Layer");
  Ref<Tensor> input = tensorOf<float>({2, 3, 4}, V(24, 1.0f));
  Ref<Tensor> out = layer->run(input, nullptr);
  EXPECT_EQ(out->shape(), (Shape{2, 3, 4}));
  EXPECT_EQ(out->type(), TensorType::f32);
  EXPECT_EQ(valuesOf<float>(*out), V(24, 0.25f));
  // Offering the input as the output overwrites it with the result.
  EXPECT_EQ(layer->run(input, input).get(), input.get());  // in place
  EXPECT_EQ(valuesOf<float>(*input), V(24, 0.25f));
  EXPECT_EQ(failureOf([&] { layer->run(tensorOf<float>({4, 4}, V(16)), nullptr); }),
            "Softmax only supports H*W*C tensors");
  EXPECT_EQ(failureOf([&] { layer->run(Ref<Tensor>(new Tensor(TensorType::f64, {1, 1, 2})), nullptr); }),
            "Softmax only supports Float32 tensors");
}
