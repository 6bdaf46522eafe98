// The 256-bit one-output-channel member: bit for bit the output of the
// general 256-bit direct rows (their lane model), on one and three workers,
// over kernels whose rows cross eight-float runs in different places,
// tails of every length, strides, paddings, rows shorter and longer than
// the member's eight-pixel blocks and every activation; and the layers it
// serves.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ConvLaneModel.h"
#include "ConvMemberBits.h"
#include "ConvTestSupport.h"
#include "tessel/native/conv/ConvOneOutputRows.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/core/ProcessorFeatures.h"

namespace convtest {
namespace {

using tessel::ConvClass;
using tessel::DirectConv2D;
using tessel::Padding;

struct OneOutputCase {
  std::string name;
  int64_t kernelHeight, kernelWidth, cin;
  int32_t stride;
  Padding padding;
  int64_t height, width;
  int32_t activation;
};

void PrintTo(const OneOutputCase& c, std::ostream* os) { *os << c.name; }

Ref<DirectConv2D> makeOneOutputLayer(ConvClass form, const OneOutputCase& c) {
  Ref<Tensor> w = randomFloats({1, c.kernelHeight, c.kernelWidth, c.cin}, 51);
  Ref<Tensor> b = randomFloats({1}, 52);
  return Ref<DirectConv2D>(static_cast<DirectConv2D*>(tessel::createCpuConv2DAs(
      form, c.stride, c.stride, false, c.activation, c.padding, w.get(), nullptr, b.get(), 1, 1)));
}

std::vector<OneOutputCase> oneOutputCases() {
  struct Kernel {
    int64_t kh, kw, cin;  // window length kh x kw x cin: runs and tails of various lengths
  };
  const Kernel kernels[] = {{3, 3, 12}, {3, 3, 3}, {3, 3, 8}, {3, 3, 5}, {5, 5, 4}, {3, 1, 9}, {1, 3, 7}, {2, 2, 16}};
  struct Geometry {
    const char* name;
    int32_t stride;
    Padding padding;
    int64_t height, width;
  };
  const Geometry geometries[] = {{"Same", 1, Padding{0, 0}, 5, 21},
                                 {"Valid", 1, Padding{1, 0}, 6, 17},
                                 {"Stride2", 2, Padding{0, 0}, 7, 35},
                                 {"Pad2Narrow", 1, Padding{2, 2}, 4, 3}};
  std::vector<OneOutputCase> cases;
  int n = 0;
  for (const Kernel& k : kernels)
    for (const Geometry& g : geometries) {
      const int32_t act = n++ % 6;
      cases.push_back({"Kernel" + std::to_string(k.kh) + "x" + std::to_string(k.kw) + "In" + std::to_string(k.cin) +
                           g.name + "Act" + std::to_string(act),
                       k.kh, k.kw, k.cin, g.stride, g.padding, g.height, g.width, act});
    }
  // The cell network's last layer, and activation 4 (UInt8 output) on it.
  cases.push_back({"CellLastLayerSigmoid", 3, 3, 12, 1, Padding{0, 0}, 9, 40, 2});
  cases.push_back({"CellLastLayerAlpha", 3, 3, 12, 1, Padding{0, 0}, 9, 40, 4});
  // Rows whose windows reach above or below the image go in chunks of 64
  // output pixels: rows of one whole chunk, a chunk and a short rest (the
  // last chunk then eight pixels overlapping the one before), a rest of
  // exactly eight, several chunks, strides, two padded rows at each end.
  struct EdgeRows {
    const char* name;
    int64_t kh, kw, cin;
    int32_t stride;
    Padding padding;
    int64_t height, width;
    int32_t activation;
  };
  const EdgeRows edgeRows[] = {{"EdgeRowsOneChunk", 3, 3, 12, 1, Padding{0, 0}, 4, 64, 2},
                               {"EdgeRowsChunkAndThree", 3, 3, 12, 1, Padding{0, 0}, 3, 67, 2},
                               {"EdgeRowsChunkAndEight", 3, 3, 5, 1, Padding{0, 0}, 5, 72, 1},
                               {"EdgeRowsThreeChunks", 3, 3, 8, 1, Padding{0, 0}, 4, 150, 4},
                               {"EdgeRowsStride2", 3, 3, 12, 2, Padding{0, 0}, 7, 151, 2},
                               {"EdgeRowsPad2", 5, 5, 4, 1, Padding{2, 2}, 6, 137, 5},
                               {"EdgeRowsPad2Sigmoid", 3, 3, 12, 1, Padding{2, 2}, 5, 70, 2}};
  for (const EdgeRows& e : edgeRows)
    cases.push_back({e.name, e.kh, e.kw, e.cin, e.stride, e.padding, e.height, e.width, e.activation});
  return cases;
}

class ConvOneOutputRows : public ::testing::TestWithParam<OneOutputCase> {};

TEST_P(ConvOneOutputRows, GivesTheBitsOfTheGeneralRows) {
  if (!tessel::cpuHasAvx()) GTEST_SKIP() << "no AVX and FMA";
  const OneOutputCase& c = GetParam();
  Ref<DirectConv2D> layer = makeOneOutputLayer(ConvClass::Conv2DAvx, c);
  expectMemberGivesLaneModelBits(*layer, randomFloats({c.height, c.width, c.cin}, 53),
                                 [&] { return layer->ranOneOutputRows(); }, c.name);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ConvOneOutputRows, ::testing::ValuesIn(oneOutputCases()),
                         [](const auto& info) { return info.param.name; });

// The member serves one-output layers of the 256-bit form whose kernel rows
// hold eight floats or more; the others keep the general member.
TEST(ConvOneOutputRowsChoice, ServesOnlyTheLayersItIsBuiltFor) {
  if (!tessel::cpuHasAvx()) GTEST_SKIP() << "no AVX and FMA";
  struct Other {
    const char* name;
    ConvClass form;
    Shape weights;
  };
  const Other others[] = {{"128-bit form", ConvClass::Conv2D, {1, 3, 3, 12}},
                          {"two outputs", ConvClass::Conv2DAvx, {2, 3, 3, 12}},
                          {"rows of six floats", ConvClass::Conv2DAvx, {1, 3, 3, 2}},
                          {"1x1", ConvClass::Conv2DAvx, {1, 1, 1, 16}}};
  for (const Other& o : others) {
    Ref<Tensor> w = randomFloats(o.weights, 1), b = randomFloats({o.weights[0]}, 2);
    Ref<DirectConv2D> layer(static_cast<DirectConv2D*>(tessel::createCpuConv2DAs(
        o.form, 2, 2, false, 1, Padding{2, 1}, w.get(), nullptr, b.get(), 1, 1)));
    layer->run(randomFloats({6, 9, o.weights[3]}, 1), nullptr);
    EXPECT_FALSE(layer->ranOneOutputRows()) << o.name;
  }
}

// A concatenation stand-in: records the announced input shapes.
class OneOutputFakeConcat : public tessel::Layer {};

// Linked at channel 3 of a 5-channel buffer: channel 3 written as the model
// says (sigmoid's row pass and the vector stores included), every other
// channel keeps its sentinel.
TEST(ConvOneOutputRowsConcat, WritesOnlyItsOwnChannel) {
  if (!tessel::cpuHasAvx()) GTEST_SKIP() << "no AVX and FMA";
  for (int32_t activation : {1, 2, 5}) {
    const OneOutputCase c{"Linked", 3, 3, 12, 1, Padding{0, 0}, 6, 21, activation};
    Ref<OneOutputFakeConcat> concat(new OneOutputFakeConcat);
    concat->setInputShape(0, Shape{c.height, c.width, 3});
    Ref<DirectConv2D> layer = makeOneOutputLayer(ConvClass::Conv2DAvx, c);
    Ref<Tensor> input = randomFloats({c.height, c.width, c.cin}, 54);
    layer->linkConcatOutput(concat.get(), 1);
    layer->pushSize(*input);
    ASSERT_EQ(layer->outputChannelOffset, 3);
    Ref<Tensor> buffer(new Tensor(TensorType::f32, Shape{c.height, c.width, 5}));
    buffer->fillRange(7.0, 0, buffer->elementCount());
    std::vector<float> want = contents(*buffer);
    layer->run(input, buffer);
    EXPECT_TRUE(layer->ranOneOutputRows());
    lanemodel::Options opt;
    opt.lanes = 8;
    lanemodel::modelRun<float>(*layer, contents(*input), opt, want.data());
    const std::vector<float> got = contents(*buffer);
    for (size_t i = 0; i < got.size(); ++i) {
      if (i % 5 != 3) { ASSERT_EQ(got[i], 7.0f) << "activation " << activation << " element " << i; }
      ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(float)), 0) << "activation " << activation << " element " << i;
    }
  }
}

