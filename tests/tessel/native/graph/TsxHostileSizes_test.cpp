// Model files whose sizes reach far beyond any image: a convolution stride
// of 2^31 - 1, up-sampling factors and padding amounts that would make an
// output of terabytes, a declared input the machine could not hold, a chain
// of thousands of layers.  The strides compute what their one window gives;
// the sizes fail with a message instead of ending the process (the
// sanitised build refuses such allocations outright, and the chain would
// exhaust the stack).
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "ConvReference.h"
#include "GraphTestSupport.h"
#include "TensorValues.h"
#include "TsxTestSupport.h"

using namespace tessel;
using graphtest::failureOf;
using graphtest::loadModel;
using graphtest::TsxBytes;

namespace hostilesizes {

enum : int32_t { InputRecord = 0, ConvRecord = 1, MaxPoolRecord = 2, UpSamplingRecord = 9, ConvDWRecord = 19 };

// An InputLayer of `shape` and one record that `second` writes, the second
// record being the output.
std::vector<uint8_t> twoRecords(const std::vector<int32_t>& shape, const std::function<void(TsxBytes&)>& second) {
  TsxBytes f;
  f.text("tsx1").i32(2);
  f.record(InputRecord, 0).tuple(TsxBytes::ShapeList, shape).end();
  second(f);
  f.i32(1);
  return f.bytes;
}

struct StrideCase {
  int32_t strideY, strideX;
  bool same;
  int32_t inputs, outputs, height, width;
};

}  // namespace hostilesizes

TEST(TsxHostileSizes, StridesBeyondTheImageComputeTheirOneWindow) {
  using namespace hostilesizes;
  // One output channel (its own row kernel), several, a stride beyond the
  // image along one axis or both, with and without padding.
  const StrideCase cases[] = {
      {1, INT_MAX, false, 3, 1, 16, 16}, {INT_MAX, INT_MAX, true, 4, 8, 9, 40}, {INT_MAX, 1, true, 3, 4, 16, 16},
      {2, 1 << 20, false, 8, 16, 12, 30}, {INT_MAX, 2, false, 1, 1, 5, 33},
  };
  const int32_t k = 3;
  for (const StrideCase& c : cases) {
    SCOPED_TRACE("strides " + std::to_string(c.strideY) + "x" + std::to_string(c.strideX) + ", " +
                 std::to_string(c.outputs) + " outputs");
    std::vector<float> w(static_cast<size_t>(k * k * c.inputs * c.outputs));
    for (size_t i = 0; i < w.size(); ++i) w[i] = 0.125f * static_cast<float>(static_cast<int>(i % 11) - 5);
    std::vector<float> bias(static_cast<size_t>(c.outputs));
    for (size_t o = 0; o < bias.size(); ++o) bias[o] = 0.5f * static_cast<float>(o);
    const auto bytes = twoRecords({c.height, c.width, c.inputs}, [&](TsxBytes& f) {
      f.record(ConvRecord, 1, {0}).tensor(TsxBytes::Tag4D, {k, k, c.inputs, c.outputs}, w).bias(bias);
      f.tuple(TsxBytes::Strides, {c.strideY, c.strideX}).enumeration(TsxBytes::PaddingMode, c.same ? 0 : 1).end();
    });
    Ref<TsxModel> model = loadModel(bytes);
    Ref<Tensor> input(new Tensor(TensorType::f32, Shape{c.height, c.width, c.inputs}));
    float* in = input->cpuWrite<float>();
    for (int64_t i = 0; i < input->elementCount(); ++i) in[i] = static_cast<float>((i * 7) % 13) - 6.0f;
    Ref<Tensor> out;
    ASSERT_EQ(failureOf([&] { out = model->run(input, false); }), "");

    graphtest::ConvGeometry geometry{c.height, c.width, c.inputs, c.outputs, k, k, c.strideY, c.strideX, c.same ? 0 : 1};
    int64_t outH, outW;
    const std::vector<float> values(in, in + input->elementCount());
    const std::vector<double> expected = graphtest::referenceConv(geometry, values, w, bias, outH, outW);
    ASSERT_EQ(out->shape(), (Shape{outH, outW, c.outputs}));
    const std::vector<float> got = graphtest::valuesOf(*out);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-4) << "element " << i;
  }
}

