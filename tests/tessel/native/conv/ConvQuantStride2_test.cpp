// The stride-2 8-bit rows of both forms (3x3, strides 2, ReLU, 3 or 6
// input channels) against the scalar model, byte for byte: F on the
// 128-bit form, I on the 256-bit form (with AVX2), the zero codes outside
// the image; layers the rows do not serve take the scalar rows with the
// direct rows' path choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ConvQuantTestSupport.h"
#include "tessel/native/core/ProcessorFeatures.h"

namespace convtest {
namespace {

struct Stride2Case {
  ConvClass form;
  int cin, cout, height, width;
  int strideX = 2, strideY = 2, kernel = 3, dilation = 1;
};

struct Stride2Run {
  Ref<DirectConv2D> layer;
  Ref<Tensor> input, output;
  std::vector<uint8_t> got, want;
  bool memberRan = false;  // the gathered blocks of worker 0 were written
  bool tailsZero = true;   // and their bytes past the window were not
  RefQuantLayer model;     // taken before the pool is given back
};

bool wideRows(ConvClass form) { return form == ConvClass::Conv2DAvx && tessel::cpuHasAvx2(); }

std::string nameOf(const Stride2Case& c) {
  return formName(c.form) + " cin " + std::to_string(c.cin) + " cout " + std::to_string(c.cout) + " " +
         std::to_string(c.height) + "x" + std::to_string(c.width) + " strides " + std::to_string(c.strideX) + "," +
         std::to_string(c.strideY) + " kernel " + std::to_string(c.kernel) + " dilation " +
         std::to_string(c.dilation);
}

Ref<DirectConv2D> makeStride2Layer(const Stride2Case& c, const Ref<Tensor>& weights, uint32_t seed) {
  Ref<Tensor> bias = randomFloats({c.cout}, seed + 1);
  return Ref<DirectConv2D>(static_cast<DirectConv2D*>(tessel::createCpuConv2DAs(
      c.form, c.strideY, c.strideX, false, 1, same, weights.get(), nullptr, bias.get(), c.dilation, c.dilation)));
}

Stride2Run runStride2(const Stride2Case& c, uint32_t seed, int workers = 1, bool negativeInput = true,
                      Ref<Tensor> weights = nullptr) {
  Stride2Run r;
  if (!weights) weights = randomFloats({c.cout, c.kernel, c.kernel, c.cin}, seed);
  r.layer = makeStride2Layer(c, weights, seed);
  recordOutputStatistics(*r.layer, 4.0f, true);
  r.layer->setWorkerPool(&pool(workers));
  r.input = bytes({c.height, c.width, c.cin}, seed + 7);
  r.input->setQuantization(inputRecord(c.cin, negativeInput));
  r.output = r.layer->run(r.input, nullptr);
  EXPECT_EQ(r.output->type(), TensorType::u8);
  r.got = codesOf(*r.output);
  r.model = quantModelOf(*r.layer);
  r.want = referenceQuantStride2(r.model, wideRows(c.form), codesOf(*r.input), c.height, c.width);
  const DirectConv2D& l = *r.layer;
  if (!l.workerBytes.empty()) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(l.workerBytes[0]);
    r.memberRan = std::any_of(b, b + 4 * static_cast<size_t>(l.workerBytesSize), [](uint8_t v) { return v != 0; });
    const int blockBytes = c.cin / 3 * 32;
    if (c.cin == 3 || c.cin == 6)
      for (int i = 0; i < l.outputWidth; ++i)
        r.tailsZero = r.tailsZero && std::all_of(b + i * blockBytes + 9 * c.cin, b + (i + 1) * blockBytes,
                                                 [](uint8_t v) { return v == 0; });
  }
  r.layer->setWorkerPool(nullptr);
  return r;
}

TEST(ConvQuantStride2Rows, EveryMemberOnEvenAndOddSizes) {
  // Even sizes pad 0 (the last window reaches past the image on the right
  // or bottom), odd sizes pad 1 (the first window starts outside).
  const std::vector<std::pair<int, int>> sizes = {{8, 10}, {7, 9}, {6, 7}, {9, 8}, {1, 1}, {2, 3}};
  uint32_t seed = 1;
  for (ConvClass form : {ConvClass::Conv2D, ConvClass::Conv2DAvx}) {
    const std::vector<int> couts = form == ConvClass::Conv2D ? std::vector<int>{4, 8, 12, 16} : std::vector<int>{8, 16, 24};
    for (int cin : {3, 6})
      for (int cout : couts)
        for (auto [h, w] : sizes) {
          const Stride2Case c{form, cin, cout, h, w};
          const Stride2Run r = runStride2(c, seed++);
          EXPECT_EQ(r.layer->padX, w % 2) << nameOf(c);
          EXPECT_EQ(r.layer->padY, h % 2) << nameOf(c);
          EXPECT_TRUE(r.memberRan) << nameOf(c);
          EXPECT_TRUE(r.tailsZero) << nameOf(c);
          expectSameBytes(r.got, r.want, nameOf(c));
        }
  }
}

TEST(ConvQuantStride2Rows, OddWidthWritesOnlyItsOwnChannels) {
  // A concatenation buffer wider than the layer: an odd outW computes its
  // last column alone and no byte outside the layer's channels changes.
  for (ConvClass form : {ConvClass::Conv2D, ConvClass::Conv2DAvx})
    for (int width : {9, 10}) {
      const Stride2Case c{form, 3, 8, 5, width};
      Ref<Tensor> weights = randomFloats({8, 3, 3, 3}, 30);
      Ref<DirectConv2D> l = makeStride2Layer(c, weights, 30);
      recordOutputStatistics(*l, 4.0f, true);
      Ref<tessel::Layer> concat(new tessel::Layer);
      l->linkConcatOutput(concat.get(), 0);
      l->outputChannelOffset = 2;
      Ref<Tensor> input = bytes({5, width, 3}, 31);
      input->setQuantization(inputRecord(3, true));
      const int outW = (width + 1) / 2, destC = 13;
      Ref<Tensor> buffer(new Tensor(TensorType::u8, Shape{3, outW, destC}));
      std::memset(buffer->cpuWrite<uint8_t>(), 0xA5, static_cast<size_t>(3 * outW * destC));
      l->run(input, buffer);
      const std::vector<uint8_t> want =
          referenceQuantStride2(quantModelOf(*l), wideRows(form), codesOf(*input), 5, width);
      const uint8_t* b = buffer->cpuRead<uint8_t>();
      for (int p = 0; p < 3 * outW; ++p)
        for (int ch = 0; ch < destC; ++ch) {
          const bool ours = ch >= 2 && ch < 10;
          ASSERT_EQ(b[p * destC + ch], ours ? want[static_cast<size_t>(p) * 8 + ch - 2] : 0xA5)
              << formName(form) << " width " << width << " pixel " << p << " channel " << ch;
        }
    }
}

TEST(ConvQuantStride2Rows, ZeroMinimumsGiveZeroCodesOutside) {
  for (ConvClass form : {ConvClass::Conv2D, ConvClass::Conv2DAvx})
    for (int cin : {3, 6}) {
      const Stride2Case c{form, cin, 8, 6, 6};
      const Stride2Run r = runStride2(c, 40 + static_cast<uint32_t>(cin), 1, false);
      EXPECT_EQ(r.model.zeroCodes, std::vector<uint8_t>(static_cast<size_t>(cin), 0));
      expectSameBytes(r.got, r.want, nameOf(c));
    }
}

// Weights k / 127 x 0.5 with k of alternating sign (so that neighbouring
// pairs stay within 127 and both forms quantise them exactly).
Ref<Tensor> exactWeights(int cout, int cin, uint32_t seed) {
  const int K = 9 * cin;
  std::vector<float> w(static_cast<size_t>(cout) * K);
  const std::vector<float> v = values(w.size(), seed);
  for (int o = 0; o < cout; ++o)
    for (int k = 0; k < K; ++k) {
      const float m = std::floor(std::fabs(v[static_cast<size_t>(o) * K + k]) * 127.0f);
      const float q = k == 0 ? 127.0f : (k % 2 ? -m : m);
      w[static_cast<size_t>(o) * K + k] = q / 127.0f * 0.5f;
    }
  return floats({cout, 3, 3, cin}, w);
}

TEST(ConvQuantStride2Rows, BordersFollowTheFloatConvolutionWithZerosOutside) {
  // Input minimums below 0 (every channel the same range, so the 8-bit
  // weights are exact), output minimums 0 and a range wide enough that the
  // zero code's own error (half an input step) stays under half an output
  // step: every output, border included, is within one output step of the
  // float convolution of the real input values with 0 outside.  With the
  // input minimum outside instead the border would be several steps off.
  for (ConvClass form : {ConvClass::Conv2D, ConvClass::Conv2DAvx})
    for (int cin : {3, 6}) {
      const int H = 7, W = 8, cout = 8;
      Ref<Tensor> weights = exactWeights(cout, cin, 50 + static_cast<uint32_t>(cin));
      const Stride2Case c{form, cin, cout, H, W};
      Ref<DirectConv2D> l = makeStride2Layer(c, weights, 51);
      tessel::QuantRecord stats;
      stats.minimums.assign(cout, 0.0f);
      stats.maximums.assign(cout, 16.0f);
      l->setQuantization(stats);
      Ref<tessel::QuantizationData> record(new tessel::QuantizationData(std::vector<float>(cin, -0.5f),
                                                                        std::vector<float>(cin, 1.0f)));
      Ref<Tensor> input = bytes({H, W, cin}, 52);
      input->setQuantization(record);
      const std::vector<uint8_t> got = codesOf(*l->run(input, nullptr));

      std::vector<double> real(static_cast<size_t>(input->elementCount()));
      const std::vector<uint8_t> codes = codesOf(*input);
      for (size_t i = 0; i < real.size(); ++i) real[i] = record->offset[i % cin] + record->step[i % cin] * codes[i];
      const RefConvolution ref = referenceOf(*l);
      const std::vector<float> zeroOutside = referenceConvolution(ref, real, H, W);
      // With the input minimum m outside instead, output channel o would
      // move by m x (the sum of its weights over the outside taps): m x all
      // weights minus the linear, bias-free convolution of an image of m.
      RefConvolution linear = ref;
      std::fill(linear.bias.begin(), linear.bias.end(), 0.0f);
      linear.activation = 0;
      const double m = record->offset[0];
      const std::vector<float> inside = referenceConvolution(linear, std::vector<double>(real.size(), m), H, W);
      const float step = 16.0f / 255.0f;
      double worstIfMinimum = 0.0;
      for (size_t i = 0; i < got.size(); ++i) {
        const double ideal = std::max(0.0f, zeroOutside[i]) / step;
        EXPECT_LE(std::fabs(got[i] - ideal), 1.0) << formName(form) << " cin " << cin << " output " << i;
        const size_t o = i % cout;
        double all = 0.0;
        for (int k = 0; k < 9 * cin; ++k) all += ref.weights[o * 9 * cin + static_cast<size_t>(k)];
        worstIfMinimum = std::max(worstIfMinimum, std::fabs(m * all - inside[i]) / step);
      }
      EXPECT_GT(worstIfMinimum, 3.0) << formName(form) << " cin " << cin;
    }
}

TEST(ConvQuantStride2Rows, ZeroMultiplierGivesZero) {
  if (!tessel::cpuHasAvx2()) GTEST_SKIP() << "the integer rows need AVX2";
  Ref<Tensor> weights = randomFloats({8, 3, 3, 3}, 60);
  const Stride2Case c{ConvClass::Conv2DAvx, 3, 8, 6, 7};
  Ref<DirectConv2D> l = makeStride2Layer(c, weights, 60);
  tessel::QuantRecord stats;
  stats.minimums.assign(8, 0.0f);
  stats.maximums.assign(8, 4.0f);
  stats.maximums[3] = 1e-7f;  // a multiplier far above 2^31: unusable
  l->setQuantization(stats);
  Ref<Tensor> input = bytes({6, 7, 3}, 61);
  input->setQuantization(inputRecord(3, true));
  const std::vector<uint8_t> got = codesOf(*l->run(input, nullptr));
  ASSERT_EQ(l->qMultiplier->cpuRead<int32_t>()[3], 0);
  size_t nonZero = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (i % 8 == 3)
      EXPECT_EQ(got[i], 0) << i;
    else
      nonZero += got[i] != 0;
  }
  EXPECT_GT(nonZero, 0u);
  expectSameBytes(got, referenceQuantStride2(quantModelOf(*l), true, codesOf(*input), 6, 7), "multiplier 0");
}

