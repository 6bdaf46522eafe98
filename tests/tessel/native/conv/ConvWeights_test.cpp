// Weight preparation: padded rows, gather blocks, phase weights, packs,
// rotation and batch-normalisation folding.
#include <gtest/gtest.h>

#include <cmath>

#include "ConvTestSupport.h"

namespace convtest {
namespace {

using tessel::Conv2D;
using tessel::Conv2DAvx;
using tessel::Padding;

// One stride serves both directions. A null pw or b reaches the constructor as a null pointer,
// meaning no pointwise weights or no bias.
Ref<Conv2D> makeConv(Ref<Tensor> w, Ref<Tensor> pw = nullptr, Ref<Tensor> b = nullptr, int32_t s = 1,
                     bool deconv = false) {
  return Ref<Conv2D>(new Conv2D(s, s, deconv, 0, Padding{0, 0}, w.get(), pw.get(), b.get(), 1, 1));
}

// Index into a dense tensor ordered output, row, column, input channel. For shape {2, 4, 4, 3},
// element (1, 2, 2, 0) is ((1 * 4 + 2) * 4 + 2) * 3 + 0 = 78.
float weightAt(const std::vector<float>& w, const Shape& s, int64_t o, int64_t y, int64_t x, int64_t c) {
  return w[static_cast<size_t>(((o * s[1] + y) * s[2] + x) * s[3] + c)];
}

TEST(ConvWeights, PaddedRowsOnlyForSeveralOutputChannels) {
  Ref<Tensor> w = randomFloats({3, 3, 3, 3}, 1);  // rows of 27 values
  Ref<Conv2D> layer = makeConv(w);
  // 27 values are rounded up to the next multiple of four, so a row starts every 28 floats.
  EXPECT_EQ(layer->rowLength, 28);
  ASSERT_NE(layer->paddedWeights, nullptr);
  EXPECT_EQ(layer->weightData, layer->paddedWeights);
  std::vector<float> v = contents(*w);
  // The copy steps by 28 per output while the tensor steps by 27. The padding element at index 27
  // of a row is not compared.
  for (int o = 0; o < 3; ++o)
    for (int k = 0; k < 27; ++k) EXPECT_EQ(layer->weightData[o * 28 + k], v[static_cast<size_t>(o * 27 + k)]);

  // With a single output channel the length stays 27 and weightData points straight into the
  // weight tensor, which the pointer comparison below confirms.
  Ref<Conv2D> single = makeConv(randomFloats({1, 3, 3, 3}, 2));
  EXPECT_EQ(single->rowLength, 27);
  EXPECT_EQ(single->paddedWeights, nullptr);
  EXPECT_EQ(single->weightData, single->weights->cpuRead<float>());

  // A three-dimensional weight shape makes the layer depthwise; its rows are used in place even
  // with six channels.
  Ref<Conv2D> depthwise = makeConv(randomFloats({6, 3, 3}, 3));
  EXPECT_EQ(depthwise->paddedWeights, nullptr);
  EXPECT_EQ(depthwise->weightData, depthwise->weights->cpuRead<float>());
}

TEST(ConvWeights, GatherBlocksPerWorker) {
  Ref<Conv2D> layer = makeConv(randomFloats({4, 3, 3, 3}, 1));
  layer->setWorkerPool(&pool(8));
  ASSERT_EQ(layer->workerRows.size(), 8u);
  EXPECT_EQ(layer->gatherStride, 40);  // 4 x 3 x 3 = 36 rounded up to 40
  // 80 floats are two gather strides of 40, so this covers two gathered rows per worker, including
  // the four padding floats at the end of each.
  for (float* block : layer->workerRows)
    for (int i = 0; i < 80; ++i) ASSERT_EQ(block[i], 0.0f);
  EXPECT_TRUE(layer->workerPointwise.empty());

  // A 1x1 kernel covers one pixel, so there is nothing to gather and neither kind of block is
  // made, even with a pool set.
  Ref<Conv2D> pointwise = makeConv(randomFloats({4, 1, 1, 8}, 1));
  pointwise->setWorkerPool(&pool(4));
  EXPECT_TRUE(pointwise->workerRows.empty());
  EXPECT_TRUE(pointwise->workerPointwise.empty());

  // Five depthwise channels feed seven pointwise outputs, and this layer needs both kinds of
  // block, one of each per worker.
  Ref<Conv2D> separable = makeConv(randomFloats({5, 3, 3}, 1), randomFloats({7, 5}, 2));
  separable->setWorkerPool(&pool(2));
  EXPECT_EQ(separable->workerRows.size(), 2u);
  EXPECT_EQ(separable->workerPointwise.size(), 2u);
  separable->setWorkerPool(nullptr);
}

TEST(ConvWeights, OrdinaryAndDepthwisePacks) {
  Ref<Tensor> w = randomFloats({8, 3, 3, 3}, 4);  // K = 27
  std::vector<float> v = contents(*w);
  Ref<Conv2D> layer = makeConv(w);
  ASSERT_TRUE(layer->pack4);
  // 27 values in runs of four make 7 groups, and eight output channels in blocks of four make the
  // two packs.
  EXPECT_EQ(layer->packGroups, 7);
  ASSERT_EQ(layer->packs.size(), 2u);
  for (int block = 0; block < 2; ++block)
    for (int g = 0; g < 7; ++g)
      for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 4; ++i) {
          // A pack interleaves runs of four values from four output channels. Block 1, g = 2, c =
          // 3, i = 1 is pack element (2 * 4 + 3) * 4 + 1 = 45 and must hold value 9 of output 7.
          // The last run has k = 27 at g = 6, i = 3, past the end of the row, and must be zero.
          int k = g * 4 + i;
          float want = k < 27 ? v[static_cast<size_t>((block * 4 + c) * 27 + k)] : 0.0f;
          EXPECT_EQ(layer->packs[static_cast<size_t>(block)][(g * 4 + c) * 4 + i], want);
        }