TEST(TsxHostileSizes, OutputsBeyondTheMachinesMemoryFailWithAMessage) {
  using namespace hostilesizes;
  struct Case {
    const char* what;
    std::function<void(TsxBytes&)> second;
    std::string message;
  };
  const std::vector<float> w1(9, 0.5f), wDepthwise(27, 0.5f);
  const Case cases[] = {
      {"up-sampling by 65536 in both directions",
       [](TsxBytes& f) { f.record(UpSamplingRecord, 1, {0}).tuple(TsxBytes::Size, {65536, 65536}).end(); },
       "Model - bad output size of layer UpSampling2D_0_"},
      {"a 1x1 convolution padded by 2^20 pixels",
       [&](TsxBytes& f) {
         f.record(ConvRecord, 1, {0}).tensor(TsxBytes::Tag4D, {1, 1, 3, 3}, w1).tuple(TsxBytes::Strides, {1});
         f.integer(TsxBytes::PaddingAmount, 1 << 20).end();
       },
       "Model - bad output size of layer Conv2D_0_ 1x1"},
      {"a depthwise convolution padded by 2^20 pixels",
       [&](TsxBytes& f) {
         f.record(ConvDWRecord, 1, {0}).tensor(TsxBytes::Tag4D, {3, 3, 3, 1}, wDepthwise).tuple(TsxBytes::Strides, {1});
         f.integer(TsxBytes::PaddingAmount, 1 << 20).end();
       },
       "Model - bad output size of layer ConvDW_0_ 3x3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<TsxModel> model = loadModel(twoRecords({16, 16, 3}, c.second));
    Ref<Tensor> input(new Tensor(TensorType::f32, Shape{16, 16, 3}));
    input->zero();
    EXPECT_EQ(failureOf([&] { model->run(input, false); }), c.message);
    // The model stays usable: the same failure again, not a crash.
    EXPECT_EQ(failureOf([&] { model->run(input, false); }), c.message);
  }
}

TEST(TsxHostileSizes, ADeclaredInputTheMachineCannotHoldIsRefused) {
  using namespace hostilesizes;
  const auto second = [](TsxBytes& f) {
    f.record(MaxPoolRecord, 1, {0}).tuple(TsxBytes::Pool, {2, 2}).tuple(TsxBytes::Strides, {2, 2}).end();
  };
  EXPECT_EQ(failureOf([&] { loadModel(twoRecords({1 << 20, 1 << 20, 3}, second)); }), "InputLayer - bad shape");
  EXPECT_EQ(failureOf([&] { loadModel(twoRecords({INT_MAX - 4, INT_MAX - 4, INT_MAX}, second)); }),
            "InputLayer - bad shape");
  // A photograph-sized input still loads.
  Ref<TsxModel> model = loadModel(twoRecords({3000, 4000, 3}, second));
  EXPECT_EQ(model->getInputShape(), (Shape{3000, 4000, 3}));
}

TEST(TsxHostileSizes, ChainsOfMoreThanAThousandLayersAreRefused) {
  using namespace hostilesizes;
  // The input and `poolings` one-pixel poolings, each reading the one
  // before: the walks over the graph recurse along such a chain.
  const auto chain = [](int32_t poolings) {
    TsxBytes f;
    f.text("tsx1").i32(poolings + 1);
    f.record(InputRecord, 0).tuple(TsxBytes::ShapeList, {4, 4, 1}).end();
    for (int32_t i = 1; i <= poolings; ++i)
      f.record(MaxPoolRecord, i, {i - 1}).tuple(TsxBytes::Pool, {1, 1}).tuple(TsxBytes::Strides, {1, 1}).end();
    f.i32(poolings);
    return f.bytes;
  };
  Ref<TsxModel> longest = loadModel(chain(999));
  Ref<Tensor> input = graphtest::floats(Shape{4, 4, 1}, std::vector<float>(16, 2.5f));
  EXPECT_EQ(graphtest::valuesOf(*longest->run(input, false)), std::vector<float>(16, 2.5f));
  for (int32_t poolings : {1000, 4000, 50000})
    EXPECT_EQ(failureOf([&] { loadModel(chain(poolings)); }),
              "setOutputLayers - the layers form a chain of more than 1000 at MaxPool2D_999_")
        << poolings;
}