// About two million floats over -100 .. 100 (every bit pattern step apart,
// both signs), the edges of the vector range, zeros, infinities and NaN;
// padded to a multiple of four.
std::vector<float> sigmoidSweep() {
  std::vector<float> values{0.0f, -0.0f, 80.0f, -80.0f, 80.00001f, -80.00001f, 1e-30f, -1e-30f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min()};
  uint32_t hundred;
  const float limit = 100.0f;
  std::memcpy(&hundred, &limit, sizeof hundred);
  for (uint32_t bits = 0; bits <= hundred; bits += 1051) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    values.push_back(-v);
  }
  while (values.size() % 4 != 0) values.push_back(0.5f);
  return values;
}

// How many of `got` differ from the single-value code's sigmoid of
// `values` (the first few reported).
size_t sigmoidMismatches(const std::vector<float>& values, const std::vector<float>& got, const std::string& what) {
  size_t bad = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const float want = tessel::activateValue(values[i], tessel::ActivationSigmoid);
    if (std::memcmp(&got[i], &want, sizeof want) != 0 && ++bad <= 5)
      ADD_FAILURE() << what << ": sigmoid of " << values[i] << " is " << got[i] << ", the single-value code gives "
                    << want;
  }
  return bad;
}

// The four-value sigmoid gives the single-value code's floats over the
// sweep.
TEST(ConvOneOutputSigmoid, EqualsTheSingleValueCodeBitForBit) {
  if (!tessel::cpuHasAvx()) GTEST_SKIP() << "no AVX and FMA";
  const std::vector<float> values = sigmoidSweep();
  std::vector<float> got(values.size());
  for (size_t i = 0; i < values.size(); i += 4) tessel::sigmoidFour256(values.data() + i, got.data() + i);
  EXPECT_EQ(sigmoidMismatches(values, got, "four at a time"), 0u) << "of " << values.size();
}