TEST(ConvQuantStride2Rows, LayersTheRowsDoNotServeTakeTheScalarRows) {
  // The dispatch sends every ReLU layer with a stride of 2 here; those that
  // are not 3x3 with strides 2 and 2, dilation 1, 3 or 6 input channels and
  // whole output channel groups give the direct rows' bytes.
  const std::vector<Stride2Case> cases = {
      {ConvClass::Conv2D, 4, 8, 7, 8},           {ConvClass::Conv2DAvx, 4, 8, 7, 8},
      {ConvClass::Conv2D, 6, 6, 7, 8},           {ConvClass::Conv2DAvx, 3, 12, 7, 8},
      {ConvClass::Conv2D, 3, 8, 7, 8, 2, 1},     {ConvClass::Conv2DAvx, 3, 8, 7, 8, 1, 2},
      {ConvClass::Conv2D, 3, 8, 9, 9, 2, 2, 5},  {ConvClass::Conv2DAvx, 3, 16, 9, 9, 2, 2, 3, 2},
      {ConvClass::Conv2D, 16, 8, 6, 6},
  };
  uint32_t seed = 70;
  for (const Stride2Case& c : cases) {
    const Stride2Run r = runStride2(c, seed++);
    const bool served = refStride2Fits(r.model, wideRows(c.form));
    EXPECT_EQ(r.memberRan, served) << nameOf(c);
    expectSameBytes(r.got, r.want, nameOf(c));
  }
}

TEST(ConvQuantStride2Rows, WorkersWriteEveryRowOnce) {
  for (ConvClass form : {ConvClass::Conv2D, ConvClass::Conv2DAvx}) {
    const Stride2Case c{form, 6, 16, 11, 13};
    std::vector<uint8_t> first;
    for (int workers : {1, 2, 3}) {
      const Stride2Run r = runStride2(c, 80, workers);
      expectSameBytes(r.got, r.want, nameOf(c) + " workers " + std::to_string(workers));
      if (workers == 1) first = r.got;
      EXPECT_EQ(r.got, first);
    }
  }
}

}  // namespace
}  // namespace convtest
