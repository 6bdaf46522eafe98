// The 8-bit path of the direct convolutions: the table builder, the
// requantisation steps, and the pointwise and 3x3 direct rows against the
// scalar model of the family (ConvReference), byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ConvQuantTestSupport.h"
#include "tessel/native/conv/ConvQuantSteps.h"
#include "tessel/native/conv/ConvRowDispatch.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/core/ProcessorFeatures.h"

namespace convtest {
namespace {

// ---- requantisation steps

TEST(ConvQuantSteps, RoundingsAndLimits) {
  using tessel::requantizeF;
  using tessel::requantizeG;
  using tessel::requantizeI;
  // Code 4: trunc(v x 50 + 127), clamped; the output record is ignored.
  for (auto [v, code] : std::vector<std::pair<float, int>>{{0, 127}, {1, 177}, {3, 255}, {-3, 0}})
    EXPECT_EQ(requantizeG(1, v, 0.0f, 4, -100.0f, false, 1000.0f), code) << v;
  // G halves away from zero, F to even; G subtracts the minimum, F not.
  EXPECT_EQ(requantizeG(1, 2.5f, 0.0f, 0, 0.0f, true, 1.0f), 3);
  EXPECT_EQ(requantizeF(1, 2.5f, 0.0f, 1.0f), 2);
  // G takes the output minimum off before scaling: 1 x 1 - (-2) = 3.
  EXPECT_EQ(requantizeG(1, 1.0f, 0.0f, 1, -2.0f, false, 1.0f), 3);
  // F has no minimum argument, so the same sum gives 1. That makes F usable only where the output
  // minimums are 0.
  EXPECT_EQ(requantizeF(1, 1.0f, 0.0f, 1.0f), 1);
  // A negative value under ReLU with minimum 0 gives 0 on both.
  EXPECT_EQ(requantizeG(-5, 1.0f, 0.0f, 1, 0.0f, true, 1.0f), 0);
  EXPECT_EQ(requantizeF(-5, 1.0f, 0.0f, 1.0f), 0);
  // Leaky slope: -10 x 0.1 = -1, minus a minimum of -2 gives code 1.
  EXPECT_EQ(requantizeG(-10, 1.0f, 0.0f, 3, -2.0f, false, 1.0f), 1);
  // Huge, infinite and NaN values.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // 1e20 is finite but far beyond a 32-bit integer, so the limit to 255 has to hold for values
  // that no integer conversion can represent; infinity takes the same route.
  for (float s : {1e20f, inf}) {
    EXPECT_EQ(requantizeG(1, s, 0.0f, 0, 0.0f, true, 1.0f), 255);
    EXPECT_EQ(requantizeF(1, s, 0.0f, 1.0f), 255);
  }
  // NaN compares false with everything, so a clamp can let it through or not depending on its
  // operand order. Both forms are pinned to 0 here.
  EXPECT_EQ(requantizeG(1, nan, 0.0f, 0, 0.0f, true, 1.0f), 0);
  EXPECT_EQ(requantizeF(1, nan, 0.0f, 1.0f), 0);
  // I truncates; a saturated accumulator gives 255 whatever the
  // multiplier; multiplier 0 gives 0.
  EXPECT_EQ(requantizeI(3, 1 << 23, 4294967295u / (1u << 23)), 1);
  // The third argument is the largest sum whose product with the multiplier fits 32 unsigned bits:
  // 4294967295 / 2^30 = 3. Limiting the sum to 3 and multiplying would give only 3 x 2^30 / 2^24 =
  // 192, so a sum above the limit has to yield 255 by itself.
  EXPECT_EQ(requantizeI(1000000, 1 << 30, 4294967295u / (1u << 30)), 255);
  // The limit is 0 as well here and the sum lies far above it, so the zero multiplier must win
  // over the saturation rule of the line before.
  EXPECT_EQ(requantizeI(1000000, 0, 0), 0);
  // 2^24 stands for a factor of 1, with 4294967295 / 2^24 = 255 as its limit. A negative sum gives
  // 0 and must not pass for a huge unsigned one.
  EXPECT_EQ(requantizeI(-7, 1 << 24, 255), 0);
}

// ---- the table builder

struct Built {
  // Has run once already, so its tables can be read directly.
  Ref<DirectConv2D> layer;
  // Kept so that a test can run the same tensor again, or give it another record first.
  Ref<Tensor> input;
};

// The tables are built inside run, not by the factory, so this runs the layer once on a 3 x 4
// image and returns it for inspection. The layer has no bias, which leaves floatBias holding the
// zero offset alone. A null record is allowed: the scales are then those of the weights, as with
// an input step of 1.
Built buildTables(ConvClass form, Shape weightShape, std::vector<float> weights, Ref<QuantizationData> record,
                  int activation = 0, bool stats = true) {
  Ref<Tensor> w = floats(weightShape, weights);
  Built b;
  b.layer = Ref<DirectConv2D>(static_cast<DirectConv2D*>(
      tessel::createCpuConv2DAs(form, 1, 1, false, activation, same, w.get(), nullptr, nullptr, 1, 1)));
  // Must come before run: a layer without output statistics may take the float rows and build no
  // tables.
  if (stats) recordOutputStatistics(*b.layer);
  b.input = bytes({3, 4, weightShape.back()}, 7);
  b.input->setQuantization(record);
  b.layer->run(b.input, nullptr);
  return b;
}

TEST(ConvQuantTables, WeightRowsAndScales) {
  // Row 0 all zero; row 1 holds -a; K = 27 pads to 32.
  std::vector<float> w(2 * 27, 0.0f);
  // These values run from -0.02 to 0.06, so the -0.5 set next is the largest magnitude of row 1
  // and alone decides its scale.
  for (int k = 0; k < 27; ++k) w[27 + k] = 0.01f * static_cast<float>(k % 9) - 0.02f;
  w[27 + 5] = -0.5f;
  Built b = buildTables(ConvClass::Conv2D, {2, 3, 3, 3}, w, nullptr);
  const DirectConv2D& l = *b.layer;
  // An all-zero row has no largest magnitude to divide by; it gets the scale of a row whose
  // largest weight is 1.
  EXPECT_FLOAT_EQ(l.weightScale[0], static_cast<float>(1.0 / 127.0));
  EXPECT_FLOAT_EQ(l.weightScale[1], static_cast<float>(0.5 / 127.0));
  // The tensor is typed as unsigned bytes but holds signed weights, hence the cast. Rows in
  // qWeights follow each other without padding, so row 1 starts at 27.
  const int8_t* q = reinterpret_cast<const int8_t*>(l.qWeights->cpuRead<uint8_t>());
  for (int k = 0; k < 27; ++k) EXPECT_EQ(q[k], 0);
  EXPECT_EQ(q[27 + 5], -127);
  // 27 weights are rounded up to a multiple of 16, giving 2 rows x 32 bytes.
  ASSERT_EQ(l.qWeights16->elementCount(), 64);
  const int8_t* q16 = reinterpret_cast<const int8_t*>(l.qWeights16->cpuRead<uint8_t>());
  // The filler must be zero: any other byte would add to a sum that reads the row in whole groups
  // of 16.
  for (int o = 0; o < 2; ++o)
    for (int k = 27; k < 32; ++k) EXPECT_EQ(q16[o * 32 + k], 0);
  // The same weight as above, now at 32 + 5 because the padded row is 32 bytes long.
  EXPECT_EQ(q16[32 + 5], -127);
  EXPECT_FALSE(l.qWeights8x4);  // 2 output channels
  // 12 output channels: C16 = 16, entries 12 .. 15 zero, no 8x4 pack;
  // K = 144 shares the tensor.
  Built c = buildTables(ConvClass::Conv2D, {12, 3, 3, 16}, values(12 * 144, 3), inputRecord(16, true));
  EXPECT_EQ(c.layer->qWeights16.get(), c.layer->qWeights.get());
  EXPECT_FALSE(c.layer->qWeights8x4);
  // The per-channel tables are rounded up from 12 to 16 entries. Zeros in the spare entries keep
  // them from holding arbitrary values when channels are read in groups.
  for (const Ref<Tensor>* t : {&c.layer->qBias, &c.layer->qMultiplier, &c.layer->qReciprocal}) {
    ASSERT_EQ((*t)->elementCount(), 16);
    for (int o = 12; o < 16; ++o) EXPECT_EQ((*t)->cpuRead<int32_t>()[o], 0);
  }
  for (int o = 12; o < 16; ++o) EXPECT_EQ(c.layer->floatBias->cpuRead<float>()[o], 0.0f);
}

// Checks the layout of the pack for eight output channels at a time. 20 input channels pad to 32
// bytes, which makes 8 runs of 4 weights per channel, and the pack places the same run of all
// eight channels side by side.
TEST(ConvQuantTables, PackedEightChannelRuns) {
  Built b = buildTables(ConvClass::Conv2DAvx, {16, 1, 1, 20}, values(16 * 20, 4), inputRecord(20, false));
  const DirectConv2D& l = *b.layer;
  ASSERT_TRUE(l.qWeights8x4);
  const uint8_t* p = l.qWeights8x4->cpuRead<uint8_t>();
  const uint8_t* r = l.qWeights16->cpuRead<uint8_t>();
  // Example with o0 = 8, run = 1, j = 2, i = 3: pack byte 256 + 32 + 8 + 3 = 299 equals byte 10 x
  // 32 + 4 + 3 = 327 of the padded rows, that is weight 7 of output channel 10. Runs 5 to 7 cover
  // the zero filler past weight 19.
  for (int o0 = 0; o0 < 16; o0 += 8)
    for (int run = 0; run < 8; ++run)
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 4; ++i)
          ASSERT_EQ(p[o0 * 32 + 32 * run + 4 * j + i], r[(o0 + j) * 32 + 4 * run + i]);
}

// The wide form scales a row by the magnitude of neighbouring pairs as well as of single weights.
// Two weights of 127 times an input code of 255 add up to 64770, beyond a signed 16-bit sum
// (32767); two of 64 give 32640, which fits.
TEST(ConvQuantTables, PairBoundOfTheWideForm) {
  std::vector<float> w(16, 0.0f);
  w[2] = w[3] = 0.5f;
  Built wide = buildTables(ConvClass::Conv2DAvx, {1, 1, 1, 16}, w, nullptr);
  Built narrow = buildTables(ConvClass::Conv2D, {1, 1, 1, 16}, w, nullptr);
  const int8_t* qw = reinterpret_cast<const int8_t*>(wide.layer->qWeights->cpuRead<uint8_t>());
  const int8_t* qn = reinterpret_cast<const int8_t*>(narrow.layer->qWeights->cpuRead<uint8_t>());
  // The pair adds up to 1.0, so each half becomes 0.5 x 127 = 63.5, rounded to 64.
  EXPECT_EQ(qw[2], 64);
  EXPECT_EQ(qw[3], 64);
  // The narrow form looks at single weights only: the largest is 0.5, and both reach the full 127.
  EXPECT_EQ(qn[2], 127);
  EXPECT_EQ(qn[3], 127);
  // The scale comes from the pair's sum of 1.0, not from the largest weight; with 0.5 / 127 the
  // codes and the scale would no longer belong together.
  EXPECT_FLOAT_EQ(wide.layer->weightScale[0], static_cast<float>(1.0 / 127.0));
}

TEST(ConvQuantTables, ZeroOffsetsPaddingRowAndRebuilds) {
  // Minimums all 0: Z = 0 (floatBias = bias = 0) and zero codes 0.
  Ref<QuantizationData> zeroMin = inputRecord(4, false);
  Built b = buildTables(ConvClass::Conv2D, {8, 3, 3, 4}, values(8 * 36, 5), zeroMin);
  // The layer was made without a bias, so any value other than 0 would have to come from the zero
  // offset.
  for (int o = 0; o < 8; ++o) EXPECT_EQ(b.layer->floatBias->cpuRead<float>()[o], 0.0f);
  for (int i = 0; i < 4 * 4; ++i) EXPECT_EQ(b.layer->paddingRow->cpuRead<uint8_t>()[i], 0);
  // The same record object builds nothing again; another one rebuilds,
  // and the padding row follows the record and the width.
  const Tensor* tables = b.layer->qWeights.get();
  // The rebuild depends on the identity of the record object, so running the same input again has
  // to keep the very same tensor.
  b.layer->run(b.input, nullptr);
  EXPECT_EQ(b.layer->qWeights.get(), tables);
  Ref<QuantizationData> negative = inputRecord(4, true);
  b.input->setQuantization(negative);
  b.layer->run(b.input, nullptr);
  EXPECT_NE(b.layer->qWeights.get(), tables);
  // The padding row is one image row of zero codes: 4 pixels x 4 channels.
  ASSERT_EQ(b.layer->paddingRow->elementCount(), 4 * 4);
  for (int c = 0; c < 4; ++c) {
    const float m = negative->offset[c];
    // Index 12 + c is the last of the four pixels, which shows that the codes repeat along the
    // whole row. For channel 0, a range of -0.5 to 1.0 with 255 steps gives an inverse step of
    // 170, and 0.5 + 85 is cut to 85. The product is taken before widening to double, so its own
    // rounding belongs to the expected value.
    EXPECT_EQ(b.layer->paddingRow->cpuRead<uint8_t>()[12 + c],
              static_cast<int>(0.5 - static_cast<double>(m * negative->inverseStep[c])));
    // With a minimum below 0, code 0 means that minimum and not the real value 0; a border of zero
    // bytes would bring in negative inputs.
    EXPECT_GT(b.layer->paddingRow->cpuRead<uint8_t>()[c], 0);
  }
  // Only the width changes, from 4 to 9, and the record stays the same object. The padding row
  // must grow all the same, or a wider image would read past its end.
  Ref<Tensor> wider = bytes({3, 9, 4}, 8);
  wider->setQuantization(negative);
  b.layer->run(wider, nullptr);
  EXPECT_EQ(b.layer->paddingRow->elementCount(), 9 * 4);
}

TEST(ConvQuantTables, MultipliersClampsAndOutputRecord) {
  // Statistics without a negative minimum: every output minimum is 0.
  Ref<Tensor> w = floats({2, 1, 1, 16}, values(32, 6));
  Ref<DirectConv2D> l(static_cast<DirectConv2D*>(
      tessel::createCpuConv2DAs(ConvClass::Conv2D, 1, 1, false, 1, same, w.get(), nullptr, nullptr, 1, 1)));
  tessel::QuantRecord stats;
  stats.minimums = {0.0f, 0.0f};
  // Channel 0 an ordinary range; channel 1 so small that d >= 127.
  stats.maximums = {2.0f, 1e-9f};
  l->setQuantization(stats);
  Ref<Tensor> input = bytes({2, 2, 16}, 9);
  // Input codes span 0 to 100, and this step is part of weightScale, which turns a sum of weight x
  // code into a real value.
  input->setQuantization(Ref<QuantizationData>(
      new QuantizationData(std::vector<float>(16, 0.0f), std::vector<float>(16, 100.0f))));
  Ref<Tensor> out = l->run(input, nullptr);
  ASSERT_TRUE(l->outputQuantization);
  EXPECT_TRUE(l->outputQuantization->allMinimumsZero);
  const int32_t* m = l->qMultiplier->cpuRead<int32_t>();
  const uint32_t* r = reinterpret_cast<const uint32_t*>(l->qReciprocal->cpuRead<int32_t>());
  const double d = static_cast<double>(l->outputQuantization->inverseStep[0] * l->weightScale[0]);
  // The multiplier is the factor from sum to output code in fixed point with 24 fraction bits.
  EXPECT_EQ(m[0], static_cast<int32_t>(std::round(d * 16777216.0)));
  // The reciprocal is the largest sum that can be multiplied without leaving 32 unsigned bits. A
  // multiplier of 2^24, for example, allows sums up to 255.
  EXPECT_EQ(r[0], 4294967295u / static_cast<uint32_t>(m[0]));
  // 127 x 2^24 is 2130706432, just below the int32 limit, so larger factors cannot be stored in
  // general. The tiny range of channel 1 gives such a factor, and both of its entries become 0.
  EXPECT_EQ(m[1], 0);
  EXPECT_EQ(r[1], 0u);
}

// Goes to the low end of the fixed-point range, where a multiplier is about to vanish and the
// limit on the sum is at its largest.
TEST(ConvQuantTables, SmallestMultipliersGiveTheWidestClamps) {
  // Weights of largest magnitude 1 (scale 1/127) and output ranges chosen
  // so that the multiplier rounds to 1 and to 2.
  std::vector<float> w(2 * 16, 0.25f);
  w[0] = w[16] = 1.0f;
  Ref<Tensor> wt = floats({2, 1, 1, 16}, w);
  Ref<DirectConv2D> l(static_cast<DirectConv2D*>(
      tessel::createCpuConv2DAs(ConvClass::Conv2D, 1, 1, false, 0, same, wt.get(), nullptr, nullptr, 1, 1)));
  tessel::QuantRecord stats;
  // Chosen backwards from the result: the inverse step is 255 / unitRange = 127 / 2^24, times the
  // scale 1 / 127 gives 2^-24, and times 2^24 gives exactly 1. Half the range doubles the factor,
  // hence 2 for channel 1.
  const float unitRange = 255.0f * 16777216.0f / 127.0f;
  stats.minimums = {0.0f, 0.0f};
  stats.maximums = {unitRange, unitRange / 2.0f};
  l->setQuantization(stats);
  Ref<Tensor> input = bytes({1, 2, 16}, 15);
  l->run(input, nullptr);
  const int32_t* m = l->qMultiplier->cpuRead<int32_t>();
  // Read as unsigned, since the limit for multiplier 1 is 4294967295 and would show as -1 in the
  // int32 table.
  const uint32_t* r = reinterpret_cast<const uint32_t*>(l->qReciprocal->cpuRead<int32_t>());
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(r[0], 4294967295u);
  EXPECT_EQ(m[1], 2);
  EXPECT_EQ(r[1], 2147483647u);
}

TEST(ConvQuantTables, BadZeroPointsAndShortRecords) {
  testhost::connectInProcess();
  // A minimum far below a tiny maximum: zero point above 255 (clamped), and
  // a NaN statistic: reported, clamped to 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Ref<QuantizationData> bad(new QuantizationData({-1000.0f, nan}, {0.0001f, 1.0f}));
  ::testing::internal::CaptureStdout();
  // The message comes from the run inside buildTables, so the capture has to be open before this
  // call and is read after it.
  Built b = buildTables(ConvClass::Conv2D, {8, 3, 3, 2}, values(8 * 18, 10), bad);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Bad zero point "), std::string::npos) << printed;
  EXPECT_NE(printed.find("  f0="), std::string::npos) << printed;
  // With a minimum of -1000 and a maximum near 0, the real value 0 sits at the very top of the
  // range, which is code 255. The NaN channel has no usable zero point and falls to 0.
  EXPECT_EQ(b.layer->paddingRow->cpuRead<uint8_t>()[0], 255);
  EXPECT_EQ(b.layer->paddingRow->cpuRead<uint8_t>()[1], 0);
  // A record of fewer channels than the layer's fails before any table.
  Ref<Tensor> w = randomFloats({8, 3, 3, 4}, 11);
  Ref<DirectConv2D> l(static_cast<DirectConv2D*>(
      tessel::createCpuConv2DAs(ConvClass::Conv2D, 1, 1, false, 0, same, w.get(), nullptr, nullptr, 1, 1)));
  recordOutputStatistics(*l);
  Ref<Tensor> input = bytes({3, 3, 4}, 12);
  // Two channels of ranges for an input of four: reading on would run past the record's arrays.
  input->setQuantization(inputRecord(2, true));
  EXPECT_EQ(failureOf([&] { l->run(input, nullptr); }), "Conv2D - input quantisation has too few channels");
  // The check comes before any allocation, so a failed run does not leave half-built tables that a
  // later run could take for finished ones.
  EXPECT_FALSE(l->qWeights);
}

TEST(ConvQuantTables, NoStatisticsNoTables) {
  // A linear 3x3 layer without statistics fed UInt8 runs the float rows and
  // builds nothing.
  Ref<DirectConv2D> l = makeLayer(ConvClass::Conv2D, {4, 3, 3, 3}, 1, 0, same, 13);
  Ref<Tensor> input = bytes({4, 4, 3}, 14);
  input->setQuantization(inputRecord(3, true));
  Ref<Tensor> out = l->run(input, nullptr);
  EXPECT_EQ(out->type(), TensorType::f32);
  EXPECT_FALSE(l->qWeights);
  EXPECT_FALSE(l->qBias);
}

TEST(ConvQuantTables, SeparableLayersQuantiseNoWeightRows) {
  // The depthwise stage holds cin x 9 weights, not a row per output
  // channel: no tables are read past it, and the scalar rows serve it.
  Ref<Tensor> w = randomFloats({8, 3, 3}, 16);
  Ref<Tensor> pw = randomFloats({16, 8}, 17);
  Ref<DirectConv2D> l(static_cast<DirectConv2D*>(
      tessel::createCpuConv2DAs(ConvClass::Conv2D, 1, 1, false, 1, same, w.get(), pw.get(), nullptr, 1, 1)));
  recordOutputStatistics(*l);
  Ref<Tensor> input = bytes({4, 4, 8}, 18);
  input->setQuantization(inputRecord(8, true));
  Ref<Tensor> out = l->run(input, nullptr);
  EXPECT_EQ(out->type(), TensorType::u8);
  EXPECT_FALSE(l->qWeights);
  // The output carries the layer's own record object, so a reader can turn the codes back into
  // real values even though no weight tables exist.
  EXPECT_EQ(out->quantization().get(), l->outputQuantization.get());
}

// An input value is m + step x code, so a channel's result splits into step x (sum of weight x
// code) and m x (sum of weights). The second part does not depend on the image and is folded into
// floatBias.
TEST(ConvQuantTables, DepthwiseZeroOffsetIsTheLowValueTimesTheRowSum) {
  // A depthwise row reads one input channel: floatBias = bias + m x (the
  // row's weights summed in row order), each step in float.  Summing
  // weight x m one by one rounds otherwise on some channels.
  struct Case {
    int channels, kh, kw;
    uint32_t seed;
  };
  // Counts the channels where the two orders of summing give different floats. If there were none,
  // the exact comparison below could not tell which order the builder uses.
  int differs = 0;
  for (ConvClass form : {ConvClass::Conv2D, ConvClass::Conv2DAvx})
    for (const Case& c : std::vector<Case>{{8, 3, 3, 31}, {6, 5, 5, 32}, {12, 3, 3, 33}, {5, 1, 3, 34}}) {
      const std::string what = formName(form) + " " + std::to_string(c.channels) + " channels " +
                               std::to_string(c.kh) + "x" + std::to_string(c.kw);
      // Rank 3 weights without a pointwise tensor make the layer depthwise: output channel o reads
      // input channel o only.
      Ref<Tensor> w = randomFloats({c.channels, c.kh, c.kw}, c.seed);
      Ref<Tensor> b = randomFloats({c.channels}, c.seed + 1);
      Ref<DirectConv2D> l(static_cast<DirectConv2D*>(
          tessel::createCpuConv2DAs(form, 1, 1, false, 0, same, w.get(), nullptr, b.get(), 1, 1)));
      recordOutputStatistics(*l);
      Ref<QuantizationData> record = inputRecord(c.channels, true);
      Ref<Tensor> input = bytes({4, 5, c.channels}, c.seed + 2);
      input->setQuantization(record);
      l->run(input, nullptr);
      ASSERT_TRUE(l->floatBias) << what;
      const std::vector<float> wv = contents(*w), bv = contents(*b);
      const int taps = c.kh * c.kw;
      for (int o = 0; o < c.channels; ++o) {
        const float m = record->offset[static_cast<size_t>(o)];
        // Both sums stay in float on purpose; a double would hide the rounding that the test is
        // about.
        float rowSum = 0.0f, oneByOne = 0.0f;
        for (int t = 0; t < taps; ++t) {
          rowSum = rowSum + wv[static_cast<size_t>(o * taps + t)];
          oneByOne = oneByOne + wv[static_cast<size_t>(o * taps + t)] * m;
        }
        const float z = m * rowSum;
        // Compared exactly, which works only because the sum, the product with m and the final
        // addition follow the builder's order step by step.
        EXPECT_EQ(l->floatBias->cpuRead<float>()[o], bv[static_cast<size_t>(o)] + z) << what << " channel " << o;
        if (bv[static_cast<size_t>(o)] + z != bv[static_cast<size_t>(o)] + oneByOne) ++differs;
      }
    }
  // The table tells the two sums apart.
  EXPECT_GT(differs, 0);
}

// ---- the rows against the model

struct RowRun {
  ConvClass form;
  // {output channels, kernel height, kernel width, input channels}; runAndModel takes the input
  // channels from the last entry.
  Shape weights;
  // One stride for both axes, and the activation number as the factory takes it.
  int stride, activation;
  Padding padding;
  int height, width;
  int dilation = 1;
  // Passed for both arguments of setOutputCrop; 0 leaves the call out.
  int crop = 0;
};

// Runs one layer and returns its bytes, with the scalar model's bytes in *want. The model reads
// the tables that the run has just built, so a mismatch points to the rows and not to the table
// builder. The seed fixes weights, bias and input, so equal seeds give equal layers and images.
std::vector<uint8_t> runAndModel(const RowRun& c, RefQuantForm model, uint32_t seed, std::vector<uint8_t>* want,
                                 int workers = 1) {
  Ref<DirectConv2D> l = makeLayer(c.form, c.weights, c.stride, c.activation, c.padding, seed, c.dilation);
  if (c.crop) l->setOutputCrop(c.crop, c.crop);
  recordOutputStatistics(*l);
  l->setWorkerPool(&pool(workers));
  const int cin = static_cast<int>(c.weights.back());
  Ref<Tensor> input = bytes({c.height, c.width, cin}, seed + 7);
  input->setQuantization(inputRecord(cin, true));
  Ref<Tensor> out = l->run(input, nullptr);
  EXPECT_EQ(out->type(), TensorType::u8);
  *want = referenceQuantLayer(quantModelOf(*l), model, codesOf(*input), c.height, c.width);
  // Comes after the model has been taken: the pool is given back only once nothing more is read
  // from the layer.
  l->setWorkerPool(nullptr);
  return codesOf(*out);
}

TEST(ConvQuantDirectRows, EveryMemberOnATableOfLayers) {
  int index = 0;
  for (int cin : {3, 8, 12, 16, 24, 32, 40, 64, 128})
    for (int cout : {8, 12, 16, 24, 32})
      for (int act : {0, 1, 2, 3, 4, 5}) {
        // Strides go 1, 1, 3, 3 while the padding alternates, so four cases in a row cover all
        // four pairs. With six activations per channel pair the parity of index equals that of
        // act: act 1 always gets same padding, and its stride switches between 1 and 3 from one
        // cout to the next.
        const int stride = (index / 2) % 2 ? 3 : 1;
        const Padding pad = index % 2 ? same : valid;
        // Counted before the skip below, so that a skipped case does not shift the stride and
        // padding pattern of those after it.
        ++index;
        if (stride == 1 && act == 1 && cin * cout > 2048 && index % 3) continue;  // keep the run short
        RowRun c{ConvClass::Conv2D, {cout, 3, 3, cin}, stride, act, pad, 7, 6};
        std::vector<uint8_t> want;
        std::vector<uint8_t> got = runAndModel(c, RefQuantForm::Direct128, static_cast<uint32_t>(index), &want);
        expectSameBytes(got, want,
                    "cin " + std::to_string(cin) + " cout " + std::to_string(cout) + " act " + std::to_string(act) +
                        " stride " + std::to_string(stride));
      }
}

TEST(ConvQuantDirectRows, BordersPairingAndNarrowImages) {
  // One pixel wide, odd and even heights with pairing, cin 8/24/40 with
  // cout 8 (rows not a multiple of 16), and no pairing at stride 3.
  const std::vector<RowRun> cases = {
      {ConvClass::Conv2D, {16, 3, 3, 16}, 1, 1, same, 7, 1},   {ConvClass::Conv2D, {16, 3, 3, 16}, 1, 1, same, 5, 4},
      {ConvClass::Conv2D, {16, 3, 3, 16}, 1, 1, same, 6, 4},   {ConvClass::Conv2D, {8, 3, 3, 8}, 1, 1, same, 5, 5},
      {ConvClass::Conv2D, {8, 3, 3, 24}, 1, 1, same, 5, 5},    {ConvClass::Conv2D, {8, 3, 3, 40}, 1, 1, same, 3, 5},
      {ConvClass::Conv2D, {16, 3, 3, 16}, 3, 1, same, 8, 8},   {ConvClass::Conv2D, {16, 3, 3, 12}, 1, 1, same, 5, 5},
      {ConvClass::Conv2D, {12, 3, 3, 16}, 1, 1, same, 4, 4},   {ConvClass::Conv2D, {32, 3, 3, 32}, 1, 1, valid, 3, 3},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<uint8_t> want;
    // want is bound by reference and read inside expectSameBytes, by which time runAndModel has
    // filled it, whatever order the arguments are evaluated in.
    expectSameBytes(runAndModel(cases[i], RefQuantForm::Direct128, 40 + static_cast<uint32_t>(i), &want), want,
                "case " + std::to_string(i));
  }
}

TEST(ConvQuantScalarRows, OtherShapesFollowTheSamePathChoice) {
  // Plain layers the vector rows do not take: the scalar 8-bit rows give
  // the bytes of the model with the form's path choice.
  const bool avx2 = tessel::cpuHasAvx2();
  const Padding custom1{2, 1};
  struct Case {
    RowRun run;
    RefQuantForm model;
  };
  // Without AVX2 the Conv2DAvx form makes the path choice of the 128-bit form, so the expected
  // model has to be picked at run time.
  const RefQuantForm wide1x1 = avx2 ? RefQuantForm::Pointwise256 : RefQuantForm::Pointwise128;
  // The shapes differ from the plain 3x3 and 1x1 layers in one respect or more: 5x5 and 2x2
  // kernels, dilation 2, or a 1x1 kernel with stride 2, custom padding or an output crop.
  const std::vector<Case> cases = {
      {{ConvClass::Conv2D, {16, 5, 5, 8}, 1, 1, same, 7, 6}, RefQuantForm::Direct128},
      {{ConvClass::Conv2D, {12, 5, 5, 8}, 1, 1, same, 7, 6}, RefQuantForm::Direct128},
      {{ConvClass::Conv2D, {8, 3, 3, 16}, 1, 1, same, 7, 7, 2}, RefQuantForm::Direct128},
      {{ConvClass::Conv2D, {8, 2, 2, 4}, 3, 0, valid, 7, 7}, RefQuantForm::Direct128},
      {{ConvClass::Conv2D, {8, 1, 1, 16}, 2, 1, same, 8, 8}, RefQuantForm::Pointwise128},
      {{ConvClass::Conv2D, {6, 1, 1, 16}, 1, 1, custom1, 4, 5}, RefQuantForm::Pointwise128},
      {{ConvClass::Conv2D, {8, 1, 1, 16}, 1, 5, same, 6, 6, 1, 1}, RefQuantForm::Pointwise128},
      {{ConvClass::Conv2DAvx, {16, 1, 1, 32}, 2, 1, same, 7, 7}, wide1x1},
      {{ConvClass::Conv2DAvx, {6, 1, 1, 16}, 2, 1, same, 7, 7}, wide1x1},
      {{ConvClass::Conv2DAvx, {12, 1, 1, 16}, 1, 1, same, 6, 6, 1, 1}, wide1x1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<uint8_t> want;
    std::vector<uint8_t> got = runAndModel(cases[i].run, cases[i].model, 90 + static_cast<uint32_t>(i), &want);
    expectSameBytes(got, want, "case " + std::to_string(i));
  }
}

TEST(ConvQuantDirectRows, VectorAndPerChannelPathsAgreeButAtHalves) {
  // ReLU, cout 8, rows of 9 x cin not a multiple of 16; output minimums 0:
  // the paired and single vector rows give G's bytes except where the
  // value lies exactly halfway between two codes.
  for (int cin : {8, 24, 40}) {
    Ref<DirectConv2D> l = makeLayer(ConvClass::Conv2D, {8, 3, 3, cin}, 1, 1, same, 120 + static_cast<uint32_t>(cin));
    // The last argument makes every output minimum 0, the condition under which F, which subtracts
    // no minimum, can agree with G.
    recordOutputStatistics(*l, 4.0f, false);
    l->setWorkerPool(&pool(1));
    Ref<Tensor> input = bytes({5, 6, cin}, 130);
    input->setQuantization(inputRecord(cin, true));
    std::vector<uint8_t> got = codesOf(*l->run(input, nullptr));
    RefQuantLayer m = quantModelOf(*l);
    size_t halves = 0;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x)
        for (int o = 0; o < 8; ++o) {
          const int32_t sum = refQuantSum(m, codesOf(*input), 5, 6, y, x, o);
          // Both start from the same exact sum, so they can differ only in the final rounding: 2.5
          // becomes 3 under G and 2 under F.
          const uint8_t g = refRequantG(m, o, sum), f = refRequantF(m, o, sum);
          const uint8_t b = got[(static_cast<size_t>(y) * 6 + x) * 8 + o];
          EXPECT_EQ(b, f);
          if (f != g) {
            ++halves;
            // Rebuilds the value before rounding to prove that it is an exact half. Only halves
            // above an even code tell the two apart: 3.5 gives 4 in both.
            const float t = std::max(0.0f, static_cast<float>(sum) * m.scale[o] + m.floatBias[o]) * m.outInverseStep[o];
            EXPECT_EQ(t - std::floor(t), 0.5f);
          }
        }
    // Each cin has 5 x 6 x 8 = 240 outputs; the small bound keeps the half-way excuse from
    // covering a systematic difference.
    EXPECT_LE(halves, 2u);
    l->setWorkerPool(nullptr);
  }
}

TEST(ConvQuantPointwiseRows, EveryMemberOfBothForms) {
  uint32_t seed = 100;
  for (ConvClass form : {ConvClass::Conv2D, ConvClass::Conv2DAvx}) {
    const RefQuantForm model = form == ConvClass::Conv2D || !tessel::cpuHasAvx2() ? RefQuantForm::Pointwise128
                                                                                : RefQuantForm::Pointwise256;
    for (int cin : {16, 24, 32, 40, 48, 64, 128, 256, 20, 8})
      for (int cout : {6, 8, 12, 16})
        for (int act : {0, 1, 4, 5}) {
          // Odd and even widths; 1 pixel wide now and then.
          const int width = seed % 5 == 0 ? 1 : 5 + static_cast<int>(seed % 4);
          // The width follows from the seed, which rises by one per case: seed 100 gives 1 pixel,
          // seed 101 gives 5 + 1 = 6. The other widths lie between 5 and 8.
          RowRun c{form, {cout, 1, 1, cin}, 1, act, same, 3, width};
          std::vector<uint8_t> want;
          std::vector<uint8_t> got = runAndModel(c, model, seed++, &want);
          expectSameBytes(got, want,
                      std::string(form == ConvClass::Conv2D ? "Conv2D" : "Conv2DAvx") + " cin " +
                          std::to_string(cin) + " cout " + std::to_string(cout) + " act " + std::to_string(act) +
                          " width " + std::to_string(width));
        }
  }
}

TEST(ConvQuantPointwiseRows, InputEndingAtItsBlock) {
  // 4 x 8 pixels of 20 channels: 640 bytes, a whole number of 64-byte
  // blocks, so a 16-byte step past the last pixel would leave the block.
  for (ConvClass form : {ConvClass::Conv2D, ConvClass::Conv2DAvx})
    for (int act : {0, 1}) {
      RowRun c{form, {8, 1, 1, 20}, 1, act, same, 4, 8};
      std::vector<uint8_t> want;
      const RefQuantForm model = form == ConvClass::Conv2DAvx && tessel::cpuHasAvx2() ? RefQuantForm::Pointwise256
                                                                                     : RefQuantForm::Pointwise128;
      expectSameBytes(runAndModel(c, model, 7, &want), want, "end of block");
    }
}

TEST(ConvQuantRows, WorkersWriteEveryRowOnce) {
  const std::vector<RowRun> cases = {{ConvClass::Conv2D, {16, 3, 3, 16}, 1, 1, same, 9, 6},
                                     {ConvClass::Conv2D, {12, 3, 3, 8}, 1, 2, same, 9, 6},
                                     {ConvClass::Conv2D, {16, 1, 1, 32}, 1, 1, same, 9, 7},
                                     {ConvClass::Conv2DAvx, {16, 1, 1, 32}, 1, 1, same, 9, 7}};
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<uint8_t> want, first;
    // 9 output rows do not divide evenly by 2 or 4, so a wrong split would leave a row out or
    // overlap another. One worker has to come first because its bytes are the reference for the
    // rest.
    for (int workers : {1, 2, 4}) {
      const RefQuantForm model = cases[i].weights[1] == 3 ? RefQuantForm::Direct128
                                 : cases[i].form == ConvClass::Conv2DAvx && tessel::cpuHasAvx2()
                                     ? RefQuantForm::Pointwise256
                                     : RefQuantForm::Pointwise128;
      // The seed depends on the case and not on the worker count, so all three runs use the same
      // weights and image.
      std::vector<uint8_t> got = runAndModel(cases[i], model, 60 + static_cast<uint32_t>(i), &want, workers);
      expectSameBytes(got, want, "workers " + std::to_string(workers));
      if (workers == 1) first = got;
      EXPECT_EQ(got, first);
    }
  }
}

