// Small networks of the non-convolution records, written field by field
// and run through the model: each output computed here from the layers'
// rules (pooling windows, flattening, the dense sum and its soft-max, the
// channel average, the sigmoid, a broadcast product, nearest up-sampling
// cut to another node's size, a join along rows, the sum).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "GraphTestSupport.h"
#include "TensorValues.h"
#include "TsxTestSupport.h"

using namespace tessel;
using graphtest::loadModel;
using graphtest::TsxBytes;
using graphtest::valuesOf;

// Named: the area's test files are compiled in batches.
namespace layerrecords {

enum : int32_t { TInput = 0, TMaxPool = 2, TConcat = 3, TCropping = 5, TActivation = 6, TCropTo = 7, TAdd = 8,
                 TUpSampling = 9, TDense = 12, TReshape = 13, TMultiply = 18, TGlobalPool = 20 };

Ref<Tensor> inputOf(Shape shape, const std::function<float(int64_t)>& value) {
  Ref<Tensor> t(new Tensor(TensorType::f32, std::move(shape)));
  float* p = t->cpuWrite<float>();
  for (int64_t i = 0; i < t->elementCount(); ++i) p[i] = value(i);
  return t;
}

void expectNear(const std::vector<float>& got, const std::vector<double>& expected, double tolerance) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], tolerance) << "element " << i;
}

}  // namespace layerrecords

TEST(TsxLayerRecords, ValidPoolingFlattenAndDenseSoftmax) {
  using namespace layerrecords;
  // [5, 7, 2] -> 2 x 2 windows, stride 2, valid: [2, 3, 2] (the last row and
  // column unused) -> (1, 0): [1, 12] -> Dense [3, 12] with bias, soft-max.
  std::vector<float> w(36);
  for (size_t k = 0; k < w.size(); ++k) w[k] = 0.05f * static_cast<float>(static_cast<int>(k % 7) - 3);
  const std::vector<float> bias = {0.5f, -0.25f, 0.0f};
  TsxBytes f;
  f.text("tsx1").i32(4);
  f.record(TInput, 0).tuple(TsxBytes::ShapeList, {8, 8, 2}).end();
  f.record(TMaxPool, 1, {0}).tuple(TsxBytes::Pool, {2, 2}).tuple(TsxBytes::Strides, {2, 2});
  f.enumeration(TsxBytes::PaddingMode, 1).end();
  f.record(TReshape, 2, {1}).tuple(TsxBytes::ShapeList, {1, 0}).end();
  f.record(TDense, 3, {2}).tensor(TsxBytes::Tag2D, {3, 12}, w).bias(bias).enumeration(TsxBytes::Activation, 6).end();
  f.i32(3);
  Ref<TsxModel> m = loadModel(f.bytes);

  auto in = [](int64_t i) { return static_cast<float>((i * 37) % 29) - 14.0f; };
  Ref<Tensor> out = m->run(inputOf({5, 7, 2}, in), false);
  ASSERT_EQ(out->shape(), (Shape{1, 3}));
  std::vector<double> pooled;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 2; ++c) {
        double best = -1e30;
        for (int r = 2 * y; r < 2 * y + 2; ++r)
          for (int s = 2 * x; s < 2 * x + 2; ++s) best = std::max<double>(best, in((r * 7 + s) * 2 + c));
        pooled.push_back(best);
      }
  std::vector<double> e(3);
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    double v = bias[static_cast<size_t>(k)];
    for (int i = 0; i < 12; ++i) v += w[static_cast<size_t>(k * 12 + i)] * pooled[static_cast<size_t>(i)];
    sum += e[static_cast<size_t>(k)] = std::exp(std::min(v, 30.0));
  }
  for (double& v : e) v /= sum;
  expectNear(valuesOf(*out), e, 1e-5);
}

TEST(TsxLayerRecords, ChannelAverageSigmoidScalesEveryPixel) {
  using namespace layerrecords;
  // x * sigmoid(mean of x over the image), per channel: the second operand
  // of 1 x 1 pixels applies to every pixel of the first.
  TsxBytes f;
  f.text("tsx1").i32(4);
  f.record(TInput, 0).tuple(TsxBytes::ShapeList, {4, 4, 3}).end();
  f.record(TGlobalPool, 1, {0}).end();
  f.record(TActivation, 2, {1}).enumeration(TsxBytes::Activation, 2).end();
  f.record(TMultiply, 3, {0, 2}).end();
  f.i32(3);
  Ref<TsxModel> m = loadModel(f.bytes);

  auto in = [](int64_t i) { return 0.25f * static_cast<float>((i * 11) % 17) - 1.5f; };
  Ref<Tensor> out = m->run(inputOf({3, 5, 3}, in), false);
  ASSERT_EQ(out->shape(), (Shape{3, 5, 3}));
  double mean[3] = {0, 0, 0};
  for (int p = 0; p < 15; ++p)
    for (int c = 0; c < 3; ++c) mean[c] += in(p * 3 + c) / 15.0;
  std::vector<double> e;
  for (int p = 0; p < 15; ++p)
    for (int c = 0; c < 3; ++c) e.push_back(in(p * 3 + c) / (1.0 + std::exp(-mean[c])));
  expectNear(valuesOf(*out), e, 1e-5);
}

