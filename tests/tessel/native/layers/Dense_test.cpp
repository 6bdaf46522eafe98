/*
 * Runs the fully connected layer in its plain and 256-bit classes and compares the results with a
 * simple double-precision calculation. Weights and an optional bias go in at construction, where
 * their shape selects a packed or unpacked layout; each run then takes a two-dimensional batch
 * with one row per sample. Cases for the 256-bit class are skipped on processors without AVX.
 * Further tests cover the layout counters, refused settings, buffer reuse, softmax underflow and
 * empty inputs.
 */
#include "tessel/native/layers/Dense.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "LayerTestSupport.h"
#include "tessel/native/core/ProcessorFeatures.h"

using namespace tessel;
using layertest::failureOf;
using layertest::tensorOf;
using layertest::valuesOf;

namespace {

using V = std::vector<float>;

V randomValues(size_t n, uint32_t seed) { return layertest::randomFloats(n, seed); }

// The double reference: activation(bias + sum of products) per row.
std::vector<double> reference(const V& x, const V& w, const V& b, int64_t rows, int64_t units, int64_t inputs,
                              int32_t kind) {
  // Results are stored row by row, so unit k of row r is at r * units + k. Weights are likewise
  // grouped by unit, with inputs values for each.
  std::vector<double> y(static_cast<size_t>(rows * units));
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t k = 0; k < units; ++k) {
      // An empty bias vector stands for a layer without bias and adds zero.
      double s = b.empty() ? 0.0 : b[static_cast<size_t>(k)];
      for (int64_t i = 0; i < inputs; ++i)
        s += static_cast<double>(x[static_cast<size_t>(r * inputs + i)]) * w[static_cast<size_t>(k * inputs + i)];
      if (kind == 1 && s < 0) s = 0;
      if (kind == 7) s = std::tanh(s);
      y[static_cast<size_t>(r * units + k)] = s;
    }
    // Softmax needs the sums of the whole row, so it follows the unit loop. The divisor is
    // complete before the second loop overwrites the sums: a row of 0, 0 gives a divisor of 2 and
    // results of 0.5 each.
    if (kind == 6) {
      double sum = 0;
      for (int64_t k = 0; k < units; ++k) sum += std::exp(y[static_cast<size_t>(r * units + k)]);
      for (int64_t k = 0; k < units; ++k)
        y[static_cast<size_t>(r * units + k)] = std::exp(y[static_cast<size_t>(r * units + k)]) / sum;
    }
  }
  return y;
}

// The avx flag forces the class, so both can be tested on one machine. The returned Ref takes over
// the new layer, and a null bias means none.
Ref<Layer> makeDense(bool avx, const Ref<Tensor>& w, const Ref<Tensor>& b, int32_t kind) {
  return Ref<Layer>(Dense::createAs(avx, w.get(), b.get(), kind));
}

}  // namespace

// Every layout against the double reference.  The vector forms add in an
// order of their own, so the tolerance is relative to the sum of the
// magnitudes of the terms: 1e-5 (a few single-precision roundings per
// term for up to 40 terms).
TEST(Dense, EveryLayoutMatchesTheDoubleReference) {
  struct Case {
    int64_t units, inputs, rows;
    int32_t packAvx, packPlain;  // expected pack width per class
  };
  // Width 8 is expected of the 256-bit class when units and inputs are both multiples of 8;
  // otherwise width 4 when both are multiples of 4, else 0. The a in the notes is row * inputs
  // modulo 4: with 7 inputs the rows start at 0, 7, 14 and 21, giving 0, 3, 2, 1.
  const Case cases[] = {
      {10, 7, 4, 0, 0},    // rows start at a = 0, 3, 2, 1
      {5, 8, 3, 0, 0},     // aligned rows, no packing
      {3, 1, 5, 0, 0},     // one input: a = 0, 1, 2, 3 with fewer inputs than the lead
      {6, 10, 4, 0, 0},    // a = 0, 2, 0, 2
      {4, 12, 3, 4, 4},    // three chunks per group
      {12, 20, 2, 4, 4},   // five chunks: one alone, then four per step
      {8, 16, 4, 8, 4},    // two row pairs on the 256-bit class
      {16, 24, 5, 8, 4},   // odd rows: the last through the one-row form
      {8, 40, 1, 8, 4},    // one row only
  };
  for (const Case& c : cases) {
    const V w = randomValues(static_cast<size_t>(c.units * c.inputs), 1);
    const V b = randomValues(static_cast<size_t>(c.units), 2);
    const V x = randomValues(static_cast<size_t>(c.rows * c.inputs), 3);
    for (bool avx : {false, true}) {
      // Forcing the 256-bit class on a processor without AVX would run instructions it does not
      // have.
      if (avx && !cpuHasAvx()) continue;
      for (bool withBias : {true, false}) {
        for (int32_t kind : {0, 1, 6, 7}) {
          SCOPED_TRACE(testing::Message() << c.units << "x" << c.inputs << " rows " << c.rows << " avx " << avx
                                          << " kind " << kind << " bias " << withBias);
          Ref<Tensor> weights = tensorOf<float>({c.units, c.inputs}, w);
          Ref<Tensor> bias = withBias ? tensorOf<float>({c.units}, b) : nullptr;
          Ref<Layer> layer = makeDense(avx, weights, bias, kind);
          auto* plain = dynamic_cast<Dense*>(layer.get());
          auto* wide = dynamic_cast<DenseAvx*>(layer.get());
          // Each class has its own cast, and the conditionals touch only the pointer that belongs
          // to the class asked for, so the other may be null.
          ASSERT_TRUE(avx ? wide != nullptr : plain != nullptr);
          EXPECT_EQ(avx ? wide->packWidth() : plain->packWidth(), avx ? c.packAvx : c.packPlain);
          Ref<Tensor> out = layer->run(tensorOf<float>({c.rows, c.inputs}, x), nullptr);
          ASSERT_EQ(out->shape(), (Shape{c.rows, c.units}));
          ASSERT_EQ(out->type(), TensorType::f32);
          const V got = valuesOf<float>(*out);
          const std::vector<double> want = reference(x, w, withBias ? b : V{}, c.rows, c.units, c.inputs, kind);
          for (size_t i = 0; i < got.size(); ++i) {
            // Element i belongs to unit i % units: with 10 units and 7 inputs, element 13 is unit
            // 3, whose weights start at 21. Starting from 1 keeps the tolerance at 1e-5 or more
            // even when the weights are tiny.
            double scale = 1.0;
            for (int64_t k = 0; k < c.inputs; ++k) scale += std::fabs(w[(i % c.units) * c.inputs + k]);
            EXPECT_NEAR(got[i], want[i], 1e-5 * scale) << "element " << i;
          }
        }
      }
    }
  }
}

