/*
 * Checks the element-wise layer by working its results out a second way and comparing them. Two
 * tests push awkward floats through whole layers and through bare kernels at several vector
 * levels, with expectedValue or the scalar kernel as the reference. The others use small inputs
 * whose results can be worked out by hand, for broadcasting, crop windows, UInt8 arithmetic and
 * error messages. Activation, crop index and output quantization stay on a layer between runs, so
 * they are set before the run that depends on them.
 */
#include "tessel/native/layers/Eltwise.h"

#include <gtest/gtest.h>

#include "LayerTestSupport.h"

using namespace tessel;
using namespace layertest;

namespace {
Ref<Eltwise> eltwise(int32_t op, int32_t activation = 0) {
  Ref<Eltwise> e(Eltwise::create(op));
  // The result is dropped, so a refused code would go unnoticed here; the test of refused codes
  // calls setActivation itself.
  e->setActivation(activation);
  return e;
}

// The value rule per element, written out.
float expectedValue(int32_t op, int32_t activation, float a, float b) {
  // The maximum keeps a unless b is strictly greater, so a tie gives a, and so does a NaN on
  // either side.
  float v = op == 0 ? b * a : op == 1 ? b + a : (b > a ? b : a);
  // NaN and -0 both fail v > 0 and come out as +0.
  if (activation == 1) v = v > 0 ? v : 0.0f;
  return v;
}
}  // namespace

TEST(Eltwise, OperationsAndReluAtEveryVectorLevel) {
  const Shape shape{3, 7, 5};  // 105 values per tensor: every step width and a remainder
  std::vector<float> a = awkwardFloats(105, 11), b = awkwardFloats(105, 12);
  for (int32_t op : {0, 1, 2})
    for (int32_t act : {0, 1}) {
      std::vector<float> expected;
      for (size_t i = 0; i < a.size(); ++i) expected.push_back(expectedValue(op, act, a[i], b[i]));
      for (VectorLevel level : {VectorLevel::Scalar, VectorLevel::Sse, VectorLevel::Avx}) {
        VectorCap cap(level);
        // Built afresh for each level, because the in-place run below overwrites ta with the
        // result.
        Ref<Tensor> ta = tensorOf<float>(shape, a);
        std::vector<float> out = valuesOf<float>(*eltwise(op, act)->run2(ta, tensorOf<float>(shape, b), nullptr));
        EXPECT_TRUE(sameBits(out, expected)) << "op " << op << " act " << act << " level " << static_cast<int>(level);
        // In place over input 0: the same values.
        Ref<Tensor> same = eltwise(op, act)->run2(ta, tensorOf<float>(shape, b), ta);
        EXPECT_EQ(same, ta);
        EXPECT_TRUE(sameBits(valuesOf<float>(*ta), expected));
      }
    }
  // Equal values give input 0's: max(-0, +0) is -0.
  std::vector<float> m = valuesOf<float>(*eltwise(2)->run2(tensorOf<float>({1, 1}, {-0.0f}), tensorOf<float>({1, 1}, {0.0f}), nullptr));
  // -0.0f == 0.0f is true, so an ordinary comparison could not tell which input was returned; the
  // sign bit can.
  EXPECT_TRUE(std::signbit(m[0]));
}

TEST(Eltwise, KernelsOfEveryLevelGiveTheScalarValues) {
  std::vector<float> a = awkwardFloats(37, 21), b = awkwardFloats(37, 22);
  for (int32_t op : {0, 1, 2})
    for (bool relu : {false, true}) {
      std::vector<float> ref(37), out(37);
      // An element's value depends on its own index alone, so one scalar run over 37 values is the
      // reference for every shorter length below.
      chooseEltwiseKernel(op, relu, VectorLevel::Scalar)(a.data(), b.data(), ref.data(), 37);
      for (VectorLevel level : {VectorLevel::Sse, VectorLevel::Avx}) {
        // A kernel above the level this machine reports must not be called, as its instructions
        // may not exist here.
        if (level > vectorLevel()) continue;
        // The lengths cover no work at all, less than one 4-float step, one and two whole 8-float
        // steps, and 37 = 4 * 8 + 5 with a remainder.
        for (int64_t n : {0, 3, 8, 16, 37}) {
          // Refilled before each call, or values left by an earlier, longer run would hide a
          // missing or an extra write.
          std::fill(out.begin(), out.end(), 123.0f);
          chooseEltwiseKernel(op, relu, level)(a.data(), b.data(), out.data(), n);
          EXPECT_TRUE(sameBits(std::vector<float>(out.begin(), out.begin() + n),
                               std::vector<float>(ref.begin(), ref.begin() + n)));
          // At n = 37 there is no element after the last one to look at.
          if (n < 37) {
            EXPECT_EQ(out[static_cast<size_t>(n)], 123.0f);  // nothing written past n
          }
        }
      }
    }
}