TEST(TsxLayerRecords, NearestUpSamplingCutToAJoinAlongRows) {
  using namespace layerrecords;
  // Up-sampling by 2 in nearest mode, cut to the size of the input joined
  // with itself along the columns (file axis 2), then added to that join.
  TsxBytes f;
  f.text("tsx1").i32(5);
  f.record(TInput, 0).tuple(TsxBytes::ShapeList, {2, 3, 2}).end();
  f.record(TUpSampling, 1, {0}).tuple(TsxBytes::Size, {2, 2}).enumeration(TsxBytes::Resize, 0).end();
  f.record(TConcat, 2, {0, 0}).integer(TsxBytes::Axis, 2).end();
  f.record(TCropTo, 3, {1, 2}).end();
  f.record(TAdd, 4, {3, 2}).end();
  f.i32(4);
  Ref<TsxModel> m = loadModel(f.bytes);

  auto in = [](int64_t i) { return static_cast<float>(i * i % 13); };
  Ref<Tensor> out = m->run(inputOf({2, 3, 2}, in), false);
  ASSERT_EQ(out->shape(), (Shape{2, 6, 2}));
  std::vector<double> e;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 2; ++c) {
        const double up = in(((y / 2) * 3 + x / 2) * 2 + c);   // rows 0, 0; columns 0, 0, 1, 1, 2, 2
        const double joined = in((y * 3 + x % 3) * 2 + c);     // the input, then the input again
        e.push_back(up + joined);
      }
  expectNear(valuesOf(*out), e, 0);
}

TEST(TsxLayerRecords, CentredPoolingCroppedThenBilinearUpSamplingAndTanh) {
  using namespace layerrecords;
  // [5, 6, 1], 3 x 3 windows, stride 2, same padding: 3 x 3 outputs, one
  // padding row above (pad y 1) and none at the left (pad x 0); the last row
  // and column cropped; doubled by the default bilinear mode; tanh.
  TsxBytes f;
  f.text("tsx1").i32(5);
  f.record(TInput, 0).tuple(TsxBytes::ShapeList, {8, 8, 1}).end();
  f.record(TMaxPool, 1, {0}).tuple(TsxBytes::Pool, {3, 3}).tuple(TsxBytes::Strides, {2, 2}).end();
  f.record(TCropping, 2, {1}).i32(TsxBytes::Crop).i32(TsxBytes::TagTuple).i32(2);
  f.i32(TsxBytes::TagTuple).i32(2).i32(TsxBytes::TagInt).i32(0).i32(TsxBytes::TagInt).i32(1);
  f.i32(TsxBytes::TagTuple).i32(2).i32(TsxBytes::TagInt).i32(0).i32(TsxBytes::TagInt).i32(1).end();
  f.record(TUpSampling, 3, {2}).tuple(TsxBytes::Size, {2}).end();
  f.record(TActivation, 4, {3}).enumeration(TsxBytes::Activation, 7).end();
  f.i32(4);
  Ref<TsxModel> m = loadModel(f.bytes);

  auto in = [](int64_t i) { return 0.1f * static_cast<float>((i * 7) % 11) - 0.5f; };
  Ref<Tensor> out = m->run(inputOf({5, 6, 1}, in), false);
  ASSERT_EQ(out->shape(), (Shape{4, 4, 1}));
  double pooled[2][2];
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      double best = -1e30;
      for (int r = std::max(0, 2 * y - 1); r < std::min(5, 2 * y - 1 + 3); ++r)
        for (int s = 2 * x; s < std::min(6, 2 * x + 3); ++s) best = std::max<double>(best, in(r * 6 + s));
      pooled[y][x] = best;
    }
  // Positions t / 2 along both axes; the last row and column repeat.
  auto along = [](double a, double b, int t) { return t == 0 ? a : t == 1 ? (a + b) / 2 : b; };
  std::vector<double> e;
  for (int t = 0; t < 4; ++t)
    for (int u = 0; u < 4; ++u) {
      const double top = along(pooled[0][0], pooled[0][1], u), bottom = along(pooled[1][0], pooled[1][1], u);
      e.push_back(std::tanh(along(top, bottom, t)));
    }
  expectNear(valuesOf(*out), e, 1e-6);
}