TEST(Dense, LayoutsFollowTheWeightShape) {
  Ref<Tensor> w107 = tensorOf<float>({10, 7}, randomValues(70, 4));
  Ref<Layer> layer = makeDense(false, w107, nullptr, 0);
  auto* d = dynamic_cast<Dense*>(layer.get());
  EXPECT_EQ(d->packWidth(), 0);
  // Seven inputs are rounded up to the next multiple of 4. Since 7 is no such multiple itself,
  // rows do not all start aligned, and the three shifted copies agree with the starts 1, 2 and 3.
  EXPECT_EQ(d->paddedInputs(), 8);
  EXPECT_FALSE(d->alignedRows());
  EXPECT_EQ(d->shiftedCopyCount(), 3);

  Ref<Layer> four = makeDense(false, tensorOf<float>({4, 12}, randomValues(48, 5)), nullptr, 0);
  auto* f = dynamic_cast<Dense*>(four.get());
  EXPECT_EQ(f->packWidth(), 4);
  // Twelve inputs make 12 / 4 = 3 chunks, and four units fill a single block.
  EXPECT_EQ(f->chunkCount(), 3);
  EXPECT_EQ(f->packedBlockCount(), 1);
  EXPECT_EQ(f->shiftedCopyCount(), 0);

  if (cpuHasAvx()) {
    // Here create chooses the class itself, and with AVX present it must be the 256-bit one.
    // Sixteen inputs then make 16 / 8 = 2 chunks.
    Ref<Layer> wide(Dense::create(tensorOf<float>({8, 16}, randomValues(128, 6)).get(), nullptr, 0));
    auto* a = dynamic_cast<DenseAvx*>(wide.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->packWidth(), 8);
    EXPECT_EQ(a->chunkCount(), 2);
    // The item count depends on the rows of the latest run, so the layer has to run before it is
    // read.
    wide->run(tensorOf<float>({4, 16}, randomValues(64, 7)), nullptr);
    EXPECT_EQ(a->itemCount(), 2);  // two row pairs
    wide->run(tensorOf<float>({5, 16}, randomValues(80, 7)), nullptr);
    EXPECT_EQ(a->itemCount(), 3);  // two pairs and the last row alone
  }
}

TEST(Dense, WeightsAreCopiedAtConstruction) {
  V w = randomValues(8, 8);
  Ref<Tensor> weights = tensorOf<float>({2, 4}, w);
  Ref<Layer> layer = makeDense(false, weights, nullptr, 0);
  const V x = {1, 2, 3, 4};
  const V before = valuesOf<float>(*layer->run(tensorOf<float>({1, 4}, x), nullptr));
  // The first input is 1, so a layer still reading the caller's tensor would move its first output
  // to roughly 1000. Equal results before and after show that it holds its own values.
  weights->cpuUpdate<float>()[0] = 1000.0f;
  EXPECT_EQ(valuesOf<float>(*layer->run(tensorOf<float>({1, 4}, x), nullptr)), before);
}