TEST(ConvQuantRows, ConcatenationTargetKeepsOtherChannels) {
  for (Shape shape : {Shape{8, 3, 3, 16}, Shape{8, 1, 1, 16}})
    for (ConvClass form : {ConvClass::Conv2D, ConvClass::Conv2DAvx}) {
      if (shape[1] == 3 && form == ConvClass::Conv2DAvx) continue;  // its direct rows are not vector rows yet
      Ref<DirectConv2D> l = makeLayer(form, shape, 1, 1, same, 70);
      recordOutputStatistics(*l);
      // A bare layer that serves only as the link target; the test hands the shared buffer to run
      // itself.
      Ref<tessel::Layer> concat(new tessel::Layer);
      l->linkConcatOutput(concat.get(), 0);
      Ref<Tensor> input = bytes({5, 5, 16}, 71);
      input->setQuantization(inputRecord(16, true));
      // 13 channels per pixel: 3 before the layer's own 8 and 2 after them, so a write that strays
      // to either side is seen.
      Ref<Tensor> buffer(new Tensor(TensorType::u8, Shape{5, 5, 13}));
      std::memset(buffer->cpuWrite<uint8_t>(), 0xA5, 5 * 5 * 13);
      l->outputChannelOffset = 3;
      l->run(input, buffer);
      const RefQuantForm model = shape[1] == 3 ? RefQuantForm::Direct128
                                 : form == ConvClass::Conv2DAvx && tessel::cpuHasAvx2() ? RefQuantForm::Pointwise256
                                                                                      : RefQuantForm::Pointwise128;
      std::vector<uint8_t> want = referenceQuantLayer(quantModelOf(*l), model, codesOf(*input), 5, 5);
      const uint8_t* b = buffer->cpuRead<uint8_t>();
      for (int p = 0; p < 25; ++p)
        for (int c = 0; c < 13; ++c) {
          // The layer owns channels 3 to 10 of each pixel. The model's bytes are packed by 8, so
          // channel c of pixel p is found at p x 8 + c - 3.
          const bool ours = c >= 3 && c < 11;
          ASSERT_EQ(b[p * 13 + c], ours ? want[static_cast<size_t>(p) * 8 + c - 3] : 0xA5) << p << " " << c;
        }
    }
}

