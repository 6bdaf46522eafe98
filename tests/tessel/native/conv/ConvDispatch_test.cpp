// The factory and the row dispatch of the processor convolutions, run for
// real: (weights, strides, dilation, padding, crop, element types,
// activation, processor features) -> class and the member that ran.
// Layers that meet a row's condition without meeting what its member
// assumes must reach a member that computes them, with the model's bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <string>

#include "ConvQuantTestSupport.h"
#include "tessel/native/conv/Conv2DWinograd.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/graph/ConvolutionFactory.h"

namespace convtest {
namespace {

using tessel::ProcessorFeatureMask;
using tessel::ScopedProcessorFeatureMask;

const TensorType u8 = TensorType::u8, f32 = TensorType::f32;

// Callers ask this while no mask is in force, so the answer describes the machine itself and
// selects which expected member applies.
bool machineHasAvx2() { return tessel::processorFeatures().hasAvx2(); }

// The tables below fill this by position, so fields must keep their order and a new one belongs at
// the end with a default. A row that gives only a name and weights means a 7x8 UInt8 input and
// UInt8 output, stride 1, same padding and no activation. A row that wants a smaller image has to
// spell out every field before height, as "1x1 128" does to reach 3, 4.
struct LayerCase {
  const char* what;
  Shape weights;
  int strideY = 1, strideX = 1;
  int activation = 0;
  TensorType in = u8, out = u8;
  int dilation = 1;
  Padding padding = same;
  int crop = 0;
  int bound = 0;  // an output size bound of the input's size less this
  bool deconvolution = false;
  Shape pointwise = {};
  int height = 7, width = 8;
};

struct Ran {
  Ref<DirectConv2D> layer;
  Ref<Tensor> input, output;
  std::string member;
};

// Makes the layer of `form`, gives a UInt8-input layer statistics and an
// input with a record, links a Float32 buffer where a UInt8 input is to
// give Float32, runs it and names the member that ran.
Ran runLayer(const LayerCase& c, ConvClass form, uint32_t seed, tessel::WorkerPool* workers = nullptr) {
  Ran r;
  // The tensors take the seeds from seed to seed + 3. The table tests step by 10, so no two rows
  // share data.
  Ref<Tensor> w = randomFloats(c.weights, seed);
  // The bias counts the outputs: those of a separable layer come from the pointwise tensor, the
  // others from the first weight dimension.
  Ref<Tensor> b = randomFloats({c.pointwise.empty() ? c.weights[0] : c.pointwise[0]}, seed + 1);
  Ref<Tensor> pw = c.pointwise.empty() ? nullptr : randomFloats(c.pointwise, seed + 2);
  // createCpuConv2DAs builds the form asked for and bypasses the factory's choice. The static_cast
  // checks nothing, so it is valid only for the direct forms that the tests pass; a Winograd form
  // is a different class.
  r.layer = Ref<DirectConv2D>(static_cast<DirectConv2D*>(tessel::createCpuConv2DAs(
      form, c.strideY, c.strideX, c.deconvolution, c.activation, c.padding, w.get(), pw.get(), b.get(), c.dilation,
      c.dilation)));
  if (c.crop) r.layer->setOutputCrop(c.crop, c.crop);
  if (c.bound) r.layer->setOutputSize(c.width - c.bound, c.height - c.bound);
  if (workers) r.layer->setWorkerPool(workers);
  // Only 4-D weights name their input channels, in the last dimension; depthwise and separable
  // weights take as many as their first dimension. For "separable", {8, 3, 3} with {16, 8} reads 8
  // channels and gives 16.
  const int cin = c.pointwise.empty() && c.weights.size() == 4 ? static_cast<int>(c.weights[3])
                                                                : static_cast<int>(c.weights[0]);
  // A UInt8 run needs two records before run: statistics on the layer for its output codes, and a
  // record on the input that says what the input codes mean.
  if (c.in == u8) {
    recordOutputStatistics(*r.layer);
    r.input = bytes({c.height, c.width, cin}, seed + 3);
    r.input->setQuantization(inputRecord(cin));
  } else {
    r.input = randomFloats({c.height, c.width, cin}, seed + 3);
  }
  // Declared outside the block because both must live until run is done: the link passes the layer
  // as a raw pointer, and the buffer receives the output.
  Ref<tessel::Layer> concat;
  Ref<Tensor> buffer;
  // Left to itself, a layer with statistics answers UInt8 input with UInt8. Handing it a Float32
  // buffer as a concatenation output is how these cases get floats.
  if (c.in == u8 && c.out == f32) {
    concat = new tessel::Layer;
    r.layer->linkConcatOutput(concat.get(), 0);
    // pushSize works out the output size from the input, which the buffer's shape needs before
    // anything has run.
    r.layer->pushSize(*r.input);
    buffer = new Tensor(f32, Shape{r.layer->outputHeight, r.layer->outputWidth, r.layer->outputChannels});
  }
  r.output = r.layer->run(r.input, buffer);
  EXPECT_EQ(r.output->type(), c.out) << c.what;
  // The name depends on the form and on the choice recorded by the last run, so this must follow
  // run. A Conv2DAvx layer can report a Conv2D member, which is how a fall back to the 128-bit
  // rows shows.
  r.member = tessel::convRowKernelName(form, r.layer->lastRowChoice());
  return r;
}

// Runs the case on Conv2D, on Conv2DAvx as the machine is, and on
// Conv2DAvx with AVX2 and with AVX switched off.
struct Expected {
  const char* conv2d;
  const char* avx;        // with AVX2
  const char* avxNarrow;  // without AVX2 (or without AVX and FMA)
};

// All four runs use the same seed, so weights and input are equal and only the form and the
// features can change the member.
void expectMembers(const LayerCase& c, const Expected& e, uint32_t seed) {
  SCOPED_TRACE(c.what);
  ::testing::internal::CaptureStdout();  // row 1 announces itself
  EXPECT_EQ(runLayer(c, ConvClass::Conv2D, seed).member, e.conv2d);
  EXPECT_EQ(runLayer(c, ConvClass::Conv2DAvx, seed).member, machineHasAvx2() ? e.avx : e.avxNarrow);
  // The first mask leaves AVX without AVX2, the second AVX2 without AVX. Both must end at the
  // narrow member, since the wide integer rows need the two together.
  for (ProcessorFeatureMask mask : {ProcessorFeatureMask{true, false}, ProcessorFeatureMask{false, true}}) {
    ScopedProcessorFeatureMask masked(mask);
    EXPECT_EQ(runLayer(c, ConvClass::Conv2DAvx, seed).member, e.avxNarrow) << "avx " << mask.avx;
  }
  ::testing::internal::GetCapturedStdout();
}

// In the names of the direct and ReLU members the first number is the kernel volume: 3 x 3 x 16 is
// 144 and 3 x 3 x 32 is 288, while 3 x 3 x 48 is 432, which has no member of its own and goes to
// Any. The second number is the output count, where 16 and 32 are singled out in some volumes and
// the rest go to Any.
TEST(ConvDispatch, EveryRowOfTheDirectForms) {
  testhost::connectInProcess();
  struct Row {
    LayerCase layer;
    Expected member;
  };
  // Sets the activation after the row is written, so "ReLU 576" runs with activation 1 although
  // its initializer has 0 in that place.
  const auto relu = [](LayerCase c) {
    c.activation = 1;
    return c;
  };
  // The 1x1 sizes differ by form. The 128-bit form takes 24 inputs to <32> and 40 to <48>, while
  // the 256-bit form has <24> and <40>; 20 is not a multiple of 8 and goes to Any in both. The
  // ReLU members are chosen only by the 256-bit form with AVX2 and want outputs in eights: 8 and
  // 16 qualify, 12 goes to the direct rows. Where the third name still begins with Conv2DAvx, the
  // form alone decides the member and the features do not.
  const std::vector<Row> rows = {
      // Row 1 and its neighbour: UInt8 1x1 into a Float32 buffer.
      {{"1x1 codes to float", {8, 1, 1, 16}, 1, 1, 0, u8, f32},
       {"Conv2D::runQuantPointwiseRowsToF32", "Conv2DAvx::runQuantPointwiseRowsToF32",
        "Conv2DAvx::runQuantPointwiseRowsToF32"}},
      {{"1x1 ReLU to float", {8, 1, 1, 16}, 1, 1, 1, u8, f32},
       {"Conv2D::runDirectU8InRows", "Conv2DAvx::runDirectU8InRows", "Conv2DAvx::runDirectU8InRows"}},
      // Row 2, every size of both forms.
      {{"1x1 16", {8, 1, 1, 16}},
       {"Conv2D::runQuantPointwiseRows<16>", "Conv2DAvx::runQuantPointwiseRows<16>",
        "Conv2D::runQuantPointwiseRows<16>"}},
      {{"1x1 20", {8, 1, 1, 20}},
       {"Conv2D::runQuantPointwiseRows<Any>", "Conv2DAvx::runQuantPointwiseRows<Any>",
        "Conv2D::runQuantPointwiseRows<Any>"}},
      {{"1x1 24", {8, 1, 1, 24}},
       {"Conv2D::runQuantPointwiseRows<32>", "Conv2DAvx::runQuantPointwiseRows<24>",
        "Conv2D::runQuantPointwiseRows<32>"}},
      {{"1x1 32", {8, 1, 1, 32}},
       {"Conv2D::runQuantPointwiseRows<32>", "Conv2DAvx::runQuantPointwiseRows<32>",
        "Conv2D::runQuantPointwiseRows<32>"}},
      {{"1x1 40", {8, 1, 1, 40}},
       {"Conv2D::runQuantPointwiseRows<48>", "Conv2DAvx::runQuantPointwiseRows<40>",
        "Conv2D::runQuantPointwiseRows<48>"}},
      {{"1x1 48", {8, 1, 1, 48}},
       {"Conv2D::runQuantPointwiseRows<48>", "Conv2DAvx::runQuantPointwiseRows<48>",
        "Conv2D::runQuantPointwiseRows<48>"}},
      {{"1x1 64", {8, 1, 1, 64}},
       {"Conv2D::runQuantPointwiseRows<64>", "Conv2DAvx::runQuantPointwiseRows<64>",
        "Conv2D::runQuantPointwiseRows<64>"}},
      {{"1x1 128", {8, 1, 1, 128}, 1, 1, 0, u8, u8, 1, same, 0, 0, false, {}, 3, 4},
       {"Conv2D::runQuantPointwiseRows<128>", "Conv2DAvx::runQuantPointwiseRows<128>",
        "Conv2D::runQuantPointwiseRows<128>"}},
      {{"1x1 256", {8, 1, 1, 256}, 1, 1, 0, u8, u8, 1, same, 0, 0, false, {}, 3, 4},
       {"Conv2D::runQuantPointwiseRows<256>", "Conv2DAvx::runQuantPointwiseRows<256>",
        "Conv2D::runQuantPointwiseRows<256>"}},
      // Row 3.
      {{"depthwise", {8, 3, 3}},
       {"Conv2D::runQuantDepthwiseRows", "Conv2D::runQuantDepthwiseRows", "Conv2D::runQuantDepthwiseRows"}},
      {{"depthwise 5x5 stride 2", {8, 5, 5}, 2, 2, 1},
       {"Conv2D::runQuantDepthwiseRows", "Conv2D::runQuantDepthwiseRows", "Conv2D::runQuantDepthwiseRows"}},
      // Row 4.
      {{"stride 2, 3 channels", {8, 3, 3, 3}, 2, 2, 1},
       {"Conv2D::runQuantStride2Rows<3>", "Conv2DAvx::runQuantStride2Rows<3>", "Conv2D::runQuantStride2Rows<3>"}},
      {{"stride 2, 6 channels", {16, 3, 3, 6}, 2, 2, 1},
       {"Conv2D::runQuantStride2Rows<Any>", "Conv2DAvx::runQuantStride2Rows<Any>",
        "Conv2D::runQuantStride2Rows<Any>"}},
      {{"stride 2 linear", {8, 3, 3, 3}, 2, 2, 0},
       {"Conv2D::runQuantDirectRows<Any,Any>", "Conv2DAvx::runQuantDirectRows<Any,Any>",
        "Conv2D::runQuantDirectRows<Any,Any>"}},
      // Rows 5 to 9 by volume and output channels; the ReLU multiples.
      {{"144 16", {16, 3, 3, 16}},
       {"Conv2D::runQuantDirectRows<144,16>", "Conv2DAvx::runQuantDirectRows<144,16>",
        "Conv2D::runQuantDirectRows<144,16>"}},
      {{"144 32", {32, 3, 3, 16}, 1, 1, 2},
       {"Conv2D::runQuantDirectRows<144,32>", "Conv2DAvx::runQuantDirectRows<144,32>",
        "Conv2D::runQuantDirectRows<144,32>"}},
      {{"144 24", {24, 3, 3, 16}, 1, 1, 5},
       {"Conv2D::runQuantDirectRows<144,Any>", "Conv2DAvx::runQuantDirectRows<144,Any>",
        "Conv2D::runQuantDirectRows<144,Any>"}},
      {{"288 16", {16, 3, 3, 32}},
       {"Conv2D::runQuantDirectRows<288,16>", "Conv2DAvx::runQuantDirectRows<288,16>",
        "Conv2D::runQuantDirectRows<288,16>"}},
      {{"576 32", {32, 3, 3, 64}, 1, 1, 0, u8, u8, 1, same, 0, 0, false, {}, 4, 4},
       {"Conv2D::runQuantDirectRows<576,32>", "Conv2DAvx::runQuantDirectRows<576,32>",
        "Conv2D::runQuantDirectRows<576,32>"}},
      {{"1152 12", {12, 3, 3, 128}, 1, 1, 0, u8, u8, 1, same, 0, 0, false, {}, 3, 3},
       {"Conv2D::runQuantDirectRows<1152,Any>", "Conv2DAvx::runQuantDirectRows<1152,Any>",
        "Conv2D::runQuantDirectRows<1152,Any>"}},
      {{"any 16", {16, 3, 3, 8}, 1, 1, 3},
       {"Conv2D::runQuantDirectRows<Any,16>", "Conv2DAvx::runQuantDirectRows<Any,16>",
        "Conv2D::runQuantDirectRows<Any,16>"}},
      {relu({"ReLU 144", {16, 3, 3, 16}}),
       {"Conv2D::runQuantDirectRows<144,16>", "Conv2DAvx::runQuantReluRows<144>",
        "Conv2D::runQuantDirectRows<144,16>"}},
      {relu({"ReLU 288", {8, 3, 3, 32}}),
       {"Conv2D::runQuantDirectRows<288,Any>", "Conv2DAvx::runQuantReluRows<288>",
        "Conv2D::runQuantDirectRows<288,Any>"}},
      {relu({"ReLU 576", {8, 3, 3, 64}, 1, 1, 0, u8, u8, 1, same, 0, 0, false, {}, 4, 4}),
       {"Conv2D::runQuantDirectRows<576,Any>", "Conv2DAvx::runQuantReluRows<576>",
        "Conv2D::runQuantDirectRows<576,Any>"}},
      {relu({"ReLU 1152", {16, 3, 3, 128}, 1, 1, 0, u8, u8, 1, same, 0, 0, false, {}, 3, 3}),
       {"Conv2D::runQuantDirectRows<1152,16>", "Conv2DAvx::runQuantReluRows<1152>",
        "Conv2D::runQuantDirectRows<1152,16>"}},
      {relu({"ReLU any", {8, 3, 3, 48}}),
       {"Conv2D::runQuantDirectRows<Any,Any>", "Conv2DAvx::runQuantReluRows<Any>",
        "Conv2D::runQuantDirectRows<Any,Any>"}},
      {relu({"ReLU cout 12", {12, 3, 3, 16}}),
       {"Conv2D::runQuantDirectRows<144,Any>", "Conv2DAvx::runQuantDirectRows<144,Any>",
        "Conv2D::runQuantDirectRows<144,Any>"}},
      // Row 10 (activation 4 into UInt8) and row 11.
      {{"alpha 1x1", {8, 1, 1, 4}, 1, 1, 4, f32, u8},
       {"Conv2D::runPointwiseRowsToU8", "Conv2DAvx::runPointwiseRowsToU8", "Conv2DAvx::runPointwiseRowsToU8"}},
      {{"alpha deconvolution", {8, 4, 4, 4}, 2, 2, 4, f32, u8, 1, same, 0, 0, true},
       {"Conv2D::runDeconvRowsToU8", "Conv2DAvx::runDeconvRowsToU8", "Conv2DAvx::runDeconvRowsToU8"}},
      {{"alpha direct", {8, 3, 3, 4}, 1, 1, 4, f32, u8},
       {"Conv2D::runDirectRowsToU8", "Conv2DAvx::runDirectRowsToU8", "Conv2DAvx::runDirectRowsToU8"}},
      {{"float 1x1", {8, 1, 1, 4}, 1, 1, 1, f32, f32},
       {"Conv2D::runPointwiseRows", "Conv2DAvx::runPointwiseRows", "Conv2DAvx::runPointwiseRows"}},
      {{"float deconvolution", {8, 4, 4, 4}, 2, 2, 0, f32, f32, 1, same, 0, 0, true},
       {"Conv2D::runDeconvRows", "Conv2DAvx::runDeconvRows", "Conv2DAvx::runDeconvRows"}},
      {{"UInt8 3x3 into a Float32 buffer", {8, 3, 3, 4}, 1, 1, 2, u8, f32},
       {"Conv2D::runDirectU8InRows", "Conv2DAvx::runDirectU8InRows", "Conv2DAvx::runDirectU8InRows"}},
      {{"float direct", {8, 3, 3, 4}, 1, 1, 0, f32, f32},
       {"Conv2D::runDirectRows", "Conv2DAvx::runDirectRows", "Conv2DAvx::runDirectRows"}},
  };
  uint32_t seed = 1;
  for (const Row& row : rows) expectMembers(row.layer, row.member, seed += 10);
}

// Only the choice is checked; no layer runs. rowChoice follows the current activation: after
// setActivation(1) the same layer leaves the UInt8 rows of activation 4 for the Float32 ones.
TEST(ConvDispatch, WinogradForms) {
  Ref<Tensor> w = randomFloats({8, 3, 3, 8}, 1);
  Ref<tessel::Conv2DWinograd> wino(new tessel::Conv2DWinograd(4, same, w.get(), nullptr));
  EXPECT_EQ(tessel::convRowKernelName(wino->convClass(), wino->rowChoice()), "Conv2DWinograd::runWinogradRowsToU8");
  wino->setActivation(1);
  EXPECT_EQ(tessel::convRowKernelName(wino->convClass(), wino->rowChoice()), "Conv2DWinograd::runWinogradRows");
  Ref<tessel::Conv2DWinogradAvx> wide(new tessel::Conv2DWinogradAvx(0, same, w.get(), nullptr));
  EXPECT_EQ(tessel::convRowKernelName(wide->convClass(), wide->rowChoice()), "Conv2DWinogradAvx::runWinogradRows");
}

// The class the factory makes, as the processor is and with AVX and FMA
// switched off.
ConvClass madeClass(Shape weights, bool pointwise, int stride, bool deconvolution, bool allowWinograd, int dilation,
                    bool wantInt8) {
  Ref<Tensor> w = randomFloats(weights, 1);
  // The second dimension must equal the depthwise channel count, weights[0], or construction is
  // refused as mismatched.
  Ref<Tensor> pw = pointwise ? randomFloats({8, weights[0]}, 2) : nullptr;
  Ref<tessel::Layer> made(tessel::createCpuConv2D(stride, stride, deconvolution, 0, same, w.get(), pw.get(), nullptr,
                                                 allowWinograd, dilation, dilation, wantInt8));
  // The pointer cast gives null for a layer that is not direct. The second cast is on a reference
  // and throws std::bad_cast for any other type, so an unexpected layer fails the test instead of
  // passing for some class.
  if (auto* d = dynamic_cast<DirectConv2D*>(made.get())) return d->convClass();
  return dynamic_cast<tessel::WinogradConv2D&>(*made).convClass();
}

TEST(ConvDispatch, FactoryWithTheProcessorFeatures) {
  testhost::connectInProcess();
  const bool avx = tessel::processorFeatures().hasAvx();
  struct Case {
    const char* what;
    Shape weights;
    bool pointwise = false;
    int stride = 1;
    bool deconvolution = false, allowWinograd = true;
    int dilation = 1;
    bool wantInt8 = false;
    ConvClass withAvx, without;
  };
  // "16x16" gets the 256-bit Winograd form where AVX is present. 12 input channels stay with the
  // 128-bit Winograd form even then. The remaining rows each bring in one thing that rules
  // Winograd out (Int8 wanted, dilation 2, a pointwise tensor, Winograd not allowed) and get a
  // direct form.
  const Case cases[] = {
      {"16x16", {16, 3, 3, 16}, false, 1, false, true, 1, false, ConvClass::Conv2DWinogradAvx,
       ConvClass::Conv2DWinograd},
      {"12 in", {16, 3, 3, 12}, false, 1, false, true, 1, false, ConvClass::Conv2DWinograd, ConvClass::Conv2DWinograd},
      {"int8", {16, 3, 3, 16}, false, 1, false, true, 1, true, ConvClass::Conv2DAvx, ConvClass::Conv2D},
      {"dilation 2", {16, 3, 3, 16}, false, 1, false, true, 2, false, ConvClass::Conv2DAvx, ConvClass::Conv2D},
      {"pointwise tensor", {16, 3, 3}, true, 1, false, true, 1, false, ConvClass::Conv2DAvx, ConvClass::Conv2D},
      {"no Winograd", {16, 3, 3, 16}, false, 1, false, false, 1, false, ConvClass::Conv2DAvx, ConvClass::Conv2D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(madeClass(c.weights, c.pointwise, c.stride, c.deconvolution, c.allowWinograd, c.dilation, c.wantInt8),
              avx ? c.withAvx : c.without);
    // The mask lasts to the end of the loop body, so the expectation above runs without it and the
    // next row starts unmasked again. It leaves AVX2 on, yet cpuHasAvx2 must be false, because
    // AVX2 counts only together with AVX.
    ScopedProcessorFeatureMask noAvx({false, true});
    EXPECT_FALSE(tessel::cpuHasAvx());
    EXPECT_FALSE(tessel::cpuHasAvx2());
    EXPECT_EQ(madeClass(c.weights, c.pointwise, c.stride, c.deconvolution, c.allowWinograd, c.dilation, c.wantInt8),
              c.without);
  }
  // A 3x3 deconvolution is never a Winograd form (nor can it be made:
  // its stride would be 1).
  Ref<Tensor> w = randomFloats({16, 3, 3, 16}, 3);
  // The choice takes the AVX feature as an argument, so both answers can be checked on any machine
  // and without building a layer.
  for (bool hasAvx : {true, false})
    EXPECT_EQ(tessel::chooseConvolutionClass(hasAvx, 1, 1, true, w.get(), nullptr, true, 1, 1, false),
              hasAvx ? ConvClass::Conv2DAvx : ConvClass::Conv2D);
  EXPECT_EQ(failureOf([&] { madeClass({16, 3, 3, 16}, false, 1, true, true, 1, false); }),
            "Deconvolution stride (1x1) - but only power-of-2 supported");
  // The mask only takes away.
  {
    ScopedProcessorFeatureMask noAvx2({true, false});
    EXPECT_EQ(tessel::cpuHasAvx(), avx);
    EXPECT_FALSE(tessel::cpuHasAvx2());
  }
  // The mask ended with its block, so the processor's own answer must be back.
  EXPECT_EQ(tessel::cpuHasAvx2(), tessel::processorFeatures().hasAvx2());
}

TEST(ConvDispatch, CodesToFloatAnnounceThemselvesOncePerWorker) {
  // Row 1 prints its line once per worker whichever member serves it (a
  // strided 1x1 layer takes the generic rows); a ReLU layer does not.
  testhost::connectInProcess();
  const LayerCase plain{"1x1 codes to float", {6, 1, 1, 24}, 1, 1, 0, u8, f32};
  LayerCase strided = plain;
  strided.strideX = strided.strideY = 2;
  LayerCase rectified = plain;
  rectified.activation = 1;
  for (ConvClass form : {ConvClass::Conv2D, ConvClass::Conv2DAvx}) {
    ::testing::internal::CaptureStdout();
    // Two workers, hence the line twice. Each run is captured separately, so a missing or extra
    // line can be traced to its layer.
    Ran a = runLayer(plain, form, 5, &pool(2));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hack = lin 1x1\nhack = lin 1x1\n");
    EXPECT_EQ(a.member, std::string(form == ConvClass::Conv2D ? "Conv2D" : "Conv2DAvx") +
                            "::runQuantPointwiseRowsToF32");
    ::testing::internal::CaptureStdout();
    Ran b = runLayer(strided, form, 6, &pool(2));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hack = lin 1x1\nhack = lin 1x1\n");
    // Stride 2 rules out the pointwise member, so both forms share the generic rows. The
    // arithmetic still follows the form: the model is Pointwise256 for Conv2DAvx with AVX2 and
    // Pointwise128 otherwise.
    EXPECT_EQ(b.member, "Conv2D::runQuantGenericRows");
    // Codes of the layer's output record, as the pointwise member writes.
    const RefQuantForm model = form == ConvClass::Conv2DAvx && tessel::cpuHasAvx2() ? RefQuantForm::Pointwise256
                                                                                   : RefQuantForm::Pointwise128;
    std::vector<uint8_t> want = referenceQuantLayer(quantModelOf(*b.layer), model, codesOf(*b.input), 7, 8);
    std::vector<float> got = contents(*b.output);
    ASSERT_EQ(got.size(), want.size());
    // The Float32 buffer holds the output codes themselves, whole numbers from 0 to 255, not real
    // values. A float represents these exactly, so equality is the right test.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<float>(want[i])) << i;
    ::testing::internal::CaptureStdout();
    Ran c = runLayer(rectified, form, 7, &pool(2));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
}

// ---- layers that meet a row's condition but not its member's assumptions

enum class Oracle { Model, Depthwise, FloatWithinOneCode };

// The bytes the layer must give.
void expectReferenceBytes(const Ran& r, Oracle oracle, const std::string& what) {
  const DirectConv2D& l = *r.layer;
  const int h = static_cast<int>(r.input->shape()[0]), w = static_cast<int>(r.input->shape()[1]);
  const std::vector<uint8_t> got = codesOf(*r.output);
  if (oracle == Oracle::Model) {
    // The 128-bit model serves both forms, because the members checked this way must give the same
    // bytes in either.
    expectSameBytes(got, referenceQuantLayer(quantModelOf(l), RefQuantForm::Direct128, codesOf(*r.input), h, w),
                    what);
  } else if (oracle == Oracle::Depthwise) {
    expectSameBytes(got, referenceQuantDepthwise(quantModelOf(l), codesOf(*r.input), h, w), what);
  } else {
    // No 8-bit weights (separable): the real values of the codes through
    // the float convolution, coded by the output record.
    const tessel::QuantizationData& in = *r.input->quantization();
    std::vector<double> real = inputValues(*r.input);
    // The channel is the fastest index, so i modulo the channel count is the channel. With 8
    // channels, element 19 belongs to channel 3 and becomes offset[3] + step[3] * code.
    for (size_t i = 0; i < real.size(); ++i) {
      const size_t c = i % static_cast<size_t>(l.inputChannels);
      real[i] = in.offset[c] + in.step[c] * real[i];
    }
    std::vector<float> want = referenceConvolution(referenceOf(l), real, h, w);
    const tessel::QuantizationData& q = *l.outputQuantization;
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
      const size_t o = i % static_cast<size_t>(l.outputChannels);
      // Coding reverses the step above: with an offset of -1 and an inverse step of 100, a value
      // of 0.5 becomes code 150. The clamp holds values outside the recorded range to what a byte
      // can store.
      const double code = std::clamp(std::round(static_cast<double>((want[i] - q.offset[o]) * q.inverseStep[o])), 0.0, 255.0);
      // One code of slack, because the layer and this model round separately: a value near 150.5
      // may become 150 in one and 151 in the other.
      ASSERT_NEAR(got[i], code, 1.0) << what << " " << i;
    }
  }
}

// "1x3x48" has the same volume, 144, as a 3x3 kernel over 16 channels, so a choice by volume alone
// would send it to rows meant for 3x3. The four ReLU rows each differ from "ReLU 144" in the table
// above by one setting (strides, padding, crop or bound), which is enough to move them from
// runQuantReluRows<144> to the direct rows.
TEST(ConvDispatch, LayersOutsideTheMembersAssumptionsGetTheSafeMember) {
  testhost::connectInProcess();
  struct Case {
    LayerCase layer;
    Expected member;
    Oracle oracle = Oracle::Model;
  };
  const char* generic = "Conv2D::runQuantGenericRows";
  const Case cases[] = {
      // Volume 144 from a 1x3 kernel over 48 channels; a 5x5 kernel; a
      // dilation; separable weights; a dilated depthwise layer.
      {{"1x3x48", {8, 1, 3, 48}, 1, 1, 1}, {generic, generic, generic}},
      {{"5x5", {8, 5, 5, 4}, 1, 1, 1}, {generic, generic, generic}},
      {{"5x5 stride 2", {8, 5, 5, 3}, 2, 2, 1}, {generic, generic, generic}},
      {{"dilation 2", {16, 3, 3, 16}, 1, 1, 1, u8, u8, 2}, {generic, generic, generic}},
      {{"separable", {8, 3, 3}, 1, 1, 1, u8, u8, 1, same, 0, 0, false, {16, 8}},
       {generic, generic, generic},
       Oracle::FloatWithinOneCode},
      {{"depthwise dilation 2", {8, 3, 3}, 1, 1, 1, u8, u8, 2}, {generic, generic, generic}, Oracle::Depthwise},
      // Stride 2 on one axis; stride 2 with 4 input channels; 12 output
      // channels (whole groups of 4, not of 8).
      {{"stride 2 on x only", {8, 3, 3, 3}, 1, 2, 1},
       {"Conv2D::runQuantDirectRows<Any,Any>", "Conv2DAvx::runQuantDirectRows<Any,Any>",
        "Conv2D::runQuantDirectRows<Any,Any>"}},
      {{"stride 2, 4 channels", {8, 3, 3, 4}, 2, 2, 1},
       {"Conv2D::runQuantDirectRows<Any,Any>", "Conv2DAvx::runQuantDirectRows<Any,Any>",
        "Conv2D::runQuantDirectRows<Any,Any>"}},
      {{"stride 2, cout 12", {12, 3, 3, 3}, 2, 2, 1},
       {"Conv2D::runQuantStride2Rows<3>", "Conv2DAvx::runQuantDirectRows<Any,Any>",
        "Conv2D::runQuantStride2Rows<3>"}},
      {{"stride 2, cout 6", {6, 3, 3, 3}, 2, 2, 1},
       {"Conv2D::runQuantDirectRows<Any,Any>", "Conv2DAvx::runQuantDirectRows<Any,Any>",
        "Conv2D::runQuantDirectRows<Any,Any>"}},
      // ReLU multiples with strides (1, 3), no padding, a crop, a bound.
      {{"ReLU strides 1, 3", {16, 3, 3, 16}, 1, 3, 1},
       {"Conv2D::runQuantDirectRows<144,16>", "Conv2DAvx::runQuantDirectRows<144,16>",
        "Conv2D::runQuantDirectRows<144,16>"}},
      {{"ReLU padding 0", {16, 3, 3, 16}, 1, 1, 1, u8, u8, 1, valid},
       {"Conv2D::runQuantDirectRows<144,16>", "Conv2DAvx::runQuantDirectRows<144,16>",
        "Conv2D::runQuantDirectRows<144,16>"}},
      {{"ReLU crop", {16, 3, 3, 16}, 1, 1, 1, u8, u8, 1, same, 1},
       {"Conv2D::runQuantDirectRows<144,16>", "Conv2DAvx::runQuantDirectRows<144,16>",
        "Conv2D::runQuantDirectRows<144,16>"}},
      {{"ReLU bound", {16, 3, 3, 16}, 1, 1, 1, u8, u8, 1, same, 0, 2},
       {"Conv2D::runQuantDirectRows<144,16>", "Conv2DAvx::runQuantDirectRows<144,16>",
        "Conv2D::runQuantDirectRows<144,16>"}},
      // Strided and padded 1x1 layers.
      {{"1x1 stride 2", {8, 1, 1, 16}, 2, 2, 1}, {generic, generic, generic}},
      {{"1x1 padded", {8, 1, 1, 16}, 1, 1, 1, u8, u8, 1, Padding{2, 1}}, {generic, generic, generic}},
  };
  uint32_t seed = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer.what);
    seed += 10;
    const bool pointwise = c.layer.weights.size() == 4 && c.layer.weights[1] == 1 && c.layer.weights[2] == 1;
    // The 1x1 generic rows follow the pointwise path choice of their form.
    auto check = [&](const Ran& r, const char* want, bool wide) {
      EXPECT_EQ(r.member, want);
      if (pointwise) {
        // For 1x1 layers the bytes depend on whether the 256-bit or the 128-bit path was taken, so
        // each has its own model, and wide must agree with the features in force during the run.
        const RefQuantForm model = wide ? RefQuantForm::Pointwise256 : RefQuantForm::Pointwise128;
        expectSameBytes(codesOf(*r.output),
                        referenceQuantLayer(quantModelOf(*r.layer), model, codesOf(*r.input), c.layer.height,
                                            c.layer.width),
                        c.layer.what);
        return;
      }
      // The generic and direct members give the model's bytes; the other
      // members' own bytes are checked by their own tests.
      const std::string name = r.member;
      // The name decides whether bytes are compared. Of the members in this table, the stride-2
      // ones match neither pattern, so for them only the choice is checked here.
      const bool exact = name.find("Generic") != std::string::npos || name.find("DirectRows") != std::string::npos;
      if (exact) expectReferenceBytes(r, c.oracle, c.layer.what);
    };
    check(runLayer(c.layer, ConvClass::Conv2D, seed), c.member.conv2d, false);
    check(runLayer(c.layer, ConvClass::Conv2DAvx, seed), machineHasAvx2() ? c.member.avx : c.member.avxNarrow,
          machineHasAvx2());
    // AVX stays on and AVX2 goes off until the end of the loop body, so the run below is held to
    // the 128-bit model.
    ScopedProcessorFeatureMask narrow({true, false});
    check(runLayer(c.layer, ConvClass::Conv2DAvx, seed), c.member.avxNarrow, false);
  }
}

// ---- per-worker byte blocks

TEST(ConvDispatch, WorkerBytesFollowTheSizeAndTheWorkerCount) {
  testhost::connectInProcess();
  // Stride-2 blocks depend on the output width: a new width or a new
  // worker count frees the old blocks; the same ones are kept otherwise.
  Ref<Tensor> w = randomFloats({8, 3, 3, 3}, 1);
  Ref<DirectConv2D> l(static_cast<DirectConv2D*>(
      tessel::createCpuConv2DAs(ConvClass::Conv2D, 2, 2, false, 1, same, w.get(), nullptr, nullptr, 1, 1)));
  recordOutputStatistics(*l);
  l->setWorkerPool(&pool(2));
  // Each call makes a new input, so whatever stays the same between two runs belongs to the layer.
  // At stride 2 with same padding, an even width gives half as many output pixels.
  auto runWidth = [&](int width) {
    Ref<Tensor> in = bytes({6, width, 3}, static_cast<uint32_t>(width));
    in->setQuantization(inputRecord(3));
    l->run(in, nullptr);
  };
  runWidth(8);
  ASSERT_EQ(l->workerBytes.size(), 2u);
  // Width 8 gives 4 output pixels, so the size is 4 * 32 / 4 = 32; width 20 gives 10 pixels and a
  // size of 80 further down.
  EXPECT_EQ(l->workerBytesSize, 4 * 32 / 4);
  // Taken once the first blocks exist, so that the later count shows whether blocks were replaced
  // or added.
  const size_t blocks = l->scratchBlockCount();
  const std::vector<float*> first = l->workerBytes;
  // With the same width and workers the very same pointers must remain, not merely blocks of equal
  // size.
  runWidth(8);
  EXPECT_EQ(l->workerBytes, first);
  // Each of these six widths replaces the blocks. If old ones were kept, the count would grow by
  // two for every width, one for each worker.
  for (int width : {10, 12, 14, 16, 18, 20}) runWidth(width);
  EXPECT_EQ(l->workerBytesSize, 10 * 32 / 4);
  EXPECT_EQ(l->scratchBlockCount(), blocks);
  l->setWorkerPool(&pool(4));
  // The width is unchanged, so the worker count alone must bring about the new blocks.
  runWidth(20);
  EXPECT_EQ(l->workerBytes.size(), 4u);
  l->setWorkerPool(nullptr);
}

TEST(ConvDispatch, FreeingOneScratchBlock) {
  Ref<tessel::Layer> layer(new tessel::Layer);
  // The first block asks for zeroed memory, which is checked below; the second does not, so its
  // contents are never read.
  float* a = layer->allocScratch(16, true);
  float* b = layer->allocScratch(8, false);
  EXPECT_EQ(layer->scratchBlockCount(), 2u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], 0.0f);
  layer->freeScratchBlock(a);
  layer->freeScratchBlock(a);  // no longer the layer's: nothing
  layer->freeScratchBlock(nullptr);
  EXPECT_EQ(layer->scratchBlockCount(), 1u);
  layer->freeScratchBlock(b);
  EXPECT_EQ(layer->scratchBlockCount(), 0u);
}