  Ref<Conv2DAvx> wide(new Conv2DAvx(1, 1, false, 0, Padding{0, 0}, w.get(), nullptr, nullptr, 1, 1));
  ASSERT_TRUE(wide->pack8);
  EXPECT_EQ(wide->packGroups, 4);  // 27 rounded up to 32, runs of 8
  // Runs are eight long here, so element 31 of the first pack is value 7 of output channel 3.
  EXPECT_EQ(wide->packs[0][8 * 3 + 7], v[static_cast<size_t>(3 * 27 + 7)]);

  Ref<Tensor> dw = randomFloats({12, 3, 3}, 5);
  std::vector<float> dv = contents(*dw);
  Ref<Conv2DAvx> depthwise(new Conv2DAvx(1, 1, false, 0, Padding{0, 0}, dw.get(), nullptr, nullptr, 1, 1));
  // Depthwise weights are packed by four even in the wider class, so 12 channels give three packs.
  // Within a pack the four channels of one tap lie side by side: group 2, tap 5, channel 1 is
  // element 5 * 4 + 1 = 21 and comes from channel 9.
  ASSERT_TRUE(depthwise->pack4);
  ASSERT_EQ(depthwise->packs.size(), 3u);
  for (int group = 0; group < 3; ++group)
    for (int t = 0; t < 9; ++t)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(depthwise->packs[static_cast<size_t>(group)][t * 4 + c], dv[static_cast<size_t>((group * 4 + c) * 9 + t)]);
}

TEST(ConvWeights, DeconvolutionPhaseWeights) {
  const Shape s{2, 4, 4, 3};
  Ref<Tensor> w = randomFloats(s, 6);
  std::vector<float> v = contents(*w);
  Ref<Conv2D> layer = makeConv(w, nullptr, nullptr, 2, true);
  // Stride 2 splits the 4x4 kernel into four phases of 2x2 taps, each with 3 input channels. The
  // 12 values need no padding, yet paddedWeights is set because the regrouped taps cannot be read
  // from the tensor in place.
  ASSERT_EQ(layer->rowLength, 2 * 2 * 3);
  ASSERT_NE(layer->paddedWeights, nullptr);
  // Phase (0, 0), output channel 1: kernel rows 2 then 0, columns 2 then 0.
  const float* row = layer->weightData + 1 * layer->rowLength;
  // The taps of a phase lie one stride apart in the kernel and are stored from the highest index
  // down, hence 2 before 0.
  const int rows[2] = {2, 0};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(row[(j * 2 + i) * 3 + c], weightAt(v, s, 1, rows[j], rows[i], c));
  // Phase (1, 0) (py = 1, px = 0), output channel 0: rows 3 then 1, columns 2 then 0.
  const float* p2 = layer->weightData + (2 * 2 + 0) * layer->rowLength;
  // Rows are ordered by phase, then by output channel. Phase (1, 0) is number 1 * 2 + 0 = 2, and
  // with two outputs per phase its first row is row 4.
  EXPECT_EQ(p2[0], weightAt(v, s, 0, 3, 2, 0));
  EXPECT_EQ(p2[(1 * 2 + 1) * 3 + 2], weightAt(v, s, 0, 1, 0, 2));
}

TEST(ConvWeights, RotateTurnsTheKernel) {
  const Shape s{2, 3, 5, 2};
  Ref<Tensor> w = randomFloats(s, 7);
  std::vector<float> v = contents(*w);
  Ref<Conv2D> layer = makeConv(w);
  // A quarter turn is clockwise: the new top left tap is the old bottom left one, and height and
  // width change places. The kernel is not square, so swapped dimensions would show up.
  layer->rotate(1);
  ASSERT_EQ(layer->kernelHeight, 5);
  ASSERT_EQ(layer->kernelWidth, 3);
  ASSERT_EQ(layer->weights->shape(), (Shape{2, 5, 3, 2}));
  std::vector<float> turned = contents(*layer->weights);
  const Shape t{2, 5, 3, 2};
  for (int o = 0; o < 2; ++o)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 2; ++c) EXPECT_EQ(weightAt(turned, t, o, y, x, c), weightAt(v, s, o, 3 - 1 - x, y, c));
  // The derived rows follow: 3 x 5 x 2 = 30 values, padded to 32.
  EXPECT_EQ(layer->rowLength, 32);
  // Output 1 starts at 32 in the padded rows but at 30 in the tensor, so this fails if the rows
  // still have the old layout.
  EXPECT_EQ(layer->weightData[32 + 1], turned[30 + 1]);