TEST(Dense, BadSettingsFailWithTheirMessages) {
  Ref<Tensor> w = tensorOf<float>({10, 7}, randomValues(70, 9));
  testing::internal::CaptureStdout();
  EXPECT_EQ(failureOf([&] { makeDense(false, w, tensorOf<float>({9}, randomValues(9, 1)), 0); }),
            "Dense - invalid bias size");
  // Both lines are printed before the bias is refused: it has 1 dimension and 9 values, where 10
  // units need 10.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Dense 10x7\nBias size: 1 (9)\n");
  EXPECT_EQ(failureOf([&] { makeDense(false, tensorOf<float>({70}, {}), nullptr, 0); }),
            "Dense - expected 2 dimensional weights");
  EXPECT_EQ(failureOf([&] { makeDense(false, Ref<Tensor>(new Tensor(TensorType::f64, {10, 7})), nullptr, 0); }),
            "Dense - weights must be Float32");
  EXPECT_EQ(failureOf([&] { makeDense(false, w, nullptr, 2); }), "Dense - invalid activation");

  Ref<Layer> layer = makeDense(false, w, nullptr, 1);
  EXPECT_EQ(layer->getName(), "Dense");
  EXPECT_FALSE(layer->setActivation(3));  // refused: a model keeps the activation as its own layer
  EXPECT_EQ(dynamic_cast<Dense*>(layer.get())->activation(), 1);  // the previous kind stays

  GraphInfo info;
  info.inputShapes = {Shape{2, 3, 4}};
  EXPECT_EQ(failureOf([&] { layer->getGraphInfo(info); }), "Dense - input should be 2 dimensional");
  // Only the second dimension must match the weights; the row count passes through, so 6x7 becomes
  // 6x10.
  info.inputShapes = {Shape{6, 7}};
  layer->getGraphInfo(info);
  EXPECT_EQ(info.outputShape, (Shape{6, 10}));
  EXPECT_EQ(info.outputType, TensorType::f32);

  EXPECT_EQ(failureOf([&] { layer->run(tensorOf<float>({2, 3, 4}, {}), nullptr); }),
            "Dense - input should be 2 dimensional");
  EXPECT_EQ(failureOf([&] { layer->run(tensorOf<float>({2, 8}, {}), nullptr); }), "Dense - input size mismatch");
  // The shape is right here and only the element type is wrong, yet the failure carries the size
  // message.
  EXPECT_EQ(failureOf([&] { layer->run(Ref<Tensor>(new Tensor(TensorType::s32, {2, 7})), nullptr); }),
            "Dense - input size mismatch");
}

TEST(Dense, SoftmaxRowsSumToOneOrUnderflowToZero) {
  for (bool avx : {false, true}) {
    if (avx && !cpuHasAvx()) continue;
    Ref<Tensor> w = tensorOf<float>({8, 8}, randomValues(64, 10));
    Ref<Layer> layer = makeDense(avx, w, tensorOf<float>({8}, V(8, 0.0f)), 6);
    const V y = valuesOf<float>(*layer->run(tensorOf<float>({3, 8}, randomValues(24, 11)), nullptr));
    for (int r = 0; r < 3; ++r) {
      float sum = 0;
      for (int k = 0; k < 8; ++k) sum += y[static_cast<size_t>(r * 8 + k)];
      EXPECT_NEAR(sum, 1.0f, 1e-6f);
    }
    // Zero weights leave each sum at the bias of -1000, whose exponential is 0 in floating point.
    // Dividing by the row's total would be 0 / 0, so the layer must give zeros instead of NaN. The
    // double reference has no such case and cannot be used here.
    Ref<Layer> cold = makeDense(avx, tensorOf<float>({8, 8}, V(64, 0.0f)), tensorOf<float>({8}, V(8, -1000.0f)), 6);
    EXPECT_EQ(valuesOf<float>(*cold->run(tensorOf<float>({2, 8}, randomValues(16, 12)), nullptr)), V(16, 0.0f));
  }
}

TEST(Dense, OfferedOutputIsReusedUnlessItIsTheInput) {
  Ref<Layer> layer = makeDense(false, tensorOf<float>({4, 4}, randomValues(16, 13)), nullptr, 0);
  Ref<Tensor> offered(new Tensor(TensorType::f32, {2, 4}));
  Ref<Tensor> input = tensorOf<float>({2, 4}, randomValues(8, 14));
  EXPECT_EQ(layer->run(input, offered).get(), offered.get());
  // Four units and four inputs make the output shape equal to the input's, so the input would fit
  // as a buffer. It must be passed over, since writing results into it would destroy values still
  // to be read.
  EXPECT_NE(layer->run(input, input).get(), input.get());
}

TEST(Dense, NoInputsGiveTheBias) {
  for (bool avx : {false, true}) {
    if (avx && !cpuHasAvx()) continue;
    Ref<Layer> layer = makeDense(avx, Ref<Tensor>(new Tensor(TensorType::f32, {8, 0})),
                                 tensorOf<float>({8}, {1, 2, 3, 4, 5, 6, 7, 8}), 0);
    // With no products to add, each of the 3 rows is the bias alone. Distinct bias values also
    // show that the units keep their order.
    EXPECT_EQ(valuesOf<float>(*layer->run(Ref<Tensor>(new Tensor(TensorType::f32, {3, 0})), nullptr)),
              (V{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}));
  }
}
