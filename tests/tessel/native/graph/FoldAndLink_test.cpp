// Activation folding and concatenation linking on small model files: each
// graph's result is rebuilt from its producers' outputs (the "_parts" file
// of the same records, where nothing folds or links).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "GraphTestSupport.h"
#include "TsxTestSupport.h"
#include "tessel/native/conv/Conv2DBase.h"
#include "tessel/native/layers/Dense.h"
#include "tessel/native/layers/Eltwise.h"

using namespace tessel;
using graphtest::fixture;
using graphtest::loadModel;

namespace {

// The values run from -1.4 to 1.6, with both signs, so a ReLU changes some of them. Every call
// gives the same numbers, which lets a graph and its parts file be compared.
Ref<Tensor> input() {
  Ref<Tensor> t(new Tensor(TensorType::f32, Shape{4, 4, 2}));
  float* p = t->cpuWrite<float>();
  for (int64_t i = 0; i < t->elementCount(); ++i) p[i] = static_cast<float>((i * 5) % 11) * 0.3f - 1.4f;
  return t;
}

// Copies the values out, so they stay valid when a later run writes to the tensor again.
std::vector<float> valuesOf(const Tensor& t) {
  const float* p = t.cpuRead<float>();
  return std::vector<float>(p, p + t.elementCount());
}

// The outputs of the "_parts" file: the graph's producers, unfolded.
std::vector<Ref<Tensor>> parts(const std::string& name) {
  Ref<TsxModel> m = loadModel(fixture(name + "_parts.tsx"));
  m->run(input(), false);
  std::vector<Ref<Tensor>> out;
  for (int32_t i = 0; i < m->getOutputCount(); ++i) {
    Ref<Tensor> t = m->getOutput(i);
    out.push_back(Ref<Tensor>(new Tensor(t->type(), t->shape(), t->cpuRead<float>())));  // a copy
  }
  return out;
}

// [H, W, C] tensors joined along `axis`.
std::vector<float> joined(const std::vector<Ref<Tensor>>& ts, int axis) {
  const Shape& s = ts[0]->shape();
  std::vector<float> out;
  // The number of steps before the joined axis; each step appends one contiguous block from every
  // tensor in turn. For [4, 4, 2] and [4, 4, 3] along axis 2 that is 16 steps of 2 and then 3
  // values. The list must not be empty, and the shapes may differ only along the axis.
  const int64_t outer = axis == 0 ? 1 : axis == 1 ? s[0] : s[0] * s[1];
  for (int64_t o = 0; o < outer; ++o)
    for (const Ref<Tensor>& t : ts) {
      const Shape& ts_ = t->shape();
      const int64_t block = axis == 0 ? t->elementCount() : axis == 1 ? ts_[1] * ts_[2] : ts_[2];
      const float* p = t->cpuRead<float>() + o * block;
      out.insert(out.end(), p, p + block);
    }
  return out;
}

void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tolerance) {
  // Guards the loop against reading past the shorter vector. It leaves only this helper; the
  // calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << i;
}

}  // namespace

