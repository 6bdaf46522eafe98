// The 8-bit ReLU rows of Conv2DAvx for channel multiples: each of the five
// members against the model of the family (every pixel on the integer
// path I, zero codes outside the image), called directly with strips and
// a destination full of sentinels, and through the layer's dispatch; the
// layers that meet the dispatch row but not the members' shape.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ConvQuantTestSupport.h"
#include "tessel/native/conv/ConvQuantRelu.h"
#include "tessel/native/core/ProcessorFeatures.h"

namespace convtest {
namespace {

using tessel::QuantConvolutionJob;

constexpr uint8_t kSentinel = 0xCD;

// A ReLU layer of the 256-bit form; output statistics with negative
// minimums on every other channel, optionally one channel of a tiny range
// (multiplier 0) and one of a small range (saturating accumulators).
struct LayerShape {
  int cin, cout;
  int strideY = 1, strideX = 1, dilation = 1;
  Padding padding = same;
  int kh = 3, kw = 3;
  float biasShift = 0.0f;  // added to every bias
  bool oddRanges = false;
};

Ref<DirectConv2D> makeReluLayer(const LayerShape& s, uint32_t seed) {
  Ref<Tensor> w = randomFloats({s.cout, s.kh, s.kw, s.cin}, seed);
  std::vector<float> b = values(static_cast<size_t>(s.cout), seed + 1);
  for (float& v : b) v += s.biasShift;
  Ref<Tensor> bias = floats({s.cout}, b);
  Ref<DirectConv2D> l(static_cast<DirectConv2D*>(tessel::createCpuConv2DAs(
      ConvClass::Conv2DAvx, s.strideY, s.strideX, false, 1, s.padding, w.get(), nullptr, bias.get(), s.dilation,
      s.dilation)));
  tessel::QuantRecord stats = outputStatistics(s.cout);
  if (s.oddRanges) {
    stats.maximums[1] = 1e-9f;  // multiplier and clamp 0
    stats.minimums[1] = 0.0f;
    stats.maximums[2] = 0.02f;  // most sums pass the clamp
  }
  l->setQuantization(stats);
  return l;
}

// Input codes whose record has negative minimums: the zero codes outside
// the image are not 0.
Ref<Tensor> reluInput(int height, int width, int cin, uint32_t seed) {
  Ref<Tensor> t = bytes({height, width, cin}, seed);
  t->setQuantization(inputRecord(cin));
  return t;
}

// Runs one member on `workers` workers into a destination of cout + 5
// channels (the layer's at offset 3) and strips, both full of sentinels.
struct MemberRun : tessel::Layer {
  QuantConvolutionJob job;
  int32_t volume = 0;
  std::vector<std::vector<uint8_t>> strips;
  void runRows(int32_t worker) override {
    tessel::runQuantReluRows256(job, volume, *this, strips[static_cast<size_t>(worker)].data());
  }
};

constexpr int kExtra = 5, kOffset = 3;

// The member's bytes of the layer's channels; every other destination
// byte must keep its sentinel.
std::vector<uint8_t> runMember(const DirectConv2D& l, const Tensor& input, int32_t volume, int workers) {
  const int W = l.outputWidth, H = l.outputHeight, cin = l.inputChannels, cout = l.outputChannels;
  const int destC = cout + kExtra;
  std::vector<uint8_t> dest(static_cast<size_t>(W) * H * destC, kSentinel);
  Ref<MemberRun> run(new MemberRun);
  QuantConvolutionJob& j = run->job;
  j.inputChannels = cin;
  j.outputChannels = cout;
  j.activation = 1;
  j.padX = j.padY = 1;
  j.inputWidth = j.outputWidth = W;
  j.inputHeight = j.outputHeight = H;
  j.destChannels = destC;
  j.channelOffset = kOffset;
  j.input = input.cpuRead<uint8_t>();
  j.inputRowStride = input.strides()[0];
  j.inputBytes = input.byteSize();
  j.output = dest.data();
  j.weights8x4 = reinterpret_cast<const int8_t*>(l.qWeights8x4->cpuRead<uint8_t>());
  j.qBias = l.qBias->cpuRead<int32_t>();
  j.qMultiplier = l.qMultiplier->cpuRead<int32_t>();
  j.qReciprocal = reinterpret_cast<const uint32_t*>(l.qReciprocal->cpuRead<int32_t>());
  j.zeroCodes = l.paddingRow->cpuRead<uint8_t>();
  run->volume = volume;
  run->strips.assign(static_cast<size_t>(workers),
                     std::vector<uint8_t>(static_cast<size_t>(H + 2) * 3 * cin, kSentinel));
  run->runParallelOn(pool(workers));
  std::vector<uint8_t> ours;
  for (int p = 0; p < W * H; ++p)
    for (int c = 0; c < destC; ++c) {
      const uint8_t b = dest[static_cast<size_t>(p) * destC + c];
      if (c >= kOffset && c < kOffset + cout)
        ours.push_back(b);
      else
        EXPECT_EQ(b, kSentinel) << "pixel " << p << " channel " << c;
    }
  return ours;
}

#define SKIP_WITHOUT_AVX2() \
  if (!tessel::cpuHasAvx2()) GTEST_SKIP() << "no AVX2"

std::string memberName(const DirectConv2D& l, const Tensor& in, const Tensor& out) {
  return tessel::convRowKernelName(l.convClass(), l.rowChoice(in.type(), out.type()));
}

// ---- the members on the edge cases

struct MemberCase {
  int cin, cout, height, width;
  int32_t member;  // the volume member the dispatch names (0: generic)
  std::string what;
};

TEST(ConvQuantReluRows, EveryMemberOnTheEdgeCases) {
  SKIP_WITHOUT_AVX2();
  const std::vector<MemberCase> cases = {
      {16, 8, 5, 4, 144, "cout 8: one group; rows 4 + 1"},
      {16, 16, 1, 1, 144, "one pixel: zero columns and rows on every side"},
      {16, 8, 7, 1, 144, "one column; rows 4 + 3"},
      {16, 24, 2, 3, 144, "H 2: single rows only"},
      {16, 16, 3, 5, 144, "H 3: single rows only"},
      {16, 16, 4, 5, 144, "H 4: one block, no single row"},
      {16, 8, 8, 2, 144, "H 8: two blocks"},
      {32, 16, 6, 3, 288, "288"},
      {64, 8, 5, 3, 576, "576"},
      {128, 8, 3, 2, 1152, "1152"},
      {48, 16, 5, 4, 0, "cin 48: the generic member, V = 432"},
      {80, 8, 4, 2, 0, "cin 80: the generic member"},
  };
  uint32_t seed = 10;
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<DirectConv2D> l = makeReluLayer({c.cin, c.cout}, seed);
    Ref<Tensor> input = reluInput(c.height, c.width, c.cin, seed + 7);
    l->setWorkerPool(&pool(1));
    Ref<Tensor> out = l->run(input, nullptr);
    const std::string expected =
        "Conv2DAvx::runQuantReluRows<" + (c.member ? std::to_string(c.member) : std::string("Any")) + ">";
    EXPECT_EQ(memberName(*l, *input, *out), expected);
    const std::vector<uint8_t> want = referenceQuantLayerI(quantModelOf(*l), codesOf(*input), c.height, c.width);
    expectSameBytes(codesOf(*out), want, "through the layer");
    // The member the dispatch names and the generic one, called directly.
    for (int32_t member : {c.member, 0}) {
      for (int workers : {1, 2}) {
        expectSameBytes(runMember(*l, *input, member, workers), want,
                    "member " + std::to_string(member) + ", workers " + std::to_string(workers));
      }
    }
    l->setWorkerPool(nullptr);
    seed += 3;
  }
}

TEST(ConvQuantReluRows, ResultsDoNotDependOnTheRowSets) {
  SKIP_WITHOUT_AVX2();
  // The first h rows of a taller image: output rows 0 .. h - 2 read only
  // image rows, so they equal the tall image's rows, whichever row sets
  // (blocks of four, single rows) computed them; row h - 1 reads the zero
  // strip row below.
  Ref<DirectConv2D> l = makeReluLayer({16, 16}, 40);
  l->setWorkerPool(&pool(1));
  Ref<Tensor> tall = reluInput(9, 3, 16, 41);
  const std::vector<uint8_t> all = codesOf(*l->run(tall, nullptr));
  const size_t rowBytes = 3 * 16;
  for (int h : {1, 2, 3, 4, 5, 6, 7, 8}) {
    Ref<Tensor> part(new Tensor(TensorType::u8, Shape{h, 3, 16}));
    std::memcpy(part->cpuWrite<uint8_t>(), tall->cpuRead<uint8_t>(), static_cast<size_t>(h) * rowBytes);
    part->setQuantization(tall->quantization());
    const std::vector<uint8_t> got = codesOf(*l->run(part, nullptr));
    for (size_t i = 0; i < (static_cast<size_t>(h) - 1) * rowBytes; ++i)
      ASSERT_EQ(got[i], all[i]) << "H " << h << " byte " << i;
    expectSameBytes(got, referenceQuantLayerI(quantModelOf(*l), codesOf(*part), h, 3), "H " + std::to_string(h));
  }
  l->setWorkerPool(nullptr);
}

TEST(ConvQuantReluRows, NegativeSumsZeroMultipliersAndSaturation) {
  SKIP_WITHOUT_AVX2();
  // A bias far below 0: every accumulator negative, every byte 0.
  {
    Ref<DirectConv2D> l = makeReluLayer({16, 8, 1, 1, 1, same, 3, 3, -1000.0f}, 50);
    Ref<Tensor> input = reluInput(4, 4, 16, 51);
    Ref<Tensor> out = l->run(input, nullptr);
    ASSERT_EQ(memberName(*l, *input, *out), "Conv2DAvx::runQuantReluRows<144>");
    for (uint8_t b : codesOf(*out)) ASSERT_EQ(b, 0);
  }
  // Channel 1: multiplier 0, all 0; channel 2: a small range, sums past
  // the clamp give 255.
  Ref<DirectConv2D> l = makeReluLayer({48, 8, 1, 1, 1, same, 3, 3, 0.0f, true}, 52);
  Ref<Tensor> input = reluInput(5, 6, 48, 53);
  Ref<Tensor> out = l->run(input, nullptr);
  ASSERT_EQ(l->qMultiplier->cpuRead<int32_t>()[1], 0);
  const std::vector<uint8_t> got = codesOf(*out);
  expectSameBytes(got, referenceQuantLayerI(quantModelOf(*l), codesOf(*input), 5, 6), "odd ranges");
  int saturated = 0;
  for (size_t p = 0; p < got.size() / 8; ++p) {
    EXPECT_EQ(got[p * 8 + 1], 0);
    saturated += got[p * 8 + 2] == 255;
  }
  EXPECT_GT(saturated, 0);
}

TEST(ConvQuantReluRows, EveryColumnWrittenOnceByAnyNumberOfWorkers) {
  SKIP_WITHOUT_AVX2();
  Ref<DirectConv2D> l = makeReluLayer({32, 16}, 60);
  Ref<Tensor> input = reluInput(6, 11, 32, 61);
  l->setWorkerPool(&pool(1));
  l->run(input, nullptr);
  const std::vector<uint8_t> want = referenceQuantLayerI(quantModelOf(*l), codesOf(*input), 6, 11);
  for (int workers : {1, 2, 8}) {
    expectSameBytes(runMember(*l, *input, 288, workers), want, "workers " + std::to_string(workers));
    // Through the layer: its blocks follow the pool's worker count.
    l->setWorkerPool(&pool(workers));
    expectSameBytes(codesOf(*l->run(input, nullptr)), want, "layer, workers " + std::to_string(workers));
  }
  l->setWorkerPool(nullptr);
}

// ---- layers of the dispatch row that the members do not fit

TEST(ConvQuantReluRows, OtherShapesGetTheDirectRowsBytes) {
  // ReLU, cin a multiple of 16, cout of 8, but another stride, padding,
  // dilation, kernel, crop or output bound: the bytes of the direct rows
  // (the F path on the same tables), with or without AVX2.
  struct Case {
    LayerShape shape;
    int crop = 0, bound = 0;
    std::string what;
  };
  const std::vector<Case> cases = {
      {{16, 8, 1, 3}, 0, 0, "strides (1, 3)"},
      {{16, 8, 1, 1, 1, valid}, 0, 0, "padding 0"},
      {{16, 16, 1, 1, 2}, 0, 0, "dilation 2"},
      {{48, 8, 1, 1, 1, same, 1, 3}, 0, 0, "1x3 kernel, V 144"},
      {{16, 8, 1, 1, 1, same, 5, 5}, 0, 0, "5x5 kernel"},
      {{16, 8}, 1, 0, "a crop"},
      {{16, 8}, 0, 4, "an output bound"},
  };
  uint32_t seed = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<DirectConv2D> l = makeReluLayer(c.shape, seed);
    if (c.crop) l->setOutputCrop(c.crop, c.crop);
    if (c.bound) l->setOutputSize(c.bound, c.bound);
    Ref<Tensor> input = reluInput(7, 6, c.shape.cin, seed + 1);
    Ref<Tensor> out = l->run(input, nullptr);
    ASSERT_EQ(out->type(), TensorType::u8);
    expectSameBytes(codesOf(*out),
                referenceQuantLayer(quantModelOf(*l), RefQuantForm::Direct128, codesOf(*input), 7, 6), c.what);
    seed += 2;
  }
}

}  // namespace
}  // namespace convtest