// Every kind of 8-bit member, linked into a wider buffer at a channel
// offset, writes the bytes it writes into its own output, there and
// nowhere else.
TEST(ConvQuantRows, EveryMemberIntoAConcatenationTarget) {
  struct Case {
    ConvClass form;
    Shape weights;
    int stride, activation;
    // The row member expected to serve the case. Some Conv2DAvx cases name a Conv2D member,
    // because the depthwise and generic rows serve both forms.
    const char* member;
  };
  const Case cases[] = {
      {ConvClass::Conv2DAvx, {8, 3, 3, 16}, 1, 1, "Conv2DAvx::runQuantReluRows<144>"},
      {ConvClass::Conv2DAvx, {12, 3, 3, 16}, 1, 1, "Conv2DAvx::runQuantDirectRows<144,Any>"},
      {ConvClass::Conv2DAvx, {16, 3, 3, 8}, 1, 1, "Conv2DAvx::runQuantDirectRows<Any,16>"},
      {ConvClass::Conv2D, {8, 3, 3, 16}, 1, 0, "Conv2D::runQuantDirectRows<144,Any>"},
      {ConvClass::Conv2DAvx, {8, 3, 3, 3}, 2, 1, "Conv2DAvx::runQuantStride2Rows<3>"},
      {ConvClass::Conv2D, {8, 3, 3, 6}, 2, 1, "Conv2D::runQuantStride2Rows<Any>"},
      {ConvClass::Conv2DAvx, {8, 1, 1, 16}, 1, 1, "Conv2DAvx::runQuantPointwiseRows<16>"},
      {ConvClass::Conv2DAvx, {6, 1, 1, 16}, 1, 1, "Conv2DAvx::runQuantPointwiseRows<16>"},
      {ConvClass::Conv2D, {8, 3, 3}, 1, 0, "Conv2D::runQuantDepthwiseRows"},
      {ConvClass::Conv2DAvx, {16, 3, 3}, 2, 1, "Conv2D::runQuantDepthwiseRows"},
      {ConvClass::Conv2D, {8, 5, 5, 4}, 1, 1, "Conv2D::runQuantGenericRows"},
      {ConvClass::Conv2DAvx, {8, 1, 1, 16}, 2, 1, "Conv2D::runQuantGenericRows"},
  };
  // The buffer has 7 channels more than the layer. For the channel counts here (6, 8, 12, 16) that
  // makes an odd pixel size, so output pixels start at changing alignments.
  const int offset = 2, extra = 5;
  uint32_t seed = 120;
  for (const Case& c : cases) {
    // A case uses seed, seed + 1 and seed + 2 for weights, bias and input; steps of 4 keep the
    // cases from sharing data.
    seed += 4;
    const int cin = static_cast<int>(c.weights.size() == 3 ? c.weights[0] : c.weights[3]);
    const int cout = static_cast<int>(c.weights[0]);
    // Two layers from one seed hold equal weights and bias, so any difference between their bytes
    // can only come from the link, the offset and the wider buffer.
    Ref<DirectConv2D> alone = makeLayer(c.form, c.weights, c.stride, c.activation, same, seed);
    Ref<DirectConv2D> linked = makeLayer(c.form, c.weights, c.stride, c.activation, same, seed);
    recordOutputStatistics(*alone);
    recordOutputStatistics(*linked);
    Ref<Tensor> input = bytes({7, 7, cin}, seed + 2);
    input->setQuantization(inputRecord(cin, true));
    Ref<Tensor> own = alone->run(input, nullptr);

    Ref<tessel::Layer> concat(new tessel::Layer);
    linked->linkConcatOutput(concat.get(), 0);
    linked->outputChannelOffset = offset;
    const int destC = offset + cout + extra;
    const int64_t pixels = own->elementCount() / cout;
    Ref<Tensor> buffer(new Tensor(TensorType::u8, Shape{own->shape()[0], own->shape()[1], destC}));
    std::memset(buffer->cpuWrite<uint8_t>(), 0xA5, static_cast<size_t>(pixels * destC));
    linked->run(input, buffer);

    // Read after run, so that it names the rows that this run has taken.
    const std::string name = tessel::convRowKernelName(c.form, linked->lastRowChoice());
    // The wide form's choice depends on the processor, so the name is checked only where AVX2 is
    // present; the bytes are compared in either case.
    if (c.form == ConvClass::Conv2D || tessel::cpuHasAvx2()) {
      EXPECT_EQ(name, c.member);
    }
    const std::vector<uint8_t> ownCodes = codesOf(*own), placed = codesOf(*buffer);
    // Starts as the filler everywhere and then takes the lone layer's pixels at their offset. One
    // comparison thus covers both the placed channels and the untouched ones.
    std::vector<uint8_t> want(placed.size(), 0xA5);
    for (int64_t p = 0; p < pixels; ++p)
      std::memcpy(&want[static_cast<size_t>(p * destC + offset)], &ownCodes[static_cast<size_t>(p * cout)],
                  static_cast<size_t>(cout));
    expectSameBytes(placed, want, name + " into a buffer of " + std::to_string(destC) + " channels");
  }
}