TEST(FoldAndLink, ActivationTheProducerCannotComputeStaysInTheGraph) {
  struct Case {
    const char* name;
    size_t producer, activation;  // node indices
    // Takes the producers' outputs and an element index, and answers the value the whole graph
    // should have there.
    std::function<float(const std::vector<Ref<Tensor>>&, size_t)> expected;
  } cases[] = {
      {"fold_conv_tanh", 1, 5,
       [](const std::vector<Ref<Tensor>>& p, size_t i) { return std::tanh(valuesOf(*p[0])[i]); }},
      {"fold_add_sigmoid", 5, 6,
       [](const std::vector<Ref<Tensor>>& p, size_t i) {
         // The addition is redone here from its two inputs, since the parts file answers those and
         // not their sum.
         const double sum = static_cast<double>(valuesOf(*p[0])[i]) + valuesOf(*p[1])[i];
         return static_cast<float>(1 / (1 + std::exp(-sum)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TsxModel> m = loadModel(fixture(std::string(c.name) + ".tsx"));
    // Had the activation been folded, the output node would be the producer instead.
    EXPECT_EQ(m->outputNodes[0], m->layers[c.activation].get());  // not folded away
    const std::vector<Ref<Tensor>> producers = parts(c.name);
    const std::vector<float> got = valuesOf(*m->run(input(), false));
    ASSERT_EQ(got.size(), static_cast<size_t>(producers[0]->elementCount()));
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected(producers, i), 2e-6f) << i;
  }
}

// A convolution record with a ReLU of its own, then an activation record:
// the record applies over the ReLU (the parts file answers the
// convolution's activated output).
TEST(FoldAndLink, ActivationRecordAfterAConvolutionsOwnReluAppliesOverIt) {
  // A record must not replace the ReLU. Where the convolution gives -1 before its ReLU, the linear
  // record must answer 0 and not -1, and the sigmoid record 0.5 and not 0.27.
  struct Case {
    const char* name;
    float (*expected)(float);
  } cases[] = {
      {"chain_relu_linear", [](float v) { return v; }},
      {"chain_relu_sigmoid", [](float v) { return static_cast<float>(1 / (1 + std::exp(-static_cast<double>(v)))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TsxModel> m = loadModel(fixture(std::string(c.name) + ".tsx"));
    const std::vector<float> conv = valuesOf(*parts(c.name)[0]);
    const std::vector<float> got = valuesOf(*m->run(input(), false));
    ASSERT_EQ(got.size(), conv.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected(conv[i]), 2e-6f) << i;
  }
}

TEST(FoldAndLink, SetActivationAnswersOnlyForCodesTheLayerComputes) {
  testhost::connectInProcess();
  Ref<TsxModel> m = loadModel(fixture("fold_conv_tanh.tsx"));
  // The reference form of the cast throws if node 1 is not such a convolution, so the test cannot
  // go on with a wrong layer.
  auto& conv = dynamic_cast<Conv2DBase&>(*m->layers[1]->layer);
  EXPECT_EQ(conv.activation, 0);  // the refused tanh left the previous code
  for (int32_t code = 0; code <= 5; ++code) EXPECT_TRUE(conv.setActivation(code)) << code;
  EXPECT_FALSE(conv.setActivation(7));
  EXPECT_FALSE(conv.setActivation(-1));
  // The last accepted code stays: the refused 7 and -1 changed nothing.
  EXPECT_EQ(conv.activation, 5);

  Ref<Layer> dense(Dense::create(Ref<Tensor>(new Tensor(TensorType::f32, Shape{2, 2})).get(), nullptr, 1));
  EXPECT_FALSE(dense->setActivation(2));
  // The layer may be either of two classes, each with its own activation(), so the code is read
  // through the one that matches. It must still be the 1 given at creation.
  EXPECT_EQ(dynamic_cast<DenseLayer<false>*>(dense.get()) ? dynamic_cast<Dense&>(*dense).activation()
                                                           : dynamic_cast<DenseAvx&>(*dense).activation(),
            1);
  // Which codes are accepted depends on the layer: this one takes 7, which the convolution
  // refused, and refuses 2, which the convolution took.
  EXPECT_TRUE(dense->setActivation(7));
}

// The three-input case joins along channels as well, so the number of inputs alone keeps it from
// being linked.
TEST(FoldAndLink, OnlyTwoInputChannelConcatenationsAreLinked) {
  struct Case {
    const char* name;
    int axis;  // of [H, W, C]
    bool linked;
  } cases[] = {
      {"link_rows", 0, false},
      {"link_columns", 1, false},
      {"link_channels", 2, true},
      {"link_three", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TsxModel> m = loadModel(fixture(std::string(c.name) + ".tsx"));
    // allocateFirst is the mark of a linked concatenation, and it is read before the first run.
    EXPECT_EQ(m->outputNodes[0]->allocateFirst, c.linked);
    const std::vector<Ref<Tensor>> producers = parts(c.name);
    Ref<Tensor> out = m->run(input(), false);
    Shape shape = producers[0]->shape();
    // Cleared first, so that the loop adds up the extents of all producers, the first included.
    shape[c.axis] = 0;
    for (const Ref<Tensor>& p : producers) shape[c.axis] += p->shape()[c.axis];
    EXPECT_EQ(out->shape(), shape);
    // A tolerance of 0 asks for equal values: joining only places numbers, linked or not, and must
    // not change them.
    expectNear(valuesOf(*out), joined(producers, c.axis), 0.0f);
    // A second run through the same buffers gives the same.
    expectNear(valuesOf(*m->run(input(), false)), joined(producers, c.axis), 0.0f);
  }
}