TEST(Eltwise, BroadcastPixelAppliesToEveryPixel) {
  std::vector<float> a(4 * 3 * 2);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i);
  Ref<Eltwise> e = eltwise(1);
  Ref<Tensor> out = e->run2(tensorOf<float>({4, 3, 2}, a), tensorOf<float>({1, 1, 2}, {100, -100}), nullptr);
  EXPECT_EQ(out->shape(), (Shape{4, 3, 2}));
  std::vector<float> v = valuesOf<float>(*out);
  // With two channels stored last, an even index is channel 0 and an odd one channel 1: element 4
  // gives 4 + 100 = 104, element 5 gives 5 - 100 = -95.
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], a[i] + (i % 2 ? -100.0f : 100.0f));
  GraphInfo info;
  info.inputShapes = {{32, 32, 64}, {1, 1, 64}};
  info.inputTypes = {TensorType::f32, TensorType::f32};
  e->getGraphInfo(info);
  EXPECT_EQ(info.outputShape, (Shape{32, 32, 64}));
  EXPECT_FALSE(info.canRunInPlace);
  EXPECT_TRUE(e->broadcast());
}

TEST(Eltwise, CropWindowReadsAtItsOffset) {
  auto ramp = [](const Shape& s, float base) {
    // Consecutive whole numbers make each element name its own position, and they stay small
    // enough for float sums to be exact.
    std::vector<float> v(static_cast<size_t>(s[0] * s[1] * s[2]));
    for (size_t i = 0; i < v.size(); ++i) v[i] = base + static_cast<float>(i);
    return tensorOf<float>(s, v);
  };
  Ref<Eltwise> e = eltwise(1);
  e->setCropIndex(0, 1, 2);  // window on input 1 at x 1, y 2
  // The 4x4 window at x 1, y 2 uses columns 1 to 4 of 5 and rows 2 to 5 of 6, so it only just fits
  // into b.
  Ref<Tensor> a = ramp({4, 4, 8}, 0), b = ramp({6, 5, 8}, 10000);
  Ref<Tensor> out = e->run2(a, b, nullptr);
  ASSERT_EQ(out->shape(), (Shape{4, 4, 8}));
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 8; ++c)
        ASSERT_EQ(out->getAsDouble(static_cast<uint64_t>((r * 4 + x) * 8 + c)),
                  a->getAsDouble(static_cast<uint64_t>((r * 4 + x) * 8 + c)) +
                      b->getAsDouble(static_cast<uint64_t>(((r + 2) * 5 + x + 1) * 8 + c)));
  // Two rows of offset plus four of window need six rows, and this input has five.
  EXPECT_EQ(failureOf([&] { e->run2(a, ramp({5, 5, 8}, 0), nullptr); }),
            "Eltwise - mismatch image sizes 4x4x8 + 5x5x8");

  // Crop index 1: the window is on input 0, the output takes input 1's size.
  e->setCropIndex(1, 1, 2);
  out = e->run2(b, a, nullptr);
  EXPECT_EQ(out->shape(), (Shape{4, 4, 8}));
  // The window's first element is b's number (2 * 5 + 1) * 8 = 88, so the sum is 10088 + 0.
  EXPECT_EQ(out->getAsDouble(0), b->getAsDouble((2 * 5 + 1) * 8) + a->getAsDouble(0));

  // No window: input 0 must cover input 1, whose size the output takes.
  e->setCropIndex(-1, 0, 0);
  EXPECT_EQ(e->run2(b, a, nullptr)->shape(), (Shape{4, 4, 8}));
  EXPECT_EQ(failureOf([&] { e->run2(a, b, nullptr); }), "Eltwise - mismatch image sizes 4x4x8 + 6x5x8");
  EXPECT_EQ(failureOf([&] { e->setCropIndex(0, -1, 0); }), "Eltwise - negative crop offset");
}