TEST(ConvQuantPointwiseRows, FloatOutputCodes) {
  for (ConvClass form : {ConvClass::Conv2D, ConvClass::Conv2DAvx}) {
    Ref<DirectConv2D> l = makeLayer(form, {6, 1, 1, 24}, 1, 0, same, 80);
    recordOutputStatistics(*l);
    Ref<tessel::Layer> concat(new tessel::Layer);
    l->linkConcatOutput(concat.get(), 0);
    Ref<Tensor> input = bytes({3, 5, 24}, 81);
    input->setQuantization(inputRecord(24, true));
    // A float buffer for a layer with output statistics: it receives the 8-bit codes as float
    // numbers, not the real values they stand for.
    Ref<Tensor> buffer(new Tensor(TensorType::f32, Shape{3, 5, 6}));
    l->setWorkerPool(&pool(1));
    ::testing::internal::CaptureStdout();
    l->run(input, buffer);
    // The whole captured text is compared, so a second copy of the line or any other print during
    // run fails the test.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hack = lin 1x1\n");
    // Both forms are held to the 128-bit model here, also on a processor with AVX2.
    std::vector<uint8_t> want =
        referenceQuantLayer(quantModelOf(*l), RefQuantForm::Pointwise128, codesOf(*input), 3, 5);
    std::vector<float> got = contents(*buffer);
    ASSERT_EQ(got.size(), want.size());
    // No step or minimum is applied: code 200 must appear as 200.0.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<float>(want[i])) << i;
  }
}

}  // namespace
}  // namespace convtest