// ---- the concatenation buffer's type

TEST(ConvDispatch, ConcatenationBufferTypes) {
  testhost::connectInProcess();
  // A UInt8-input layer may write a Float32 buffer; a float layer may not
  // write a UInt8 one, and activation 4 only its own UInt8.
  struct Case {
    int activation;
    bool statistics;
    TensorType input, buffer;
    bool accepted;
  };
  const Case cases[] = {
      {1, true, u8, f32, true},   {1, true, u8, u8, true},     {1, false, f32, u8, false},
      {1, false, f32, f32, true}, {4, false, f32, f32, false}, {4, false, f32, u8, true},
  };
  for (const Case& c : cases) {
    Ref<Tensor> w = randomFloats({4, 3, 3, 4}, 1);
    Ref<DirectConv2D> l(static_cast<DirectConv2D*>(tessel::createCpuConv2DAs(
        ConvClass::Conv2D, 1, 1, false, c.activation, same, w.get(), nullptr, nullptr, 1, 1)));
    if (c.statistics) recordOutputStatistics(*l);
    Ref<tessel::Layer> concat(new tessel::Layer);
    l->linkConcatOutput(concat.get(), 0);
    Ref<Tensor> in = c.input == u8 ? bytes({5, 5, 4}, 2) : randomFloats({5, 5, 4}, 2);
    if (c.input == u8) in->setQuantization(inputRecord(4));
    // Same padding at stride 1 keeps 5x5 and the weights give 4 outputs, so the shape fits in
    // every row and only the type can be refused.
    Ref<Tensor> buffer(new Tensor(c.buffer, Shape{5, 5, 4}));
    // An accepted buffer must give an empty message, so a failure of any other kind also fails the
    // row.
    EXPECT_EQ(failureOf([&] { l->run(in, buffer); }), c.accepted ? "" : "Conv2DBase - bad concat target buffer type")
        << c.activation << " " << int(c.buffer);
  }
}

}  // namespace
}  // namespace convtest
