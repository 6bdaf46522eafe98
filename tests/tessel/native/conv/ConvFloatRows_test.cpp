// The vector float rows of both direct forms: bit-exact against the scalar
// models of their accumulation orders (ConvLaneModel.h) and within 1e-5
// of the reference convolution, on one and three workers.  The 256-bit
// cases run where the processor has AVX and FMA.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "ConvLaneModel.h"
#include "ConvTestSupport.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/core/ProcessorFeatures.h"

namespace convtest {
namespace {

using tessel::ConvClass;
using tessel::DirectConv2D;
using tessel::Padding;

const Padding same{0, 0}, valid{1, 0};

Ref<DirectConv2D> make(ConvClass form, Shape weights, Shape pointwise, int32_t strideY, int32_t strideX, bool deconv,
                       Padding padding, int32_t dilationX, int32_t dilationY, int32_t activation,
                       const std::vector<float>* biases = nullptr, float weightScale = 1.0f) {
  std::vector<float> wv = values(static_cast<size_t>(Tensor(TensorType::f32, weights).elementCount()), 21);
  for (float& v : wv) v *= weightScale;
  Ref<Tensor> w = floats(weights, wv);
  Ref<Tensor> pw = pointwise.empty() ? nullptr : randomFloats(pointwise, 22);
  const int64_t outputs = pointwise.empty() ? weights[0] : pointwise[0];
  Ref<Tensor> b = biases ? floats({outputs}, *biases) : randomFloats({outputs}, 23);
  return Ref<DirectConv2D>(static_cast<DirectConv2D*>(tessel::createCpuConv2DAs(
      form, strideY, strideX, deconv, activation, padding, w.get(), pw.get(), b.get(), dilationX, dilationY)));
}

std::vector<ConvClass> forms() {
  std::vector<ConvClass> f{ConvClass::Conv2D};
  if (tessel::cpuHasAvx()) f.push_back(ConvClass::Conv2DAvx);
  return f;
}

int lanesOf(ConvClass form) { return form == ConvClass::Conv2DAvx ? 8 : 4; }

// The values the float rows see: UInt8 codes through the input's record.
std::vector<float> seenValues(const Tensor& input) {
  std::vector<float> v(static_cast<size_t>(input.elementCount()));
  const int64_t c = input.shape()[2];
  const tessel::QuantizationData* q = input.quantization().get();
  for (size_t i = 0; i < v.size(); ++i) {
    const float x = static_cast<float>(input.getAsDouble(static_cast<int64_t>(i)));
    const size_t ch = i % static_cast<size_t>(c);
    v[i] = q ? q->offset[ch] + q->step[ch] * x : (input.type() == TensorType::u8 ? 0.0f + 1.0f * x : x);
  }
  return v;
}

bool runsPointwise(const DirectConv2D& layer, const Tensor& in, const Tensor& out) {
  const tessel::ConvRowKernel k = layer.rowChoice(in.type(), out.type()).kernel;
  return k == tessel::ConvRowKernel::Pointwise || k == tessel::ConvRowKernel::PointwiseToU8;
}

// The model's output in a copy of `out`'s contents before the run.
template <class Out>
std::vector<Out> modelOf(const DirectConv2D& layer, const Tensor& input, const Tensor& out, std::vector<Out> before,
                         bool pairs = true) {
  lanemodel::Options opt;
  opt.lanes = lanesOf(layer.convClass());
  opt.pairs = pairs;
  opt.pointwiseMember = runsPointwise(layer, input, out);
  lanemodel::modelRun<Out>(layer, seenValues(input), opt, before.data());
  return before;
}

template <class Out>
std::vector<Out> raw(const Tensor& t) {
  const Out* p = t.cpuRead<Out>();
  return std::vector<Out>(p, p + t.elementCount());
}

// Bitwise equality of two float or byte arrays.
template <class Out>
void expectSameBits(const std::vector<Out>& got, const std::vector<Out>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  size_t bad = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (std::memcmp(&got[i], &want[i], sizeof(Out)) != 0 && ++bad <= 5)
      ADD_FAILURE() << what << ": element " << i << " is " << +got[i] << ", the model gives " << +want[i];
  EXPECT_EQ(bad, 0u) << what;
}

struct FloatCase {
  const char* name;
  Shape weights;
  Shape pointwise;
  int32_t stride;
  bool deconv;
  Padding padding;
  int32_t dilationX, dilationY;
  int32_t activation;
  Shape input;
  bool bytesIn = false;
  bool quantizedIn = false;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }

// The case's layer in `form` on one and three workers: bit for bit the
// lane model of the form, within 1e-5 of the reference (UInt8 outputs
// within one code), the same bytes on both worker counts.  `seam`, when
// given, is checked on the layer after each run.
void expectLaneModelBits(const FloatCase& c, ConvClass form,
                         const std::function<void(const DirectConv2D&, const std::string&)>& seam = nullptr) {
  Ref<Tensor> input = c.bytesIn ? bytes(c.input, 31) : randomFloats(c.input, 31);
  if (c.quantizedIn) {
    std::vector<float> lo(static_cast<size_t>(c.input[2])), hi(lo.size());
    for (size_t i = 0; i < lo.size(); ++i) {
      lo[i] = -0.5f - 0.25f * static_cast<float>(i);
      hi[i] = 1.0f + 0.5f * static_cast<float>(i);
    }
    input->setQuantization(Ref<tessel::QuantizationData>(new tessel::QuantizationData(lo, hi)));
  }
  {
    Ref<DirectConv2D> layer = make(form, c.weights, c.pointwise, c.stride, c.stride, c.deconv, c.padding, c.dilationX,
                                   c.dilationY, c.activation);
    const std::string what = std::string(c.name) + (form == ConvClass::Conv2DAvx ? " 256-bit" : " 128-bit");
    std::vector<uint8_t> firstBytes;
    std::vector<float> firstFloats;
    for (int32_t workers : {1, 3}) {
      layer->setWorkerPool(&pool(workers));
      Ref<Tensor> out = layer->run(input, nullptr);
      const bool is1x1 = layer->is1x1;
      RefConvolution r = referenceOf(*layer, is1x1 ? 1 : c.dilationX, is1x1 ? 1 : c.dilationY);
      std::vector<float> seen = seenValues(*input);
      std::vector<double> in(seen.begin(), seen.end());
      const int h = static_cast<int>(c.input[0]), w = static_cast<int>(c.input[1]);
      if (out->type() == TensorType::u8) {
        std::vector<uint8_t> got = raw<uint8_t>(*out);
        expectSameBits(got, modelOf(*layer, *input, *out, std::vector<uint8_t>(got.size(), 0)), what);
        std::vector<uint8_t> want = referenceAlphaBytes(r, in, h, w);
        for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], 1) << what << " element " << i;
        if (firstBytes.empty()) firstBytes = got;
        EXPECT_EQ(got, firstBytes) << what << " on " << workers << " workers";
      } else {
        std::vector<float> got = raw<float>(*out);
        expectSameBits(got, modelOf(*layer, *input, *out, std::vector<float>(got.size(), 0.0f)), what);
        std::vector<float> want = referenceConvolution(r, in, h, w);
        ASSERT_EQ(got.size(), want.size());
        size_t bad = 0;
        for (size_t i = 0; i < got.size(); ++i)
          if (!(std::fabs(got[i] - want[i]) <= 1e-5f * (1.0f + std::fabs(want[i]))) && ++bad <= 5)
            ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", the reference gives " << want[i];
        EXPECT_EQ(bad, 0u) << what;
        if (firstFloats.empty()) firstFloats = got;
        expectSameBits(got, firstFloats, what + " on more workers");
      }
      if (seam) seam(*layer, what);
    }
    layer->setWorkerPool(nullptr);
  }
}