  // One turn and three more make a full circle. Turning only moves values, so the comparison can
  // be exact.
  layer->rotate(3);
  EXPECT_EQ(contents(*layer->weights), v);
  layer->rotate(2);
  std::vector<float> half = contents(*layer->weights);
  // After a half turn, tap (0, 0) must be the old opposite corner, (3 - 1, 5 - 1) = (2, 4).
  EXPECT_EQ(weightAt(half, s, 1, 0, 0, 1), weightAt(v, s, 1, 2, 4, 1));
  // Two quarter turns complete the half turn above to a full one.
  layer->rotate(1);
  layer->rotate(1);
  EXPECT_EQ(contents(*layer->weights), v);
  layer->rotate(1);
  layer->rotate(1);
  layer->rotate(1);
  layer->rotate(1);
  EXPECT_EQ(contents(*layer->weights), v);
}

TEST(ConvWeights, RotateWithoutEffectKeepsTheDerivedData) {
  Ref<Conv2D> layer = makeConv(randomFloats({4, 3, 3, 3}, 1));
  // Pointers are kept here, not values: zero or four turns must leave both the tensor and the
  // derived rows in place, not rebuild equal ones.
  const float* rows = layer->weightData;
  Tensor* before = layer->weights.get();
  layer->rotate(0);
  layer->rotate(4);
  EXPECT_EQ(layer->weights.get(), before);
  EXPECT_EQ(layer->weightData, rows);
  // A 1x1 kernel looks the same after a quarter turn, so the layer must keep its tensor here too.
  Ref<Conv2D> one = makeConv(randomFloats({4, 1, 1, 4}, 1));
  before = one->weights.get();
  one->rotate(1);
  EXPECT_EQ(one->weights.get(), before);

  Ref<Conv2D> depthwise = makeConv(randomFloats({4, 3, 3}, 1));
  // Turning needs the four-dimensional weight shape. The refusal must come before the weights are
  // touched, so they still have three dimensions afterwards.
  EXPECT_EQ(failureOf([&] { depthwise->rotate(1); }), "ShapeError requested shape 4, but has 3");
  EXPECT_EQ(depthwise->weights->dims(), 3);
}

