// The CUDA convolution on the fake runtime: descriptor values, the padded
// copy, linking, activations, costs, and random layers against the
// processor convolution.
#include "CudaTestSupport.h"
#include "tessel/native/graph/ConvolutionFactory.h"
#include "tessel/native/graph/LayerTypes.h"

namespace cudatest {
namespace {

using tessel::CudaConv2D;
using tessel::Layer;
using tessel::Padding;

// The defaults describe a 3x3 kernel from 2 to 3 channels with same padding. A test overrides what
// it needs, but the last dimension of input must stay equal to cin or the layers cannot take it.
struct ConvCase {
  int kh = 3, kw = 3, cin = 2, cout = 3, strideY = 1, strideX = 1, dilationX = 1, dilationY = 1;
  bool transposed = false;
  int activation = 0;
  Padding padding{0, 0};
  Shape input{6, 6, 2};
};

class CudaConvTest : public CudaFixture {
 protected:
  struct Pair {
    Ref<Layer> gpu, cpu;
    Ref<Tensor> weights, bias;
  };
  // Builds both layers from the same weights and bias, so a difference in their results can come
  // only from the computation. Weights are laid out as output channels, height, width, input
  // channels.
  Pair make(const ConvCase& c, uint32_t seed) {
    Pair p;
    p.weights = randomTensor({c.cout, c.kh, c.kw, c.cin}, seed);
    p.bias = randomTensor({c.cout}, seed + 1);
    // The two creators order their strides differently: this one takes X before Y, the processor's
    // takes Y before X. Both take dilation X first. Swapping a pair goes unnoticed in cases where
    // the two values are equal.
    p.gpu = accelerator->createConv2D(c.strideX, c.strideY, c.transposed, c.activation, c.padding, p.weights.get(),
                                      p.bias.get(), c.dilationX, c.dilationY);
    p.cpu = tessel::createCpuConv2D(c.strideY, c.strideX, c.transposed, c.activation, c.padding, p.weights.get(),
                                    nullptr, p.bias.get(), false, c.dilationX, c.dilationY, false);
    return p;
  }
  // The cast is unchecked, so call this only when the accelerator really returned a layer; the
  // random test shows that p.gpu can be null.
  CudaConv2D& cuda(Pair& p) { return static_cast<CudaConv2D&>(*p.gpu); }
  // Runs both on one input and compares within the sum bound.
  void expectTwins(Pair& p, const ConvCase& c, uint32_t seed) {
    // A failed ASSERT leaves this helper but not the test that called it, so the statements after
    // expectTwins still run.
    ASSERT_TRUE(p.gpu) << "no CUDA layer";
    Ref<Tensor> in = randomTensor(c.input, seed);
    Ref<Tensor> got = p.gpu->run(in, nullptr);
    Ref<Tensor> want = p.cpu->run(in, nullptr);
    ASSERT_EQ(got->shape(), want->shape());
    // Counts the additions behind one output value, bias included: the default case has 2 * 3 * 3
    // + 1 = 19, which makes the last argument 4 * 19 + 2 = 78.
    const double terms = static_cast<double>(c.cin) * c.kh * c.kw + 1;
    expectNearSums(valuesOf(*got), valuesOf(*want), terms, 4.0 * terms + 2.0);
  }
};

TEST_F(CudaConvTest, StrideTwoOnAnEvenSidePadsAZeroFilledCopy) {
  ConvCase c;
  // With 32 outputs the kernel covers 31 * 2 + 3 = 65 pixels, one more than the 64 there are. One
  // odd pixel cannot be split over two sides, so the input is copied into a 65x65 image and the
  // descriptor itself pads nothing.
  c.cin = 4, c.cout = 2, c.strideX = c.strideY = 2, c.input = {64, 64, 4};
  Pair p = make(c, 1);
  expectTwins(p, c, 2);
  EXPECT_TRUE(cuda(p).paddedCopy());
  EXPECT_EQ(cuda(p).descriptorPadX(), 0);
  EXPECT_EQ(cuda(p).descriptorPadY(), 0);
  const Ref<Tensor>& padded = cuda(p).paddedInput();
  ASSERT_EQ(padded->shape(), (Shape{65, 65, 4}));
  std::vector<float> v = valuesOf(*padded);
  for (int64_t ch = 0; ch < 4; ++ch) {
    // Row 64, column 10 lies in the added bottom row, and the next check reads row 10, column 64
    // in the added right column. Both must hold zeros and not whatever the block contained before.
    EXPECT_EQ(v[(64 * 65 + 10) * 4 + ch], 0.0f);
    EXPECT_EQ(v[(10 * 65 + 64) * 4 + ch], 0.0f);
  }
  EXPECT_EQ(p.gpu->run(randomTensor(c.input, 3), nullptr)->shape(), (Shape{32, 32, 2}));
}

// Two input sizes that give one padded shape: the smaller input, run after
// the larger, must read zeros where the larger one's pixels were.
TEST_F(CudaConvTest, ASmallerInputOfTheSamePaddedShapeReadsNoneOfTheLargerOnesPixels) {
  struct Geometry {
    int k, stride, dilation;
    Padding padding;
    int64_t larger, smaller;
  };
  const Geometry cases[] = {
      {2, 3, 1, {0, 0}, 6, 4},   // same padding, a stride beyond the kernel
      {3, 3, 2, {0, 0}, 6, 5},   // dilated, same padding
      {4, 2, 2, {1, 0}, 7, 6},   // dilated, valid padding
      {2, 2, 2, {2, 2}, 5, 4},   // dilated, explicit padding
  };
  for (const Geometry& g : cases) {
    SCOPED_TRACE(testing::Message() << "k " << g.k << " s " << g.stride << " d " << g.dilation << " pad "
                                    << g.padding.mode << "/" << g.padding.amount);
    ConvCase c;
    c.kh = c.kw = g.k, c.strideX = c.strideY = g.stride, c.dilationX = c.dilationY = g.dilation;
    c.padding = g.padding;
    Pair p = make(c, 31);
    c.input = {g.larger, g.larger, c.cin};
    // The layer pair is kept for both sizes. The larger run fills the padded copy with its pixels,
    // which sets up the condition that the smaller run has to cope with.
    expectTwins(p, c, 32);
    const Shape first = cuda(p).paddedInput()->shape();
    c.input = {g.smaller, g.smaller, c.cin};
    expectTwins(p, c, 33);
    EXPECT_TRUE(cuda(p).paddedCopy());
    // Confirms the premise of the test: if the two padded shapes differed, the smaller input would
    // not be reusing the same layout and the comparison above would prove little.
    EXPECT_EQ(cuda(p).paddedInput()->shape(), first);
  }
}

TEST_F(CudaConvTest, DescriptorValuesOfStridesDilationsAndPaddings) {
  // The expected numbers list height before width, while the convolution creator takes X before Y;
  // keep this in mind when adding a case.
  struct Expect {
    ConvCase c;
    int padH, padW, strideH, strideW, dilationH, dilationW;
  };
  std::vector<Expect> cases;
  {
    ConvCase c;  // 1x5, stride 1 by 2, same padding, odd width
    // Width 9 at stride 2 gives 5 outputs, which cover 4 * 2 + 5 = 13 columns. The 4 missing ones
    // split evenly into 2 per side, so the descriptor can do the padding without a copy.
    c.kh = 1, c.kw = 5, c.strideX = 2, c.input = {5, 9, 2};
    cases.push_back({c, 0, 2, 1, 2, 1, 1});
  }
  {
    ConvCase c;  // dilation 2, same padding
    // At dilation 2 a 3-wide kernel spans 5 pixels, so same padding at stride 1 needs 4 more, 2
    // per side.
    c.dilationX = c.dilationY = 2, c.input = {7, 8, 2};
    cases.push_back({c, 2, 2, 1, 1, 2, 2});
  }
  {
    ConvCase c;  // valid padding
    c.padding = {1, 0};
    cases.push_back({c, 0, 0, 1, 1, 1, 1});
  }
  {
    ConvCase c;  // custom padding uses its amount
    c.padding = {2, 1};
    cases.push_back({c, 1, 1, 1, 1, 1, 1});
  }
  {
    ConvCase c;  // transposed, stride 2, same padding
    // For the transposed layer the padding comes from kernel minus stride: 4 - 2 = 2, or 1 per
    // side.
    c.transposed = true, c.kh = c.kw = 4, c.strideX = c.strideY = 2, c.input = {5, 4, 2};
    cases.push_back({c, 1, 1, 2, 2, 1, 1});
  }
  for (size_t k = 0; k < cases.size(); ++k) {
    Pair p = make(cases[k].c, static_cast<uint32_t>(10 * k));
    expectTwins(p, cases[k].c, static_cast<uint32_t>(10 * k + 5));
    // This refers to the fake's live record, which the next convolution overwrites, so it is read
    // before the loop moves on.
    const auto& r = fakecuda::fake().lastConvolution;
    EXPECT_FALSE(cuda(p).paddedCopy()) << k;
    EXPECT_EQ(std::vector<int>({r.padH, r.padW, r.strideH, r.strideW, r.dilationH, r.dilationW}),
              std::vector<int>({cases[k].padH, cases[k].padW, cases[k].strideH, cases[k].strideW,
                                cases[k].dilationH, cases[k].dilationW}))
        << "case " << k;
    EXPECT_EQ(r.mode, 1);
  }
  // The transposed filter is [in, out, kH, kW].
  ConvCase t = cases.back().c;
  Pair p = make(t, 99);
  p.gpu->run(randomTensor(t.input, 1), nullptr);
  bool found = false;
  // The fake holds filters of the earlier cases too, so the right one has to be searched for.
  // Forward filters here have k 3 and c 2; the transposed one has them the other way round, k 2
  // and c 3, with height 4.
  for (const auto& f : fakecuda::fake().filters)
    if (f.second.k == t.cin && f.second.c == t.cout && f.second.h == 4) found = true;
  EXPECT_TRUE(found);
}

TEST_F(CudaConvTest, ALinkedSecondMemberWritesOnlyItsPlanes) {
  ConvCase c;
  c.cout = 3, c.activation = 1, c.input = {5, 5, 2};
  Pair p = make(c, 7);
  Ref<Layer> target(new Layer);
  // The layer is member 1 of the concatenation, so its planes start after the 16 channels of
  // member 0. With its own 3 the shared buffer has 19 channels.
  target->setInputShape(0, Shape{5, 5, 16});
  p.gpu->linkConcatOutput(target.get(), 1);
  Ref<Tensor> in = randomTensor(c.input, 8);
  // The sizes have to be passed on before the offset is read and before the layer runs.
  p.gpu->pushSize(*in);
  EXPECT_EQ(p.gpu->getOutputChannelOffset(), 16);
  // The filler 42 marks channels that the layer must leave alone; a write outside its own three
  // planes would replace it.
  Ref<Tensor> buffer = tensorOf({5, 5, 19}, std::vector<float>(5 * 5 * 19, 42.0f));
  Ref<Tensor> out = p.gpu->run(in, buffer);
  EXPECT_EQ(out.get(), buffer.get());
  std::vector<float> got = valuesOf(*buffer);
  std::vector<float> want = valuesOf(*p.cpu->run(in, nullptr));
  for (int px = 0; px < 25; ++px) {
    for (int ch = 0; ch < 16; ++ch) ASSERT_EQ(got[px * 19 + ch], 42.0f);
    // Maps channel ch of the layer's own output to channel 16 + ch of the same pixel in the shared
    // buffer.
    for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(got[px * 19 + 16 + ch], want[px * 3 + ch], 1e-5);
  }
}

TEST_F(CudaConvTest, LeakyReluAndAnActivationChangedAfterTheFirstRun) {
  Ref<Tensor> one = tensorOf({1, 1, 1, 1}, {1.0f});
  Ref<Tensor> zero = tensorOf({1}, {0.0f});
  // A 1x1 kernel of weight 1 with bias 0 passes its input through, so the output shows the
  // activation by itself: code 3 turns -5 into -0.5.
  Ref<Layer> gpu(accelerator->createConv2D(1, 1, false, 3, Padding{1, 0}, one.get(), zero.get(), 1, 1));
  Ref<Tensor> in = tensorOf({1, 2, 1}, {-5.0f, 5.0f});
  expectUlps(valuesOf(*gpu->run(in, nullptr)), {-0.5f, 5.0f});
  // The layer has already run with another activation, so anything it prepared for that must give
  // way to the new code. Going back to code 0 further down must likewise bring back the plain
  // input.
  EXPECT_TRUE(gpu->setActivation(1));
  EXPECT_EQ(valuesOf(*gpu->run(in, nullptr)), (std::vector<float>{0.0f, 5.0f}));
  EXPECT_TRUE(gpu->setActivation(0));
  EXPECT_EQ(valuesOf(*gpu->run(in, nullptr)), (std::vector<float>{-5.0f, 5.0f}));
  for (int code : {4, 5, 6}) EXPECT_FALSE(gpu->setActivation(code));
  EXPECT_TRUE(gpu->setActivation(7));
  expectUlps(valuesOf(*gpu->run(in, nullptr)), {std::tanh(-5.0f), std::tanh(5.0f)});
}

TEST_F(CudaConvTest, RandomLayersEqualTheProcessorConvolution) {
  std::mt19937 rng(21);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int compared[3] = {0, 0, 0};
  for (int trial = 0; trial < 40; ++trial) {
    // Both bounds of pick are inclusive, and the generator has a fixed seed, so adding or
    // reordering a draw changes all later geometries.
    ConvCase c;
    const int kind = trial % 3;  // plain, dilated, transposed
    c.cin = pick(1, 4), c.cout = pick(1, 4), c.activation = pick(0, 3);
    c.padding = {pick(0, 2), pick(0, 2)};
    if (kind == 2) {
      c.transposed = true;
      // Strides are 2 or 4, and the kernel is one or two strides wide, such as 4 or 8 for stride
      // 4.
      c.strideX = 1 << pick(1, 2), c.strideY = 1 << pick(1, 2);
      c.kw = c.strideX * pick(1, 2), c.kh = c.strideY * pick(1, 2);
      c.input = {pick(1, 5), pick(1, 5), c.cin};
      if (c.padding.mode == 2) c.padding.amount = pick(0, 1);
    } else {
      c.kh = pick(1, 4), c.kw = pick(1, 4), c.strideY = pick(1, 3), c.strideX = pick(1, 3);
      if (kind == 1) c.dilationX = pick(1, 3), c.dilationY = pick(2, 3);
      // An input side of at least kernel times dilation holds the whole spread kernel: 3 at
      // dilation 2 spans 5 pixels and gets 6 or more.
      c.input = {pick(c.kh * c.dilationY, 12), pick(c.kw * c.dilationX, 12), c.cin};
    }
    Pair p = make(c, static_cast<uint32_t>(1000 + trial));
    SCOPED_TRACE(testing::Message() << "trial " << trial << " k " << c.kh << "x" << c.kw << " s " << c.strideY << "x"
                                    << c.strideX << " d " << c.dilationY << "x" << c.dilationX << " pad "
                                    << c.padding.mode << "/" << c.padding.amount << " in " << c.input[0] << "x"
                                    << c.input[1] << " t " << c.transposed);
    if (!p.gpu) {
      // Left to the processor: a 1x1 kernel with explicit padding.
      EXPECT_TRUE(c.kh * c.kw == 1 && c.padding.mode == 2 && c.padding.amount > 0);
      continue;
    }
    // Runs the processor layer alone first, because an exception inside expectTwins would end the
    // whole test instead of skipping this geometry.
    const std::string cpuFailure = failureOf([&] { p.cpu->run(randomTensor(c.input, 1), nullptr); });
    if (!cpuFailure.empty()) continue;  // a geometry the processor refuses too
    expectTwins(p, c, static_cast<uint32_t>(2000 + trial));
    ++compared[kind];
  }
  // Forty trials give 14, 13 and 13 cases per kind. Requiring 8 of each keeps the two skips above
  // from quietly emptying the test.
  for (int n : compared) EXPECT_GE(n, 8);
}

TEST_F(CudaConvTest, ASecondRunAtOneSizeMakesNothingAndTheWorkspaceOnlyGrows) {
  ConvCase c;
  c.strideX = c.strideY = 2, c.input = {8, 8, 2};
  Pair p = make(c, 5);
  Ref<Tensor> small = randomTensor(c.input, 6), large = randomTensor({12, 12, 2}, 7);
  Ref<Tensor> out = p.gpu->run(small, nullptr);
  // This is a copy of the counters, so the later comparisons are against the state after the first
  // run and not against the live values.
  const auto first = fakecuda::fake().counters;
  const uint64_t workspace = accelerator->workspaceBytes();
  EXPECT_GT(workspace, 0u);
  // The previous output is passed back in; without it a new tensor would need a device block and
  // the malloc count would rise.
  out = p.gpu->run(small, out);
  EXPECT_EQ(fakecuda::fake().counters.mallocs, first.mallocs);
  EXPECT_EQ(fakecuda::fake().counters.descriptorCreates, first.descriptorCreates);
  EXPECT_EQ(fakecuda::fake().counters.algorithmQueries, first.algorithmQueries);
  Ref<Tensor> big = p.gpu->run(large, nullptr);
  EXPECT_GT(accelerator->workspaceBytes(), workspace);
  const uint64_t grown = accelerator->workspaceBytes();
  p.gpu->run(small, out);
  // Returning to the small input keeps the larger workspace, so switching between sizes does not
  // allocate each time.
  EXPECT_EQ(accelerator->workspaceBytes(), grown);
}

TEST_F(CudaConvTest, NewerLibrariesAnswerThroughTheirAlgorithmLists) {
  fakecuda::fake().missing = {"cudnnGetConvolutionForwardAlgorithm", "cudnnGetConvolutionBackwardDataAlgorithm"};
  tessel::cuda::setEntryResolver(nullptr);  // forget the slots...
  fakecuda::install();                       // ...and answer from the fake again
  // Installing replaces the fake's state, including the list of missing entries, so the list is
  // set a second time.
  fakecuda::fake().missing = {"cudnnGetConvolutionForwardAlgorithm", "cudnnGetConvolutionBackwardDataAlgorithm"};
  // The accelerator is made again after the entry slots were reset, so that its layers work with
  // the reduced library.
  accelerator = tessel::CudaAccelerator::create(0);
  ConvCase c;
  Pair p = make(c, 3);
  expectTwins(p, c, 4);
  EXPECT_EQ(fakecuda::fake().lastAlgorithm, 2);
  ConvCase t;
  t.transposed = true, t.kh = t.kw = 2, t.strideX = t.strideY = 2, t.input = {3, 4, 2};
  Pair q = make(t, 5);
  expectTwins(q, t, 6);
  EXPECT_EQ(fakecuda::fake().lastAlgorithm, 0);
}

TEST_F(CudaConvTest, TheForwardPassIsTriedTwiceAndFailuresCarryCudnnText) {
  ConvCase c;
  Pair p = make(c, 3);
  // Only the first call fails. The run still succeeds with the right values, and the count of 2
  // shows that the same pass was repeated.
  fakecuda::fake().failAt("cudnnConvolutionForward", 8, 1);
  expectTwins(p, c, 4);
  EXPECT_EQ(fakecuda::fake().calls["cudnnConvolutionForward"], 2);
  // With no call number both attempts fail, and the error is raised. The forward pass reports the
  // bare status text, while the transposed pass below also names the call.
  fakecuda::fake().failAt("cudnnConvolutionForward", 8);
  EXPECT_EQ(failureOf([&] { p.gpu->run(randomTensor(c.input, 1), nullptr); }), "CUDNN_UNKNOWN_STATUS");
  fakecuda::fake().failures.clear();
  ConvCase t;
  t.transposed = true, t.kh = t.kw = 2, t.strideX = t.strideY = 2;
  Pair q = make(t, 5);
  fakecuda::fake().failAt("cudnnConvolutionBackwardData", 3);
  EXPECT_EQ(failureOf([&] { q.gpu->run(randomTensor(t.input, 1), nullptr); }),
            "cudnn cudnnConvolutionBackwardData : CUDNN_STATUS_BAD_PARAM");
  fakecuda::fake().failAt("cudnnCreateFilterDescriptor", 2);
  // The filter descriptor is made while the layer is created, so this failure arises in make and
  // no run is needed.
  EXPECT_EQ(failureOf([&] { make(c, 1); }), "CUDNN_STATUS_ALLOC_FAILED");
}

}  // namespace
}  // namespace cudatest