class ConvFloatRows : public ::testing::TestWithParam<FloatCase> {};

TEST_P(ConvFloatRows, BitExactToTheLaneModelAndCloseToTheReference) {
  for (ConvClass form : forms()) expectLaneModelBits(GetParam(), form);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, ConvFloatRows,
    ::testing::Values(
        FloatCase{"PackedK27", {8, 3, 3, 3}, {}, 1, false, same, 1, 1, 0, {6, 7, 3}},
        FloatCase{"UnpackedK27Tails", {3, 3, 3, 3}, {}, 1, false, same, 1, 1, 1, {5, 6, 3}},
        FloatCase{"OnePixelWide", {4, 3, 3, 5}, {}, 1, false, same, 1, 1, 0, {6, 1, 5}},
        FloatCase{"OnePixelWideUnpacked", {5, 3, 3, 5}, {}, 1, false, same, 1, 1, 3, {4, 1, 5}},
        FloatCase{"DilationYTop2", {4, 3, 3, 2}, {}, 1, false, Padding{2, 2}, 1, 2, 0, {7, 6, 2}},
        FloatCase{"DilationXY", {8, 3, 3, 4}, {}, 1, false, same, 2, 3, 1, {9, 9, 4}},
        FloatCase{"PaddingWiderThanKernel", {2, 3, 3, 2}, {}, 1, false, Padding{2, 4}, 2, 2, 0, {3, 2, 2}},
        FloatCase{"PackedWiderPadding", {8, 3, 3, 4}, {}, 1, false, Padding{2, 5}, 1, 1, 1, {3, 4, 4}},
        FloatCase{"Stride2", {8, 3, 3, 4}, {}, 2, false, same, 1, 1, 0, {9, 8, 4}},
        FloatCase{"Sigmoid", {8, 3, 3, 8}, {}, 1, false, same, 1, 1, 2, {5, 7, 8}},
        FloatCase{"Swish", {8, 3, 3, 8}, {}, 1, false, same, 1, 1, 5, {5, 7, 8}},
        FloatCase{"SwishUnpacked", {6, 3, 3, 8}, {}, 1, false, same, 1, 1, 5, {5, 7, 8}},
        FloatCase{"AlphaPacked", {8, 3, 3, 4}, {}, 1, false, same, 1, 1, 4, {5, 9, 4}},
        FloatCase{"AlphaUnpacked", {3, 3, 3, 4}, {}, 1, false, same, 1, 1, 4, {5, 9, 4}},
        FloatCase{"Long288", {16, 3, 3, 32}, {}, 1, false, same, 1, 1, 1, {5, 9, 32}},
        FloatCase{"Kernel5x3", {4, 5, 3, 6}, {}, 1, false, valid, 1, 1, 0, {9, 8, 6}},
        FloatCase{"Depthwise8", {8, 3, 3}, {}, 1, false, same, 1, 1, 0, {6, 7, 8}},
        FloatCase{"Depthwise6", {6, 3, 3}, {}, 1, false, same, 1, 1, 1, {6, 7, 6}},
        FloatCase{"Depthwise12", {12, 3, 3}, {}, 1, false, same, 1, 1, 0, {5, 6, 12}},
        FloatCase{"Depthwise16", {16, 3, 3}, {}, 2, false, same, 1, 1, 3, {7, 6, 16}},
        FloatCase{"Depthwise16Alpha", {16, 3, 3}, {}, 1, false, same, 1, 1, 4, {4, 5, 16}},
        FloatCase{"DepthwiseDilated", {8, 3, 3}, {}, 1, false, same, 2, 2, 0, {6, 6, 8}},
        FloatCase{"Depthwise1x1", {8, 1, 1}, {}, 1, false, same, 1, 1, 0, {3, 4, 8}},
        FloatCase{"Separable", {5, 3, 3}, {7, 5}, 1, false, same, 1, 1, 0, {6, 5, 5}},
        FloatCase{"Separable16", {16, 3, 3}, {12, 16}, 1, false, same, 1, 1, 1, {5, 5, 16}},
        FloatCase{"Pointwise12", {8, 1, 1, 12}, {}, 1, false, same, 1, 1, 0, {4, 5, 12}},
        FloatCase{"PointwiseOddWidth", {8, 1, 1, 16}, {}, 1, false, same, 1, 1, 1, {3, 7, 16}},
        FloatCase{"PointwiseFrame", {8, 1, 1, 8}, {}, 1, false, Padding{2, 1}, 1, 1, 4, {3, 4, 8}},
        FloatCase{"PointwiseUnpacked", {3, 1, 1, 6}, {}, 1, false, Padding{2, 1}, 1, 1, 0, {4, 7, 6}},
        FloatCase{"PointwiseStride2", {4, 1, 1, 4}, {}, 2, false, same, 1, 1, 0, {8, 8, 4}},
        FloatCase{"PointwiseStride2Padded", {4, 1, 1, 4}, {}, 2, false, Padding{2, 1}, 1, 1, 0, {5, 5, 4}},
        FloatCase{"PointwiseSixteen", {1, 1, 1, 16}, {}, 1, false, same, 1, 1, 4, {3, 6, 16}},
        FloatCase{"Deconv2x2", {3, 2, 2, 4}, {}, 2, true, same, 1, 1, 0, {3, 4, 4}},
        FloatCase{"Deconv4x4", {4, 4, 4, 3}, {}, 2, true, same, 1, 1, 1, {5, 5, 3}},
        FloatCase{"Deconv4x4Valid", {4, 4, 4, 9}, {}, 2, true, valid, 1, 1, 0, {3, 4, 9}},
        FloatCase{"DeconvAlpha", {2, 2, 2, 2}, {}, 2, true, same, 1, 1, 4, {3, 3, 2}},
        FloatCase{"BytesDilationX2", {4, 3, 3, 3}, {}, 1, false, same, 2, 1, 1, {5, 8, 3}, true},
        FloatCase{"BytesPacked", {8, 3, 3, 8}, {}, 1, false, same, 1, 1, 0, {4, 6, 8}, true},
        FloatCase{"BytesQuantized", {8, 3, 3, 4}, {}, 1, false, same, 1, 1, 0, {4, 6, 4}, true, true},
        FloatCase{"BytesQuantizedDilated", {4, 3, 3, 4}, {}, 1, false, same, 2, 2, 2, {6, 6, 4}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// UInt8 input with a record, strides 1 and 2, every activation but 4:
// codes without a record reach 255, too far from 0 for the reference's
// tolerance, and activation 4 takes no UInt8 input without statistics.
void addByteInputCases(std::vector<FloatCase>& cases, std::vector<std::string>& names, const std::string& prefix,
                       const Shape& weights, const Shape& input) {
  for (int act : {0, 1, 2, 3, 5})
    for (int stride : {1, 2}) {
      names.push_back(prefix + "BytesStride" + std::to_string(stride) + "Act" + std::to_string(act));
      cases.push_back(FloatCase{names.back().c_str(), weights, {}, stride, false, same, 1, 1, act, input, true, true});
    }
}

// The layers the few-input-channel member of the 256-bit form serves (a
// network's first layer): 1 to 4 input channels, 4 to 28 outputs, strides
// 1 and 2, same, valid and wider padding, every activation, odd sizes whose
// rows end in a part of an eight-pixel block; UInt8 input with a record.
std::vector<FloatCase> fewChannelCases() {
  static std::vector<std::string> names;
  names.reserve(256);
  struct Pad {
    const char* name;
    Padding padding;
  };
  const Pad pads[] = {{"Same", same}, {"Valid", valid}, {"Pad2", Padding{2, 2}}};
  std::vector<FloatCase> cases;
  int n = 0;
  for (int cin = 1; cin <= 4; ++cin)
    for (int stride : {1, 2})
      for (const Pad& pad : pads)
        for (int act = 0; act <= 5; ++act) {
          const int64_t cout = 4 * (1 + (n++ % 4));
          names.push_back("Few" + std::to_string(cin) + "to" + std::to_string(cout) + "Stride" + std::to_string(stride) +
                          pad.name + "Act" + std::to_string(act));
          cases.push_back(FloatCase{names.back().c_str(), {cout, 3, 3, cin}, {}, stride, false, pad.padding, 1, 1, act,
                                    {stride == 1 ? 5 : 9, 19, cin}});
        }
  // Odd counts of pack blocks above three: a three-block step, then pairs.
  cases.push_back(FloatCase{"Few3to20Stride1SameAct1", {20, 3, 3, 3}, {}, 1, false, same, 1, 1, 1, {5, 19, 3}});
  cases.push_back(FloatCase{"Few2to28Stride2ValidAct3", {28, 3, 3, 2}, {}, 2, false, valid, 1, 1, 3, {9, 19, 2}});
  cases.push_back(FloatCase{"Few3to20Stride1SameAct2", {20, 3, 3, 3}, {}, 1, false, same, 1, 1, 2, {5, 19, 3}});
  // Three-channel rows split four pixels at a time: rows of exactly one
  // step, rows shorter than one, and a row of many steps and a remainder.
  cases.push_back(FloatCase{"Few3to8Width4SameAct1", {8, 3, 3, 3}, {}, 1, false, same, 1, 1, 1, {4, 4, 3}});
  cases.push_back(FloatCase{"Few3to8Width3Pad2Act0", {8, 3, 3, 3}, {}, 1, false, Padding{2, 2}, 1, 1, 0, {4, 3, 3}});
  cases.push_back(FloatCase{"Few3to12Width37ValidAct1", {12, 3, 3, 3}, {}, 1, false, valid, 1, 1, 1, {4, 37, 3}});
  addByteInputCases(cases, names, "Few", {12, 3, 3, 3}, {7, 21, 3});
  // Rows of sixteen-pixel steps (two blocks sharing each weight load, the
  // whole-vector codes 0, 1 and 3): rows of exactly two steps, steps then a
  // block and a part of one, strides 1 and 2; 8 to 32 outputs (one and
  // three pairs of pack blocks, a three-block step before a pair or four
  // blocks, four blocks alone, twice or before a pair).
  struct Steps {
    const char* name;
    int64_t outputs, inputs;
    int32_t stride;
    Padding padding;
    int32_t activation;
    int64_t height, width;
  };
  const Steps steps[] = {
      {"Few3to16Width32SameAct1", 16, 3, 1, same, 1, 4, 32},
      {"Few3to16Width41SameAct3", 16, 3, 1, same, 3, 4, 41},
      {"Few3to12Width35ValidAct0", 12, 3, 1, valid, 0, 5, 35},
      {"Few3to8Width16Pad2Act1", 8, 3, 1, Padding{2, 2}, 1, 3, 16},
      {"Few1to24Width40SameAct1", 24, 1, 1, same, 1, 3, 40},
      {"Few2to20Width67Stride2Act3", 20, 2, 2, same, 3, 5, 67},
      {"Few4to16Width70Stride2ValidAct0", 16, 4, 2, valid, 0, 5, 70},
      {"Few3to28Width48SameAct3", 28, 3, 1, same, 3, 3, 48},
      {"Few3to32Width33SameAct1", 32, 3, 1, same, 1, 3, 33},
      {"Few2to16Width18Pad2Act0", 16, 2, 1, Padding{2, 2}, 0, 3, 18},
  };
  for (const Steps& t : steps)
    cases.push_back(FloatCase{t.name, {t.outputs, 3, 3, t.inputs}, {}, t.stride, false, t.padding, 1, 1, t.activation,
                              {t.height, t.width, t.inputs}});
  addByteInputCases(cases, names, "FewSteps", {16, 3, 3, 3}, {4, 37, 3});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(FewInputChannels, ConvFloatRows, ::testing::ValuesIn(fewChannelCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The member serves exactly the layers it is built for; every other layer
// of the direct rows keeps the general member.
TEST(ConvFloatRowsFewChannels, ServesOnlyTheLayersItIsBuiltFor) {
  if (!tessel::cpuHasAvx()) GTEST_SKIP() << "no AVX and FMA";
  for (const FloatCase& c : fewChannelCases()) {
    Ref<DirectConv2D> layer = make(ConvClass::Conv2DAvx, c.weights, c.pointwise, c.stride, c.stride, c.deconv,
                                   c.padding, c.dilationX, c.dilationY, c.activation);
    layer->run(c.bytesIn ? bytes(c.input, 1) : randomFloats(c.input, 1), nullptr);
    EXPECT_TRUE(layer->ranFewChannelRows()) << c.name;
  }
  struct Other {
    const char* name;
    Shape weights;
    int32_t stride, dilation;
  };
  const Other others[] = {{"FiveInputs", {8, 3, 3, 5}, 1, 1},   {"Dilated", {8, 3, 3, 3}, 1, 2},
                          {"Kernel5x3", {8, 5, 3, 3}, 1, 1},    {"Unpacked", {6, 3, 3, 3}, 1, 1},
                          {"Stride3", {8, 3, 3, 3}, 3, 1},      {"Kernel1x1", {8, 1, 1, 4}, 2, 1}};
  for (const Other& o : others) {
    Ref<DirectConv2D> layer = make(ConvClass::Conv2DAvx, o.weights, {}, o.stride, o.stride, false, same, o.dilation,
                                   o.dilation, 1);
    layer->run(randomFloats({7, 9, o.weights[3]}, 1), nullptr);
    EXPECT_FALSE(layer->ranFewChannelRows()) << o.name;
  }
  Ref<DirectConv2D> narrow = make(ConvClass::Conv2D, {8, 3, 3, 3}, {}, 1, 1, false, same, 1, 1, 1);
  narrow->run(randomFloats({5, 9, 3}, 1), nullptr);
  EXPECT_FALSE(narrow->ranFewChannelRows()) << "128-bit form";
}

// A zero input under negative weights and a bias of -0: every product is
// -0 and so is each lane tree, but 1 to 4 input channels give 9 to 36
// positions, never a multiple of eight, so the chains run past the window
// and every sum is +0 (the + 0 the member folds into the bias), in the
// sixteen-pixel steps and the one-block steps after them alike.  Cases:
// one and two pairs of pack blocks, a three-block step before a pair, one
// and four input channels; widths with steps, a block and part of one.
TEST(ConvFloatRowsFewChannels, SignOfZeroSumsAsTheLaneModelGives) {
  if (!tessel::cpuHasAvx()) GTEST_SKIP() << "no AVX and FMA";
  struct Zero {
    int64_t outputs, inputs, width;
  };
  for (const Zero& t : {Zero{16, 3, 41}, Zero{8, 3, 16}, Zero{12, 3, 35}, Zero{20, 1, 33}, Zero{8, 4, 27}}) {
    const std::string what = std::to_string(t.inputs) + " to " + std::to_string(t.outputs) + ", width " +
                             std::to_string(t.width);
    Ref<Tensor> w = floats({t.outputs, 3, 3, t.inputs},
                           std::vector<float>(static_cast<size_t>(t.outputs * 9 * t.inputs), -0.5f));
    Ref<Tensor> b = floats({t.outputs}, std::vector<float>(static_cast<size_t>(t.outputs), -0.0f));
    Ref<DirectConv2D> layer(static_cast<DirectConv2D*>(
        tessel::createCpuConv2DAs(ConvClass::Conv2DAvx, 1, 1, false, 0, same, w.get(), nullptr, b.get(), 1, 1)));
    Ref<Tensor> input = floats({3, t.width, t.inputs}, std::vector<float>(static_cast<size_t>(3 * t.width * t.inputs), 0.0f));
    Ref<Tensor> out = layer->run(input, nullptr);
    ASSERT_TRUE(layer->ranFewChannelRows()) << what;
    std::vector<float> got = raw<float>(*out);
    expectSameBits(got, modelOf(*layer, *input, *out, std::vector<float>(got.size(), 1.0f)), what);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_FALSE(std::signbit(got[i])) << what << " element " << i;
  }
}

// The layers the wide direct members of both forms serve: 3x3 kernels of
// dilation 1 over 5 to 40 input channels (multiples of 8 and not: the
// 256-bit chains past the window), 4 to 36 outputs (a last group of four,
// odd counts of groups), strides 1 and 2, same, valid and wider padding,
// every activation (code 4 to UInt8), widths that end in part of a block
// (19 and 25 against blocks of 3, 6 and 12, and a single column), stride
// 3, padding wider than the kernel reaches, UInt8 input with a record;
// rows of more blocks than a run of the 256-bit member holds, with chains
// cut into segments (61 and 64 inputs), chains past the window among
// them (61).
std::vector<FloatCase> buildWideCases(std::vector<std::string>& names) {
  names.reserve(64);
  struct Pad {
    const char* name;
    Padding padding;
  };
  const Pad pads[] = {{"Same", same}, {"Valid", valid}, {"Pad2", Padding{2, 2}}};
  const int64_t outputs[] = {4, 8, 12, 16, 20, 24, 36};
  std::vector<FloatCase> cases;
  int n = 0;
  for (int64_t cin : {5, 8, 13, 16, 40})
    for (int stride : {1, 2})
      for (const Pad& pad : pads) {
        const int act = n % 6;
        const int64_t cout = outputs[n % 7];
        const int64_t width = n % 3 == 0 ? 25 : 19;
        ++n;
        names.push_back("Wide" + std::to_string(cin) + "to" + std::to_string(cout) + "Stride" + std::to_string(stride) +
                        pad.name + "Act" + std::to_string(act) + "W" + std::to_string(width));
        cases.push_back(FloatCase{names.back().c_str(), {cout, 3, 3, cin}, {}, stride, false, pad.padding, 1, 1, act,
                                  {stride == 1 ? 5 : 9, width, cin}});
      }
  cases.push_back(FloatCase{"WideOneColumn", {16, 3, 3, 12}, {}, 1, false, same, 1, 1, 1, {4, 1, 12}});
  cases.push_back(FloatCase{"WideStride2OneColumn", {20, 3, 3, 9}, {}, 2, false, same, 1, 1, 3, {5, 2, 9}});
  cases.push_back(FloatCase{"WideAlpha", {8, 3, 3, 24}, {}, 1, false, same, 1, 1, 4, {4, 13, 24}});
  cases.push_back(FloatCase{"WideSigmoid12", {12, 3, 3, 12}, {}, 1, false, same, 1, 1, 2, {4, 14, 12}});
  cases.push_back(FloatCase{"WideStride3", {8, 3, 3, 9}, {}, 3, false, same, 1, 1, 1, {10, 17, 9}});
  cases.push_back(FloatCase{"WidePaddingPastTheKernel", {12, 3, 3, 6}, {}, 1, false, Padding{2, 3}, 1, 1, 0, {3, 5, 6}});
  cases.push_back(FloatCase{"WideRuns61to32", {32, 3, 3, 61}, {}, 1, false, same, 1, 1, 1, {4, 40, 61}});
  cases.push_back(FloatCase{"WideRuns64to36Stride2", {36, 3, 3, 64}, {}, 2, false, valid, 1, 1, 3, {7, 83, 64}});
  addByteInputCases(cases, names, "Wide", {12, 3, 3, 10}, {7, 15, 10});
  // Runs that store their sums to a Float32 output themselves (four whole
  // groups; 40 outputs leave a fifth group to the store step): each code
  // stored on whole vectors (7 is an identity code), rows that end within
  // the first run (37 columns), with a whole run of 24 blocks (72), one
  // column into the second run (73), and in the second run's last block
  // part of the way (143), chains past the window (20 inputs); and rows of
  // two runs whose sums go through the store step (sigmoid, code 4 to
  // UInt8) with chains cut into segments (64 and 61 inputs).
  struct Stored {
    int64_t outputs, inputs, width;
    int act;
  };
  for (const Stored& t : {Stored{32, 16, 72, 0}, Stored{32, 20, 73, 1}, Stored{40, 16, 143, 3},
                          Stored{32, 20, 143, 7}, Stored{40, 20, 37, 0}, Stored{32, 64, 80, 2},
                          Stored{36, 61, 77, 4}}) {
    names.push_back("WideRuns" + std::to_string(t.inputs) + "to" + std::to_string(t.outputs) + "Act" +
                    std::to_string(t.act) + "W" + std::to_string(t.width));
    cases.push_back(FloatCase{names.back().c_str(), {t.outputs, 3, 3, t.inputs}, {}, 1, false, same, 1, 1, t.act,
                              {4, t.width, t.inputs}});
  }
  return cases;
}

// Built once: the cases keep pointers into the names.
const std::vector<FloatCase>& wideCases() {
  static std::vector<std::string> names;
  static const std::vector<FloatCase> cases = buildWideCases(names);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(WideDirect, ConvFloatRows, ::testing::ValuesIn(wideCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The wide members serve exactly the layers they are built for, in both
// forms (the 256-bit one leaves 1 to 4 input channels to the few-channel
// member); every other layer keeps the general member.
TEST(ConvFloatRowsWide, ServesOnlyTheLayersItIsBuiltFor) {
  for (ConvClass form : forms()) {
    const std::string what = form == ConvClass::Conv2DAvx ? " 256-bit" : " 128-bit";
    for (const FloatCase& c : wideCases()) {
      Ref<DirectConv2D> layer = make(form, c.weights, c.pointwise, c.stride, c.stride, c.deconv, c.padding,
                                     c.dilationX, c.dilationY, c.activation);
      layer->run(c.bytesIn ? bytes(c.input, 1) : randomFloats(c.input, 1), nullptr);
      EXPECT_TRUE(layer->ranWideRows()) << c.name << what;
      EXPECT_FALSE(layer->ranFewChannelRows()) << c.name << what;
    }
    struct Other {
      const char* name;
      Shape weights;
      int32_t stride, dilation;
    };
    const Other others[] = {{"Dilated", {8, 3, 3, 8}, 1, 2},   {"Kernel5x3", {8, 5, 3, 8}, 1, 1},
                            {"Unpacked", {6, 3, 3, 8}, 1, 1},  {"Kernel1x1", {8, 1, 1, 8}, 2, 1},
                            {"Depthwise", {8, 3, 3}, 1, 1}};
    for (const Other& o : others) {
      Ref<DirectConv2D> layer =
          make(form, o.weights, {}, o.stride, o.stride, false, same, o.dilation, o.dilation, 1);
      layer->run(randomFloats({7, 9, 8}, 1), nullptr);
      EXPECT_FALSE(layer->ranWideRows()) << o.name << what;
    }
    Ref<DirectConv2D> deconv = make(form, {8, 4, 4, 8}, {}, 2, 2, true, same, 1, 1, 1);
    deconv->run(randomFloats({4, 5, 8}, 1), nullptr);
    EXPECT_FALSE(deconv->ranWideRows()) << "deconvolution" << what;
    Ref<DirectConv2D> few = make(form, {8, 3, 3, 3}, {}, 1, 1, false, same, 1, 1, 1);
    few->run(randomFloats({5, 9, 3}, 1), nullptr);
    EXPECT_EQ(few->ranWideRows(), form == ConvClass::Conv2D) << "three inputs" << what;
  }
}

// The 128-bit form's wide member in both its encodings: eight channels a
// vector on 256-bit registers where the processor has AVX, four in SSE2
// with AVX masked off; each bit for bit the 128-bit lane model on every
// wide layer (so both give the same bytes).
TEST(ConvFloatRowsWide, BothEncodingsOfThe128BitMemberGiveTheLaneModelsBits) {
  for (bool avx : {true, false}) {
    if (avx && !tessel::cpuHasAvx()) continue;
    tessel::ScopedProcessorFeatureMask mask({avx, avx, avx});
    const std::string encoding = avx ? " on 256-bit registers" : " in SSE2";
    for (const FloatCase& c : wideCases())
      expectLaneModelBits(c, ConvClass::Conv2D, [&](const DirectConv2D& layer, const std::string& what) {
        EXPECT_TRUE(layer.ranWideRows()) << what << encoding;
        EXPECT_EQ(layer.ranWideRowsVex(), avx) << what << encoding;
      });
  }
}

// A zero input under negative weights and a bias of -0: every product is
// -0, so a lane chain ends at -0 unless it ran past the window (+ 0 gives
// +0), and a sum from zero (128-bit) is +0.  Five input channels give
// 45 positions (the 256-bit chains 5 .. 7 run past the window), eight give
// 72 (none does).  The outputs' bits follow the lane model.
TEST(ConvFloatRowsWide, SignOfZeroSumsAsTheLaneModelGives) {
  for (int64_t cin : {5, 8})
    for (ConvClass form : forms()) {
      const std::vector<float> minusZero(8, -0.0f);
      Ref<Tensor> w = floats({8, 3, 3, cin}, std::vector<float>(static_cast<size_t>(8 * 9 * cin), -0.5f));
      Ref<Tensor> b = floats({8}, minusZero);
      Ref<DirectConv2D> layer(static_cast<DirectConv2D*>(
          tessel::createCpuConv2DAs(form, 1, 1, false, 0, same, w.get(), nullptr, b.get(), 1, 1)));
      Ref<Tensor> input = floats({3, 8, cin}, std::vector<float>(static_cast<size_t>(3 * 8 * cin), 0.0f));
      Ref<Tensor> out = layer->run(input, nullptr);
      ASSERT_TRUE(layer->ranWideRows());
      std::vector<float> got = raw<float>(*out);
      const std::string what = std::to_string(cin) + " inputs, lanes " + std::to_string(lanesOf(form));
      expectSameBits(got, modelOf(*layer, *input, *out, std::vector<float>(got.size(), 1.0f)), what);
      const bool negative = form == ConvClass::Conv2DAvx && cin == 8;
      for (float v : got) ASSERT_EQ(std::signbit(v), negative) << what;
    }
}

// Infinite input values outside the window's reach stay out of it: the
// chains past the window and the padding columns read zeros, never a
// neighbouring pixel or row.
TEST(ConvFloatRowsWide, ReadsOnlyEachPixelsWindow) {
  for (ConvClass form : forms()) {
    Ref<DirectConv2D> layer = make(form, {8, 3, 3, 13}, {}, 1, 1, false, valid, 1, 1, 0);
    // Rows 0 .. 2 and columns 0 .. 7 are the window of the output row; the
    // ninth column and the fourth row are infinite.
    std::vector<float> v = values(4 * 9 * 13, 7);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 9; ++x)
        if (y == 3 || x == 8)
          for (int c = 0; c < 13; ++c) v[static_cast<size_t>((y * 9 + x) * 13 + c)] = std::numeric_limits<float>::infinity();
    Ref<Tensor> input = floats({4, 9, 13}, v);
    Ref<Tensor> out = layer->run(input, nullptr);
    ASSERT_TRUE(layer->ranWideRows());
    ASSERT_EQ(out->shape(), (Shape{2, 7, 8}));
    std::vector<float> got = raw<float>(*out);
    for (int x = 0; x < 6; ++x)
      for (int o = 0; o < 8; ++o)
        EXPECT_TRUE(std::isfinite(got[static_cast<size_t>(x * 8 + o)])) << x << " lanes " << lanesOf(form);
    expectSameBits(got, modelOf(*layer, *input, *out, std::vector<float>(got.size(), 0.0f)),
                   "lanes " + std::to_string(lanesOf(form)));
  }
}

// Activation 4 by path: the single-value code truncates, the four-value
// routine rounds.
TEST(ConvFloatRowsAlpha, BytesOfTheSingleValueCodeAndOfTheFourValueRoutine) {
  const std::vector<float> biases{-2.6f, -2.5f, 0.0f, 2.49f, 2.5f};
  for (ConvClass form : forms()) {
    // Zero weights: every output is its channel's activated bias.
    Ref<DirectConv2D> layer = make(form, {5, 3, 3, 2}, {}, 1, 1, false, same, 1, 1, 4, &biases, 0.0f);
    Ref<Tensor> out = layer->run(randomFloats({2, 3, 2}, 1), nullptr);
    std::vector<uint8_t> got = raw<uint8_t>(*out);
    for (size_t p = 0; p < 6; ++p)
      EXPECT_EQ(std::vector<uint8_t>(got.begin() + 5 * p, got.begin() + 5 * p + 5),
                (std::vector<uint8_t>{0, 0, 127, 254, 255}))
          << lanesOf(form);
    // The depthwise four- and eight-channel steps call the four-value routine.
    const std::vector<float> zeros(8, 0.0f);
    Ref<DirectConv2D> dw = make(form, {8, 3, 3}, {}, 1, 1, false, same, 1, 1, 4, &zeros, 0.0f);
    std::vector<uint8_t> d = raw<uint8_t>(*dw->run(randomFloats({2, 2, 8}, 1), nullptr));
    EXPECT_EQ(d, std::vector<uint8_t>(32, 128)) << lanesOf(form);
  }
}

TEST(ConvFloatRowsAlpha, SixteenChannelPathRoundsOnlyWholeGroupsOfFour) {
  const std::vector<float> zero{0.0f};
  for (ConvClass form : forms()) {
    Ref<DirectConv2D> layer = make(form, {1, 1, 1, 16}, {}, 1, 1, false, same, 1, 1, 4, &zero, 0.0f);
    std::vector<uint8_t> got = raw<uint8_t>(*layer->run(randomFloats({2, 6, 16}, 1), nullptr));
    // Pixels 0 .. 3 of each row from the path (rounded), 4 and 5 truncated.
    EXPECT_EQ(got, (std::vector<uint8_t>{128, 128, 128, 128, 127, 127, 128, 128, 128, 128, 127, 127}))
        << lanesOf(form);
  }
}

// A stand-in concatenation: records the announced input shapes.
class FakeConcat : public tessel::Layer {};

// Linked at channel 16 of a 64-channel buffer: channels 16 .. 23 written as
// the model says, all others keep their sentinel, also in the zero rows and
// columns of the pointwise rows and past the blocks of the wide members.
TEST(ConvFloatRowsConcat, WritesOnlyItsOwnChannels) {
  struct Case {
    Shape weights;
    Padding padding;
    int32_t activation;
  };
  const Case cases[] = {{{8, 3, 3, 4}, same, 1}, {{8, 1, 1, 4}, Padding{2, 1}, 0}, {{8, 3, 3, 4}, same, 4},
                        {{8, 3, 3}, same, 0},       {{8, 3, 3, 12}, same, 1},           {{8, 3, 3, 12}, same, 4}};
  for (ConvClass form : forms())
    for (const Case& c : cases) {
      Ref<FakeConcat> concat(new FakeConcat);
      concat->setInputShape(0, Shape{5, 6, 16});
      Ref<DirectConv2D> layer = make(form, c.weights, {}, 1, 1, false, c.padding, 1, 1, c.activation);
      const int64_t cin = c.weights.size() == 4 ? c.weights[3] : c.weights[0];
      const int64_t pad = c.padding.mode == 2 ? c.padding.amount : 0;
      Ref<Tensor> input = randomFloats({5 - 2 * pad, 6 - 2 * pad, cin}, 4);
      layer->linkConcatOutput(concat.get(), 1);
      layer->pushSize(*input);
      ASSERT_EQ(layer->outputChannelOffset, 16);
      const TensorType type = c.activation == 4 ? TensorType::u8 : TensorType::f32;
      Ref<Tensor> buffer(new Tensor(type, Shape{5, 6, 64}));
      buffer->fillRange(7.0, 0, buffer->elementCount());
      const std::string what = ::testing::PrintToString(c.weights) + " lanes " + std::to_string(lanesOf(form));
      if (type == TensorType::u8) {
        std::vector<uint8_t> before = raw<uint8_t>(*buffer);
        layer->run(input, buffer);
        std::vector<uint8_t> got = raw<uint8_t>(*buffer);
        expectSameBits(got, modelOf(*layer, *input, *buffer, before), what);
        for (size_t i = 0; i < got.size(); ++i)
          if (i % 64 < 16 || i % 64 >= 24) {
            ASSERT_EQ(got[i], 7) << what << " element " << i;
          }
      } else {
        std::vector<float> before = raw<float>(*buffer);
        layer->run(input, buffer);
        std::vector<float> got = raw<float>(*buffer);
        expectSameBits(got, modelOf(*layer, *input, *buffer, before), what);
        for (size_t i = 0; i < got.size(); ++i)
          if (i % 64 < 16 || i % 64 >= 24) {
            ASSERT_EQ(got[i], 7.0f) << what << " element " << i;
          }
      }
    }
}

// The 2x2 stride-2 deconvolution with padding 1: output (x, y) reads input
// ((x + 1) >> 1, (y + 1) >> 1) through kernel tap ((y + 1) mod 2 + 1) mod 2,
// ((x + 1) mod 2 + 1) mod 2.
TEST(ConvFloatRowsDeconvolution, PhaseOfEachOutputPixel) {
  for (ConvClass form : forms()) {
    Ref<Tensor> w = floats({1, 2, 2, 1}, {1, 10, 100, 1000});
    Ref<DirectConv2D> layer(static_cast<DirectConv2D*>(
        tessel::createCpuConv2DAs(form, 2, 2, true, 0, same, w.get(), nullptr, nullptr, 1, 1)));
    Ref<Tensor> input = floats({3, 4, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    Ref<Tensor> out = layer->run(input, nullptr);
    ASSERT_EQ(out->shape(), (Shape{4, 6, 1}));
    std::vector<float> got = contents(*out);
    const float tap[2][2] = {{1, 10}, {100, 1000}};
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        const int iy = (y + 1) >> 1, ix = (x + 1) >> 1;
        const float v = static_cast<float>(iy * 4 + ix + 1) * tap[((y + 1) % 2 + 1) % 2][((x + 1) % 2 + 1) % 2];
        EXPECT_EQ(got[static_cast<size_t>(y * 6 + x)], v) << "(" << x << ", " << y << ") lanes " << lanesOf(form);
      }
  }
}

// In place, the last run of a 12-channel pixel reads only its own four
// channels: an infinite neighbour does not reach it through the zero weights.
TEST(ConvFloatRowsPointwise, LastRunReadsNothingOfTheNextPixel) {
  for (ConvClass form : forms()) {
    Ref<DirectConv2D> layer = make(form, {8, 1, 1, 12}, {}, 1, 1, false, same, 1, 1, 0);
    std::vector<float> v = values(2 * 12, 5);
    for (int c = 0; c < 12; ++c) v[static_cast<size_t>(12 + c)] = std::numeric_limits<float>::infinity();
    Ref<Tensor> out = layer->run(floats({1, 2, 12}, v), nullptr);
    std::vector<float> got = contents(*out);
    for (int o = 0; o < 8; ++o) EXPECT_TRUE(std::isfinite(got[static_cast<size_t>(o)])) << o << " lanes " << lanesOf(form);
  }
}

class ConvFloatRowsPairs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tessel::cpuHasAvx()) GTEST_SKIP() << "no AVX and FMA";
  }
};

// Zero weights and biases under activation 4: a paired pixel (the
// four-value routine) gives 128, a pixel computed alone 127.  Width 5,
// same padding: pixel 0 has a column left of the image, pixels 1 and 2
// pair, pixel 3's neighbour reaches past the row, so 3 and 4 are alone.
TEST_F(ConvFloatRowsPairs, PairRuleAtTheEdges) {
  const std::vector<float> zeros(8, 0.0f);
  struct Case {
    int32_t dilationX, dilationY;
    std::vector<uint8_t> row;
  };
  const Case cases[] = {{1, 1, {127, 128, 128, 127, 127}},
                        {1, 2, {127, 128, 128, 127, 127}},  // rows two apart still pair
                        {2, 1, {127, 127, 127, 127, 127}}};  // no pair mode with dilationX
  for (const Case& c : cases) {
    Ref<DirectConv2D> layer =
        make(ConvClass::Conv2DAvx, {8, 3, 3, 4}, {}, 1, 1, false, same, c.dilationX, c.dilationY, 4, &zeros, 0.0f);
    ASSERT_TRUE(layer->pack8);
    std::vector<uint8_t> got = raw<uint8_t>(*layer->run(randomFloats({3, 5, 4}, 2), nullptr));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        for (int o = 0; o < 8; ++o)
          ASSERT_EQ(got[static_cast<size_t>((y * 5 + x) * 8 + o)], c.row[static_cast<size_t>(x)])
              << "dilation " << c.dilationX << "x" << c.dilationY << " pixel " << x << " row " << y;
  }
}

// The two-pixel step gives every pixel the sums of the single-pixel step.
TEST_F(ConvFloatRowsPairs, TwoPixelAndSinglePixelSumsAreEqual) {
  struct Case {
    Shape weights, input;
    int32_t dilationY;
  };
  const Case cases[] = {{{8, 3, 3, 4}, {4, 9, 4}, 1}, {{12, 3, 3, 24}, {5, 8, 24}, 2}, {{8, 1, 1, 12}, {3, 7, 12}, 1}};
  for (const Case& c : cases) {
    Ref<DirectConv2D> layer = make(ConvClass::Conv2DAvx, c.weights, {}, 1, 1, false, same, 1, c.dilationY, 0);
    Ref<Tensor> input = randomFloats(c.input, 3);
    Ref<Tensor> out = layer->run(input, nullptr);
    std::vector<float> got = raw<float>(*out);
    expectSameBits(got, modelOf(*layer, *input, *out, std::vector<float>(got.size()), false),
                   ::testing::PrintToString(c.weights));
  }
}

}  // namespace
}  // namespace convtest