// A deconvolution regroups its kernel by stride phase, so its kernel must
// stay a multiple of its strides: a quarter turn that would break that
// (2x4 under strides 2 down, 4 across turns into 4x2) is refused and the
// layer keeps its weights and its results; one that keeps it goes ahead.
TEST(ConvWeights, RotateKeepsADeconvolutionKernelAMultipleOfItsStrides) {
  struct Case {
    const char* name;
    int32_t strideY, strideX, kh, kw, turns;
    bool refused;
  };
  const Case cases[] = {
      {"2x4 under 2 down, 4 across, quarter turn", 2, 4, 2, 4, 1, true},
      {"2x4 under 2 down, 4 across, three quarters", 2, 4, 2, 4, 3, true},
      {"2x4 under 2 down, 4 across, half turn", 2, 4, 2, 4, 2, false},
      {"2x4 under 2 and 2, quarter turn", 2, 2, 2, 4, 1, false},
      {"4x4 under 2 down, 4 across, quarter turn", 2, 4, 4, 4, 1, false},
  };
  const std::string message = "Deconv2D - kernel (%dx%d) is not a multiple of the stride (%dx%d)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<Tensor> w = randomFloats({2, c.kh, c.kw, 3}, 17);
    const std::vector<float> v = contents(*w);
    Ref<Conv2D> layer(new Conv2D(c.strideY, c.strideX, true, 0, Padding{0, 0}, w.get(), nullptr, nullptr, 1, 1));
    Ref<Tensor> input = randomFloats({3, 3, 3}, 18);
    // The copy is taken before the turn, so that a refused turn can be shown to leave the results
    // identical.
    const std::vector<float> before = contents(*layer->run(input, nullptr));
    const std::string failure = failureOf([&] { layer->rotate(c.turns); });
    if (c.refused) {
      // A quarter or three-quarter turn swaps height and width. Both refused cases turn 2x4 into
      // height 4 and width 2, and a width of 2 is no multiple of the 4 across.
      const int32_t th = c.kw, tw = c.kh;  // the turned kernel
      char text[128];
      // The message gives width before height, for the turned kernel and for the strides: here
      // (2x4) and (4x2).
      std::snprintf(text, sizeof text, message.c_str(), tw, th, c.strideX, c.strideY);
      EXPECT_EQ(failure, text);
      EXPECT_EQ(layer->kernelHeight, c.kh);
      EXPECT_EQ(layer->kernelWidth, c.kw);
      EXPECT_EQ(contents(*layer->weights), v);
      EXPECT_EQ(contents(*layer->run(input, nullptr)), before);
    } else {
      // An empty string from failureOf means that nothing was thrown.
      EXPECT_EQ(failure, "");
    }
    // Whatever the answer, the layer computes its (turned or kept) kernel.
    Ref<Tensor> out = layer->run(input, nullptr);
    // The reference reads its kernel from the layer itself, so this checks that the phase weights
    // agree with the layer's current weights, not that the turn was the right one.
    expectClose(contents(*out), referenceConvolution(referenceOf(*layer), inputValues(*input), 3, 3), c.name);
    // Guards the comparison above: a layer whose output is all zeros could agree with an all-zero
    // reference and prove nothing.
    double largest = 0;
    for (float x : contents(*out)) largest = std::max(largest, static_cast<double>(std::fabs(x)));
    EXPECT_GT(largest, 0.0) << "every tap dropped";
  }
}