TEST(Eltwise, UInt8ArithmeticRoundsAndSaturates) {
  Ref<Eltwise> e = eltwise(1, 1);
  EXPECT_TRUE(e->supportsInt8());
  QuantRecord record;
  // A step is the maximum over 255, here 127.5 / 255 = 0.5; multiplying by the inverse takes real
  // values back to bytes.
  record.maximums = {127.5f, 127.5f, 127.5f};  // inverse step 2
  e->setQuantization(record);
  Ref<Tensor> a = tensorOf<uint8_t>({1, 1, 3}, {10, 1, 200});
  Ref<Tensor> b = tensorOf<uint8_t>({1, 1, 3}, {20, 3, 200});
  a->setQuantization(new QuantizationData({0, 0, 0}, {127.5f, 127.5f, 127.5f}));  // step 0.5
  b->setQuantization(new QuantizationData({0, 0, 0}, {63.75f, 63.75f, 63.75f}));    // step 0.25
  // The middle value tells rounding modes apart: 2.5 has to become 3, where rounding halves to
  // even would give 2.
  Ref<Tensor> out = e->run2(a, b, nullptr);
  EXPECT_EQ(out->type(), TensorType::u8);
  // (10 * 0.5 + 20 * 0.25) * 2 = 20; (0.5 + 0.75) * 2 = 2.5 -> 3; (100 + 50) * 2 = 300 -> 255.
  EXPECT_EQ(valuesOf<uint8_t>(*out), (std::vector<uint8_t>{20, 3, 255}));
  EXPECT_EQ(out->quantization(), e->outputQuantization());
  EXPECT_FLOAT_EQ(out->quantization()->inverseStep[0], 2.0f);

  EXPECT_EQ(saturateToUInt8(-3.0f), 0);
  EXPECT_EQ(saturateToUInt8(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(saturateToUInt8(254.5f), 255);

  // Inputs and the output need records of every channel.
  Ref<Tensor> bare = tensorOf<uint8_t>({1, 1, 3}, {1, 2, 3});
  EXPECT_EQ(failureOf([&] { e->run2(a, bare, nullptr); }), "Eltwise - UInt8 inputs need a quantization of every channel");
  // Both inputs carry full records in the next call, so only the missing output record can cause
  // the failure.
  Ref<Eltwise> noRecord = eltwise(1, 1);
  EXPECT_EQ(failureOf([&] { noRecord->run2(a, b, nullptr); }), "Eltwise - no output quantization for every channel");
}

TEST(Eltwise, ActivationCodesAndMessages) {
  Ref<Eltwise> e = eltwise(1);
  EXPECT_EQ(e->getName(), "Eltwise");
  EXPECT_TRUE(e->canCombineCrop());
  EXPECT_FALSE(e->supportsInt8());
  // A refused code returns false and leaves the stored activation as it was, which the next check
  // reads back.
  for (int32_t code : {2, 3, 5, 7}) EXPECT_FALSE(e->setActivation(code));
  EXPECT_EQ(e->activation(), 0);
  EXPECT_TRUE(e->setActivation(1));
  EXPECT_TRUE(e->supportsInt8());
  EXPECT_EQ(failureOf([] { Ref<Eltwise>(Eltwise::create(3)); }), "Eltwise - unknown operation");

  // Each row breaks one rule and is valid otherwise, so the message shows which check fired.
  struct Case {
    int32_t activation;
    Shape a, b;
    TensorType ta, tb;
    const char* message;
  } cases[] = {
      {0, {2, 2, 3}, {2, 2, 3}, TensorType::u8, TensorType::u8, "Eltwise only supports UInt8 with RELU"},
      {1, {2, 2, 3}, {2, 2, 3}, TensorType::s32, TensorType::s32, "Eltwise only supports UInt8 or Float32 tensors"},
      {1, {2, 2, 3}, {2, 2, 3}, TensorType::f32, TensorType::u8, "Eltwise - input types must match"},
      {1, {2, 3}, {2, 2, 3}, TensorType::f32, TensorType::f32, "Eltwise - input ranks must match"},
      {1, {2, 2, 3, 1}, {2, 2, 3, 1}, TensorType::f32, TensorType::f32, "Eltwise only supports H*W*C or B*C tensors"},
      {1, {4, 4, 64}, {4, 4, 32}, TensorType::f32, TensorType::f32, "Eltwise - mismatch image sizes 4x4x64 + 4x4x32"},
      {1, {3, 5}, {4, 5}, TensorType::f32, TensorType::f32, "Eltwise - mismatch image sizes 3x5 + 4x5"},
  };
  for (const Case& k : cases) {
    Ref<Eltwise> layer = eltwise(1, k.activation);
    GraphInfo info;
    info.inputShapes = {k.a, k.b};
    info.inputTypes = {k.ta, k.tb};
    // Planning and running must refuse the same inputs with the same words, so a bad graph is
    // reported alike at either stage.
    EXPECT_EQ(failureOf([&] { layer->getGraphInfo(info); }), k.message);
    EXPECT_EQ(failureOf([&] { layer->run2(new Tensor(k.ta, k.a), new Tensor(k.tb, k.b), nullptr); }), k.message);
  }
  // Rank 2: [B, C] rows.
  Ref<Tensor> out = eltwise(0)->run2(tensorOf<float>({2, 2}, {1, 2, 3, 4}), tensorOf<float>({2, 2}, {5, 6, 7, 8}), nullptr);
  EXPECT_EQ(valuesOf<float>(*out), (std::vector<float>{5, 12, 21, 32}));
}
