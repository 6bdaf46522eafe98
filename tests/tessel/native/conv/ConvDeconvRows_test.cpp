// The 256-bit deconvolution member: bit for bit the output of the general
// 256-bit deconvolution rows (their lane model), on one and three workers,
// over kernels, strides, paddings, odd sizes, channel counts that are not
// multiples of 8 and every activation; and the layers it serves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ConvLaneModel.h"
#include "ConvMemberBits.h"
#include "ConvTestSupport.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/core/ProcessorFeatures.h"

namespace convtest {
namespace {

using tessel::ConvClass;
using tessel::DirectConv2D;
using tessel::Padding;

struct DeconvMemberCase {
  std::string name;
  int32_t kernel, stride;
  Padding padding;
  int64_t cin, cout, height, width;
  int32_t activation;
};

void PrintTo(const DeconvMemberCase& c, std::ostream* os) { *os << c.name; }

Ref<DirectConv2D> makeDeconvMemberLayer(ConvClass form, const DeconvMemberCase& c) {
  Ref<Tensor> w = randomFloats({c.cout, c.kernel, c.kernel, c.cin}, 41);
  Ref<Tensor> b = randomFloats({c.cout}, 42);
  return Ref<DirectConv2D>(static_cast<DirectConv2D*>(tessel::createCpuConv2DAs(
      form, c.stride, c.stride, true, c.activation, c.padding, w.get(), nullptr, b.get(), 1, 1)));
}

// The cases: the networks' 4x4/2 (same padding) over channel counts that
// read windows in place (2 x cin a multiple of 8) and ones that gather
// every window, rows ending in a single group or a partial one; other
// kernels and strides; valid and custom padding; every activation.
std::vector<DeconvMemberCase> deconvMemberCases() {
  struct Channels {
    int64_t cin, cout;
  };
  const Channels channels[] = {{24, 12}, {4, 5}, {12, 3}, {3, 8}, {5, 1}, {48, 32}, {8, 13}};
  const std::pair<int64_t, int64_t> sizes[] = {{5, 7}, {4, 1}, {3, 8}};
  std::vector<DeconvMemberCase> cases;
  int n = 0;
  for (const Channels& ch : channels)
    for (const auto& size : sizes) {
      const int32_t act = n++ % 6;
      cases.push_back({"Deconv4x4In" + std::to_string(ch.cin) + "Out" + std::to_string(ch.cout) + "Size" +
                           std::to_string(size.first) + "x" + std::to_string(size.second) + "Act" + std::to_string(act),
                       4, 2, Padding{0, 0}, ch.cin, ch.cout, size.first, size.second, act});
    }
  struct Other {
    const char* name;
    int32_t kernel, stride;
    Padding padding;
    int64_t cin, cout;
    int32_t activation;
  };
  const Other others[] = {
      {"Deconv2x2Stride2In8", 2, 2, Padding{0, 0}, 8, 6, 1},  {"Deconv2x2Stride2In3", 2, 2, Padding{0, 0}, 3, 4, 0},
      {"Deconv4x4Valid", 4, 2, Padding{1, 0}, 16, 12, 1},     {"Deconv4x4Pad3", 4, 2, Padding{2, 3}, 8, 7, 3},
      {"Deconv8x8Stride4", 8, 4, Padding{0, 0}, 8, 4, 1},      {"Deconv6x6Stride2", 6, 2, Padding{0, 0}, 4, 6, 5},
      {"Deconv4x4Alpha", 4, 2, Padding{0, 0}, 24, 12, 4},     {"Deconv4x4AlphaOdd", 4, 2, Padding{0, 0}, 5, 3, 4},
      {"Deconv8x8Stride2", 8, 2, Padding{0, 0}, 4, 4, 1},     {"Deconv4x4Sigmoid", 4, 2, Padding{0, 0}, 16, 8, 2}};
  for (const Other& o : others)
    cases.push_back({o.name, o.kernel, o.stride, o.padding, o.cin, o.cout, 5, 7, o.activation});
  return cases;
}

class ConvDeconvRows : public ::testing::TestWithParam<DeconvMemberCase> {};

TEST_P(ConvDeconvRows, GivesTheBitsOfTheGeneralRows) {
  if (!tessel::cpuHasAvx()) GTEST_SKIP() << "no AVX and FMA";
  const DeconvMemberCase& c = GetParam();
  Ref<DirectConv2D> layer = makeDeconvMemberLayer(ConvClass::Conv2DAvx, c);
  expectMemberGivesLaneModelBits(*layer, randomFloats({c.height, c.width, c.cin}, 43),
                                 [&] { return layer->ranDeconvRows(); }, c.name);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ConvDeconvRows, ::testing::ValuesIn(deconvMemberCases()),
                         [](const auto& info) { return info.param.name; });

// The member serves the deconvolution rows of the 256-bit form only.
TEST(ConvDeconvRowsChoice, ServesOnlyTheDeconvolutionsOfThe256BitForm) {
  if (!tessel::cpuHasAvx()) GTEST_SKIP() << "no AVX and FMA";
  const DeconvMemberCase c{"Deconv", 4, 2, Padding{0, 0}, 8, 4, 5, 6, 1};
  Ref<DirectConv2D> narrow = makeDeconvMemberLayer(ConvClass::Conv2D, c);
  narrow->run(randomFloats({c.height, c.width, c.cin}, 1), nullptr);
  EXPECT_FALSE(narrow->ranDeconvRows()) << "128-bit form";
  Ref<Tensor> w = randomFloats({4, 3, 3, 8}, 1), b = randomFloats({4}, 2);
  Ref<DirectConv2D> forward(static_cast<DirectConv2D*>(tessel::createCpuConv2DAs(
      ConvClass::Conv2DAvx, 1, 1, false, 1, Padding{0, 0}, w.get(), nullptr, b.get(), 1, 1)));
  forward->run(randomFloats({5, 6, 8}, 1), nullptr);
  EXPECT_FALSE(forward->ranDeconvRows()) << "a forward layer";
  {
    // Without AVX and FMA a 256-bit layer runs the scalar rows.
    tessel::ProcessorFeatureMask noAvx;
    noAvx.avx = false;
    tessel::ScopedProcessorFeatureMask mask(noAvx);
    Ref<DirectConv2D> masked = makeDeconvMemberLayer(ConvClass::Conv2DAvx, c);
    masked->run(randomFloats({c.height, c.width, c.cin}, 1), nullptr);
    EXPECT_FALSE(masked->ranDeconvRows()) << "AVX masked";
  }
}

}  // namespace
}  // namespace convtest