TEST(ConvWeights, SetNormFoldsScaleAndMean) {
  Ref<Tensor> w = randomFloats({2, 3, 3, 2}, 8);
  std::vector<float> v = contents(*w);
  Ref<Tensor> b = floats({2}, {0.5f, -0.25f});
  Ref<Conv2D> layer = makeConv(w, nullptr, b);
  const float* oldRows = layer->weightData;
  // The arguments are scale, mean and variance, one value per output channel.
  layer->setNorm(floats({2}, {1, 1}).get(), floats({2}, {0, 0}).get(), floats({2}, {1, 1}).get());
  // The factor is the scale divided by the root of the variance plus 1e-6. Even scale 1 and
  // variance 1 thus change the weights slightly. It is computed in double and rounded once to
  // float, because the results are compared exactly.
  const float f = static_cast<float>(1.0 / (1.0 + static_cast<double>(1e-6f)));
  std::vector<float> folded = contents(*layer->weights);
  for (size_t k = 0; k < v.size(); ++k) EXPECT_EQ(folded[k], v[k] * f);
  EXPECT_EQ(contents(*layer->bias), (std::vector<float>{0.5f, -0.25f}));
  // The derived rows were rebuilt from the folded weights.
  EXPECT_EQ(layer->weightData[1], folded[1]);
  (void)oldRows;

  // This fold goes on top of the first, so the expected weights start from folded, not from v.
  layer->setNorm(floats({2}, {2, 3}).get(), floats({2}, {1, -1}).get(), floats({2}, {4, 0}).get());
  const float f0 = static_cast<float>(2.0 / (2.0 + static_cast<double>(1e-6f)));
  // With variance 0 the small constant alone is the divisor, which gives a finite factor of about
  // 3,000,000.
  const float f1 = static_cast<float>(3.0 / (0.0 + static_cast<double>(1e-6f)));
  EXPECT_EQ(contents(*layer->weights)[0], folded[0] * f0);
  // Each output has 3 * 3 * 2 = 18 weights, so element 18 is the first one of output 1.
  EXPECT_EQ(contents(*layer->weights)[18], folded[18] * f1);
  // The bias loses factor times mean and is not itself scaled.
  EXPECT_EQ(contents(*layer->bias), (std::vector<float>{0.5f - f0 * 1.0f, -0.25f - f1 * -1.0f}));
}

TEST(ConvWeights, SetNormOnTrimmedChannelsFoldsTheUntrimmedWeightsToo) {
  // Folded while trimmed to 3 of 4 input channels, then given all 4 back:
  // every weight, the trimmed-off channel too, carries the fold once.
  Ref<Tensor> w = randomFloats({2, 3, 3, 4}, 21);
  const std::vector<float> v = contents(*w);
  Ref<Conv2D> layer = makeConv(w);
  // Without this call an input of fewer channels than the weights is not what the layer is set up
  // for; with it, checkInput trims the weights to the input.
  layer->setPadInput();
  layer->checkInput(Shape{5, 5, 3}, TensorType::f32);
  layer->setNorm(floats({2}, {2, 3}).get(), floats({2}, {0, 0}).get(), floats({2}, {1, 4}).get());
  const float f[2] = {static_cast<float>(2.0 / (1.0 + static_cast<double>(1e-6f))),
                      static_cast<float>(3.0 / (2.0 + static_cast<double>(1e-6f)))};
  std::vector<float> trimmed = contents(*layer->weights);
  // Trimming drops leading channels, so channels 1 to 3 of 4 remain. Trimmed element 4 is tap 1,
  // channel 1, and comes from 1 * 4 + 1 + 1 = 6. An output has 27 trimmed weights, hence i / 27
  // for the factor.
  for (size_t i = 0; i < trimmed.size(); ++i) EXPECT_EQ(trimmed[i], v[i / 3 * 4 + 1 + i % 3] * f[i / 27]) << i;

  layer->checkInput(Shape{5, 5, 4}, TensorType::f32);
  ASSERT_EQ(layer->inputChannels, 4);
  std::vector<float> restored = contents(*layer->weights);
  ASSERT_EQ(restored.size(), v.size());
  // Back at four channels an output has 36 weights, so i / 36 picks its factor.
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(restored[i], v[i] * f[i / 36]) << i;
  // Trimmed again, the fold is not applied a second time.
  layer->checkInput(Shape{5, 5, 2}, TensorType::f32);
  std::vector<float> again = contents(*layer->weights);
  // Two kept channels start at offset 2 of 4, and an output has 18 weights.
  for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i], v[i / 2 * 4 + 2 + i % 2] * f[i / 18]) << i;
}