// The row pass has two forms of its sixteen-value step: with AVX2 a table
// of 2^(j / 64) and a short polynomial, without it the four-value step's
// polynomial.  Each is checked with the processor's features as they are
// and with AVX2 switched off.
std::vector<tessel::ProcessorFeatureMask> sigmoidForms() {
  tessel::ProcessorFeatureMask noAvx2;
  noAvx2.avx2 = false;
  return {tessel::ProcessorFeatureMask{}, noAvx2};
}

// Both forms of the row pass give the single-value code's floats over the
// sweep (in place, the way the member runs it).
TEST(ConvOneOutputSigmoid, RunOverTheSweepEqualsTheSingleValueCode) {
  if (!tessel::cpuHasAvx()) GTEST_SKIP() << "no AVX and FMA";
  const std::vector<float> values = sigmoidSweep();
  for (const tessel::ProcessorFeatureMask& mask : sigmoidForms()) {
    tessel::ScopedProcessorFeatureMask masked(mask);
    std::vector<float> got = values;
    tessel::sigmoidRun256(got.data(), got.data(), static_cast<int64_t>(got.size()));
    const std::string what = tessel::cpuHasAvx2() ? "run with AVX2" : "run without AVX2";
    EXPECT_EQ(sigmoidMismatches(values, got, what), 0u) << what << ", of " << values.size();
  }
}

// The run over a row (sixteen values at a time, then fours, then single
// values) gives the same floats, in place and into another buffer, for
// lengths that end in each of those steps, in both forms.
TEST(ConvOneOutputSigmoid, RunEqualsTheSingleValueCodeBitForBit) {
  if (!tessel::cpuHasAvx()) GTEST_SKIP() << "no AVX and FMA";
  std::vector<float> values{std::numeric_limits<float>::quiet_NaN(), -0.0f, 80.5f, -81.0f};
  for (int i = 0; i < 100003; ++i) values.push_back(static_cast<float>(i % 4001 - 2000) * 0.0437f + 1e-3f * (i % 7));
  for (const tessel::ProcessorFeatureMask& mask : sigmoidForms()) {
    tessel::ScopedProcessorFeatureMask masked(mask);
    const std::string form = tessel::cpuHasAvx2() ? "with AVX2" : "without AVX2";
    for (size_t n : {values.size(), size_t{16}, size_t{23}, size_t{3}, size_t{0}}) {
      std::vector<float> out(n, 7.0f), inPlace(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
      tessel::sigmoidRun256(values.data(), out.data(), static_cast<int64_t>(n));
      tessel::sigmoidRun256(inPlace.data(), inPlace.data(), static_cast<int64_t>(n));
      size_t bad = 0;
      for (size_t i = 0; i < n; ++i) {
        const float want = tessel::activateValue(values[i], tessel::ActivationSigmoid);
        if ((std::memcmp(&out[i], &want, sizeof want) != 0 || std::memcmp(&inPlace[i], &want, sizeof want) != 0) &&
            ++bad <= 5)
          ADD_FAILURE() << form << ", length " << n << ": sigmoid of " << values[i] << " is " << out[i] << " / "
                        << inPlace[i] << ", the single-value code gives " << want;
      }
      EXPECT_EQ(bad, 0u) << form << ", length " << n;
    }
  }
}

}  // namespace
}  // namespace convtest