TEST(TsxLayerRecords, ThreeWayChannelJoinAndAnAddWithItsOwnRelu) {
  using namespace layerrecords;
  // Channels of the input, its 2 x 2 pooling up-sampled back, and the input
  // again: [4, 4, 6]; added to itself with the record's ReLU.
  TsxBytes f;
  f.text("tsx1").i32(5);
  f.record(TInput, 0).tuple(TsxBytes::ShapeList, {4, 4, 2}).end();
  f.record(TMaxPool, 1, {0}).tuple(TsxBytes::Pool, {2, 2}).tuple(TsxBytes::Strides, {2, 2}).end();
  f.record(TUpSampling, 2, {1}).tuple(TsxBytes::Size, {2, 2}).enumeration(TsxBytes::Resize, 0).end();
  f.record(TConcat, 3, {0, 2, 0}).end();
  f.record(TAdd, 4, {3, 3}).enumeration(TsxBytes::Activation, 1).end();
  f.i32(4);
  Ref<TsxModel> m = loadModel(f.bytes);

  auto in = [](int64_t i) { return static_cast<float>((i * 5) % 9) - 4.0f; };
  Ref<Tensor> out = m->run(inputOf({4, 4, 2}, in), false);
  ASSERT_EQ(out->shape(), (Shape{4, 4, 6}));
  std::vector<double> e;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      double pixel[6];
      for (int c = 0; c < 2; ++c) {
        double best = -1e30;
        for (int r = y / 2 * 2; r < y / 2 * 2 + 2; ++r)
          for (int s = x / 2 * 2; s < x / 2 * 2 + 2; ++s) best = std::max<double>(best, in((r * 4 + s) * 2 + c));
        pixel[c] = pixel[4 + c] = in((y * 4 + x) * 2 + c);
        pixel[2 + c] = best;
      }
      for (double v : pixel) e.push_back(std::max(0.0, 2 * v));
    }
  expectNear(valuesOf(*out), e, 0);
}

TEST(TsxLayerRecords, ElementWiseRecordsOfThreeInputsFoldThemPairByPair) {
  using namespace layerrecords;
  // Three 1 x 1 convolutions of the input, each a channel-wise scale (the
  // third through a second scale, so it is made after the first two are
  // held), joined by one Add or Multiply record; the ReLU comes from the
  // record itself or from an Activation record folded into it, and applies
  // to the whole result: with the scales 1, -3 and 1 x 1 the sum is -x,
  // rectified to 0, where a ReLU after the first pair would leave x.
  enum : int32_t { TConv = 1 };
  struct Case {
    const char* what;
    int32_t type;
    bool relu, reluRecord;
    float scaleB;
  };
  const Case cases[] = {
      {"sum", TAdd, false, false, -3.0f},
      {"sum with its own ReLU", TAdd, true, false, -3.0f},
      {"sum and a folded ReLU record", TAdd, true, true, -3.0f},
      {"product", TMultiply, false, false, -3.0f},
      {"product with its own ReLU", TMultiply, true, false, 3.0f},
  };
  auto scale = [](TsxBytes& f, int32_t index, int32_t input, float s) {
    f.record(TConv, index, {input}).tensor(TsxBytes::Tag4D, {1, 1, 2, 2}, {s, 0.0f, 0.0f, s});
    f.tuple(TsxBytes::Strides, {1, 1}).end();
  };
  auto in = [](int64_t i) { return 0.5f * static_cast<float>(i % 7) - 1.0f; };
  for (const Case& c : cases) {
    TsxBytes f;
    f.text("tsx1").i32(c.reluRecord ? 7 : 6);
    f.record(TInput, 0).tuple(TsxBytes::ShapeList, {4, 4, 2}).end();
    scale(f, 1, 0, 1.0f);
    scale(f, 2, 0, c.scaleB);
    scale(f, 3, 0, 1.0f);
    scale(f, 4, 3, 1.0f);
    f.record(c.type, 5, {1, 2, 4});
    if (c.relu && !c.reluRecord) f.enumeration(TsxBytes::Activation, 1);
    f.end();
    if (c.reluRecord) f.record(TActivation, 6, {5}).enumeration(TsxBytes::Activation, 1).end();
    f.i32(c.reluRecord ? 6 : 5);
    Ref<TsxModel> m = loadModel(f.bytes);
    for (int round = 0; round < 2; ++round) {
      Ref<Tensor> out = m->run(inputOf({4, 4, 2}, in), false);
      ASSERT_EQ(out->shape(), (Shape{4, 4, 2})) << c.what;
      std::vector<double> e;
      for (int64_t i = 0; i < 32; ++i) {
        const double x = in(i);
        double v = c.type == TAdd ? x + c.scaleB * x + x : x * (c.scaleB * x) * x;
        e.push_back(c.relu ? std::max(0.0, v) : v);
      }
      SCOPED_TRACE(c.what);
      expectNear(valuesOf(*out), e, 1e-6);
    }
  }
}