TEST(ConvWeights, SetNormChecksAndSeparableFold) {
  Ref<Conv2D> layer = makeConv(randomFloats({4, 3, 3, 2}, 1));
  const std::string message = "Conv2D - normalization needs Float32 tensors of one value per output channel";
  Ref<Tensor> ok = floats({4}, {1, 1, 1, 1});
  Ref<Tensor> shortOne = floats({3}, {1, 1, 1});
  // Has the right length, so its element type alone must cause the refusal.
  Ref<Tensor> doubles(new Tensor(TensorType::f64, Shape{4}));
  doubles->zero();
  EXPECT_EQ(failureOf([&] { layer->setNorm(ok.get(), shortOne.get(), ok.get()); }), message);
  EXPECT_EQ(failureOf([&] { layer->setNorm(ok.get(), ok.get(), doubles.get()); }), message);
  // A missing tensor gives the same message as one of wrong length or type.
  EXPECT_EQ(failureOf([&] { layer->setNorm(nullptr, ok.get(), ok.get()); }), message);

  // A separable layer folds into its pointwise rows, one per output channel.
  Ref<Tensor> depth = randomFloats({3, 3, 3}, 2);
  Ref<Tensor> point = randomFloats({5, 3}, 3);
  std::vector<float> d = contents(*depth), p = contents(*point);
  Ref<Conv2D> separable = makeConv(depth, point);
  separable->setNorm(floats({5}, {1, 2, 3, 4, 5}).get(), floats({5}, {0, 0, 0, 0, 1}).get(),
                     floats({5}, {1, 1, 1, 1, 1}).get());
  // The depthwise weights must stay as they were, since the whole factor goes into the pointwise
  // rows.
  EXPECT_EQ(contents(*separable->weights), d);
  std::vector<float> folded = contents(*separable->pointwiseWeights);
  const float f4 = static_cast<float>(5.0 / (1.0 + static_cast<double>(1e-6f)));
  EXPECT_EQ(folded[4 * 3 + 2], p[4 * 3 + 2] * f4);
  // No bias was given, so it starts from zero; minus factor times mean 1 leaves -f4 for the last
  // channel.
  EXPECT_EQ(contents(*separable->bias)[4], -f4);
}

TEST(ConvWeights, EveryWeightChangeRebuildsTheScratch) {
  Ref<Conv2D> layer = makeConv(randomFloats({4, 3, 3, 3}, 1));
  layer->setWorkerPool(&pool(2));
  float* block = layer->workerRows[0];
  block[0] = 42.0f;  // a stale value the rebuild must not keep
  layer->setNorm(floats({4}, {1, 1, 1, 1}).get(), floats({4}, {0, 0, 0, 0}).get(),
                 floats({4}, {1, 1, 1, 1}).get());
  ASSERT_EQ(layer->workerRows.size(), 2u);
  // Looks the block up again instead of using the old pointer, which the rebuild may have
  // invalidated.
  EXPECT_EQ(layer->workerRows[0][0], 0.0f);
  layer->rotate(2);
  // The pool was set once at the start; both changes must keep it and make blocks for its two
  // workers.
  EXPECT_EQ(layer->workerRows.size(), 2u);
  // Four output channels fill one pack of four.
  EXPECT_EQ(layer->packs.size(), 1u);
}

}  // namespace
}  // namespace convtest
