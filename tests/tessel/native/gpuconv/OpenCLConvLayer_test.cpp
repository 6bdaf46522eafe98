// The OpenCL convolution layer: its offer, names, types and link rule;
// rebuilds and the kernel cache; weight changes; a concatenation member;
// and its failure messages on a scripted runtime.
#include <gtest/gtest.h>

#include "GpuConvDevice.h"
#include "tessel/native/gpu/FakeOpenCL.h"

namespace gpuconvtest {
namespace {

// Draws weights and a bias with one value per output channel (weights[0]), asks the context for
// the layer and narrows it to OpenCLConv2D. A null answer or a layer of another class ends as a
// null Ref, and callers dereference the result at once, so pass only shapes the context offers. A
// shape of three dimensions asks for a depthwise layer.
Ref<OpenCLConv2D> layerConvOn(OpenCLContext* c, const Shape& weights, int32_t stride = 1,
                              bool deconvolution = false, int32_t activation = 0, uint32_t seed = 41) {
  Ref<Tensor> w = gpuconvFloats(weights, seed), b = gpuconvFloats(Shape{weights[0]}, seed + 1);
  Ref<tessel::Layer> made(c->createConv2D(stride, stride, deconvolution, activation, tessel::Padding{0, 0}, w.get(),
                                          b.get(), 1, 1));
  return Ref<OpenCLConv2D>(dynamic_cast<OpenCLConv2D*>(made.get()));
}

TEST(OpenCLConvLayer, OfferNamesTypesAndLinks) {
  OpenCLContext* c = gpuconvContext(0, 0);
  ASSERT_TRUE(c);
  Ref<Tensor> w = gpuconvFloats(Shape{8, 3, 3, 8}, 1);
  // The last two arguments are 1, 1 in the calls that expect a layer. Raising either one alone to
  // 2 must make the context decline with a null pointer instead of throwing.
  EXPECT_EQ(c->createConv2D(1, 1, false, 0, tessel::Padding{0, 0}, w.get(), nullptr, 2, 1), nullptr);
  EXPECT_EQ(c->createConv2D(1, 1, false, 0, tessel::Padding{0, 0}, w.get(), nullptr, 1, 2), nullptr);

  EXPECT_EQ(layerConvOn(c, {64, 3, 3, 32})->getName(), "OpenCLConv2D : (64x3x3x32)");
  // A three-dimension shape has no input count of its own, so the name repeats the output count at
  // the end.
  EXPECT_EQ(layerConvOn(c, {32, 3, 3})->getName(), "OpenCLConv2DW : (32x3x3x32)");
  EXPECT_EQ(layerConvOn(c, {8, 4, 4, 16}, 2, true)->getName(), "OpenCLDeconv2D : (8x4x4x16)");
  // Only a kernel with unequal sides shows the order: the name prints the third dimension before
  // the second, so {8, 5, 3, 4} reads 8x3x5x4.
  EXPECT_EQ(layerConvOn(c, {8, 5, 3, 4})->getName(), "OpenCLConv2D : (8x3x5x4)");

  // Linking means writing at a channel offset with a foreign pixel stride. The deconvolution plans
  // take just input, output, weights and bias, with no argument for either, so they must refuse.
  EXPECT_TRUE(layerConvOn(c, {8, 3, 3, 8})->canLink());
  EXPECT_FALSE(layerConvOn(c, {8, 4, 4, 16}, 2, true)->canLink());

  // One layer and whether it may read bytes directly. The accepted rows are 3x3 kernels with 3, 4
  // or 6 inputs, at stride 1 or 2. The refused rows each leave that set in one way: 8 inputs, a
  // 5x5 kernel, a 1x1 kernel, or a depthwise shape.
  struct Bytes {
    Shape weights;
    int32_t stride;
    bool deconvolution, accepts;
  };
  for (const Bytes& b : {Bytes{{16, 3, 3, 3}, 2, false, true}, Bytes{{16, 3, 3, 4}, 1, false, true},
                         Bytes{{16, 3, 3, 6}, 2, false, true}, Bytes{{16, 3, 3, 8}, 1, false, false},
                         Bytes{{16, 5, 5, 3}, 1, false, false}, Bytes{{16, 1, 1, 3}, 1, false, false},
                         Bytes{{16, 3, 3}, 1, false, false}})
    EXPECT_EQ(layerConvOn(c, b.weights, b.stride, b.deconvolution)->supportsUInt8Input(), b.accepts)
        << b.weights[0] << "x" << b.weights[1] << "x" << b.weights[2];

  OpenCLContext* half = gpuconvContext(3, 16, true);
  ASSERT_TRUE(half);
  // The same three questions go to a full-precision and a half-precision context, so each
  // expectation has to hold for both or follow useHalf.
  for (OpenCLContext* context : {c, half}) {
    EXPECT_EQ(layerConvOn(context, {8, 3, 3, 8})->supportsFloat16Input(), context->useHalf);
    // Activation 4 compiles with DestType=uchar whatever the precision, so the output is bytes
    // even on the half context.
    EXPECT_EQ(layerConvOn(context, {8, 3, 3, 8}, 1, false, 4)->getOutputType(TensorType::f32), TensorType::u8);
    EXPECT_EQ(layerConvOn(context, {8, 3, 3, 8}, 1, false, 1)->getOutputType(TensorType::f32),
              context->useHalf ? TensorType::f16 : TensorType::f32);
  }
}

// 64x64, 32x32, 64x64: three builds and three re-layouts; the third is
// answered by the kernel cache.  A plain variant compiles the sizes in (two
// compiles), a tiled one takes them as arguments (one).  The thread count
// drops 16 -> 8 and never rises again.
TEST(OpenCLConvLayer, RebuildsForEachNewInputAndTheCacheAnswersTheThird) {
  // One kernel variant with the context that selects it. The compiles field is an upper bound for
  // the first two sizes, not an exact count.
  struct Rebuild {
    int32_t mode, size;
    const char* variant;
    int64_t compiles;
  };
  for (const Rebuild& r : {Rebuild{0, 0, "CONV2D_3x3", 2}, Rebuild{3, 16, "SUBGROUP_TILED_3X3", 1}}) {
    OpenCLContext* c = gpuconvContext(r.mode, r.size);
    ASSERT_TRUE(c);
    Ref<OpenCLConv2D> layer = layerConvOn(c, {16, 3, 3, 16}, 1, false, 1, r.mode == 0 ? 81 : 82);
    EXPECT_EQ(layer->threadCount(), r.size == 16 ? 16 : 8);
    // The counter is a running total shared with other tests in the process, so only differences
    // between two readings mean anything.
    const int64_t before = tessel::ocl::programCacheCounters().sourceBuilds;
    layer->run(gpuconvFloats(Shape{64, 64, 16}, 5), nullptr);
    EXPECT_STREQ(layer->plan().define, r.variant);
    EXPECT_EQ(layer->threadCount(), 8);  // no half precision: 8 threads
    // The new size changes DEST_W and DEST_H. CONV2D_3x3 has them in its option text and needs a
    // second compile; the tiled kernel receives them as arguments and keeps its text.
    layer->run(gpuconvFloats(Shape{32, 32, 16}, 6), nullptr);
    // Read before the third run, so that run can be held to exactly zero further compiles.
    const int64_t afterTwo = tessel::ocl::programCacheCounters().sourceBuilds;
    layer->run(gpuconvFloats(Shape{64, 64, 16}, 7), nullptr);
    // Going back to 64x64 still counts as a build: the layer does not return to its first kernel
    // by itself, and what saves the compile is the program cache below it.
    EXPECT_EQ(layer->buildCount(), 3);
    EXPECT_EQ(layer->relayCount(), 3);
    EXPECT_LE(afterTwo - before, r.compiles);  // earlier tests may have built the same text
    EXPECT_EQ(tessel::ocl::programCacheCounters().sourceBuilds, afterTwo) << r.variant;
    EXPECT_EQ(layer->threadCount(), 8);
    // The same input again: no build at all.
    layer->run(gpuconvFloats(Shape{64, 64, 16}, 8), nullptr);
    EXPECT_EQ(layer->buildCount(), 3);
  }
}

// A weight change re-lays (and the device reads the new weights); a
// trimmed input channel count rebuilds.
TEST(OpenCLConvLayer, WeightChangesReachTheDevice) {
  OpenCLContext* c = gpuconvContext(0, 0);
  ASSERT_TRUE(c);
  // Only norm.layer.weights is read below. The 12x11 input and the 16 channels are written out
  // again further down, so a change here has to be repeated there.
  DeviceCase norm{"norm", {{16, 5, 5, 16}, 1, false, 1, 0, 0, 12, 11}, 0, 0, false, "CONV2D_O8I8", {}};
  TwinLayer twin;
  twin.activation = 1;
  twin.weights = gpuconvFloats(norm.layer.weights, 51);
  twin.bias = gpuconvFloats(Shape{16}, 52);
  Ref<tessel::Layer> made(c->createConv2D(1, 1, false, 1, twin.padding, twin.weights.get(), twin.bias.get(), 1, 1));
  auto* layer = dynamic_cast<OpenCLConv2D*>(made.get());
  ASSERT_TRUE(layer);
  Ref<Tensor> input = gpuconvFloats(Shape{12, 11, 16}, 53);
  layer->run(input, nullptr);
  ASSERT_TRUE(layer->relaidWeights());
  // Its values, not its address: a new layout may reuse the old one's block.
  const auto valuesOf = [](const Tensor& t) {
    std::vector<double> v(size_t(t.elementCount()));
    for (int64_t k = 0; k < t.elementCount(); ++k) v[size_t(k)] = t.getAsDouble(k);
    return v;
  };
  // Copied out before setNorm, because the comparison below needs the old numbers after the layer
  // has replaced its layout.
  const std::vector<double> firstLayout = valuesOf(*layer->relaidWeights());

  Ref<Tensor> scale = gpuconvFloats(Shape{16}, 54), mean = gpuconvFloats(Shape{16}, 55);
  // The drawn numbers may be negative, which a variance cannot be, hence the absolute values.
  Ref<Tensor> variance = twinAbs(*gpuconvFloats(Shape{16}, 56));
  // The new layout has to exist as soon as setNorm returns: the values and the relay count are
  // checked before the next run.
  layer->setNorm(scale.get(), mean.get(), variance.get());
  ASSERT_TRUE(layer->relaidWeights());
  EXPECT_NE(valuesOf(*layer->relaidWeights()), firstLayout);
  EXPECT_EQ(layer->relayCount(), 2);
  EXPECT_FALSE(layer->halfWeights);
  Ref<Tensor> out = layer->run(input, nullptr);
  // Weights reach the kernel as an argument, not as program text, so new values need a new layout
  // but no new build.
  EXPECT_EQ(layer->buildCount(), 1);

  // The twin folds the same statistics into its own copy of the weights.
  Ref<tessel::Layer> folded = twinMake(twin, 1, gpuconvFloats(norm.layer.weights, 51).get(),
                                       gpuconvFloats(Shape{16}, 52).get());
  folded->setNorm(scale.get(), mean.get(), variance.get());
  Ref<Tensor> expected = folded->run(input, nullptr);
  double worst = 0;
  for (int64_t k = 0; k < out->elementCount(); ++k)
    worst = std::max(worst, std::fabs(out->getAsDouble(k) - expected->getAsDouble(k)));
  // The limit is absolute and applies to the single worst element. Had the device kept the old
  // layout, its output would lack the normalisation that the processor's copy has folded in.
  EXPECT_LT(worst, 1e-3);

  // After setPadInput the layer made for 16 input channels accepts an input of 8. Height and width
  // stay 12x11, so the second build can only come from the channel count, and the relaid weights
  // shrink to 8 inputs as well.
  layer->setPadInput();
  layer->run(gpuconvFloats(Shape{12, 11, 8}, 57), nullptr);
  EXPECT_EQ(layer->inputChannels, 8);
  EXPECT_EQ(layer->buildCount(), 2);
  ASSERT_TRUE(layer->relaidWeights());
  EXPECT_EQ(layer->relaidWeights()->shape(), (Shape{16, 5, 5, 8}));
}

// Linked into a concatenation as its second member: only channels offset ..
// offset + O - 1 are written, the others keep what was there.
TEST(OpenCLConvLayer, ConcatenationMemberWritesItsChannelsOnly) {
  struct Member {
    const char* variant;
    Shape weights;
    int32_t mode, size;
  };
  // One plain and one tiled kernel, because they learn the pixel stride differently: the first has
  // it compiled in, the second takes it as an argument.
  for (const Member& m : {Member{"CONV2D_3x3", {12, 3, 3, 8}, 0, 0}, Member{"SUBGROUP_TILED_3X3", {16, 3, 3, 8}, 3, 8}}) {
    OpenCLContext* c = gpuconvContext(m.mode, m.size);
    ASSERT_TRUE(c);
    TwinLayer twin;
    twin.weights = gpuconvFloats(m.weights, 61);
    twin.bias = gpuconvFloats(Shape{m.weights[0]}, 62);
    Ref<tessel::Layer> made(c->createConv2D(1, 1, false, 0, twin.padding, twin.weights.get(), twin.bias.get(), 1, 1));
    auto* layer = dynamic_cast<OpenCLConv2D*>(made.get());
    ASSERT_TRUE(layer);
    // Fills the first place of the concatenation and is never run, so whatever changes in the
    // buffer comes from the layer under test.
    Ref<tessel::Layer> other = twinMake(twin, 0, twin.weights.get(), twin.bias.get());
    layer->linkConcatOutput(other.get(), 1);
    // Set by hand and before the run, which passes it to the kernel. The value 10 is not a
    // multiple of 4 or 8, so a kernel that assumed an aligned start would miss its channels.
    layer->outputChannelOffset = 10;
    const int32_t stride = 40;
    Ref<Tensor> buffer(new Tensor(TensorType::f32, Shape{9, 10, stride}));
    float* b = buffer->cpuWrite<float>();
    // 1234.5 is exact in a float, so the untouched channels can be compared with != after
    // conversion to double.
    for (int64_t k = 0; k < buffer->elementCount(); ++k) b[k] = 1234.5f;
    Ref<Tensor> input = gpuconvFloats(Shape{9, 10, 8}, 63);
    Ref<Tensor> out = layer->run(input, buffer);
    EXPECT_EQ(out.get(), buffer.get());
    EXPECT_STREQ(layer->plan().define, m.variant);
    TwinResult expected = twinRun(twin, *input, gpuconvTerms(*layer));
    std::string failure;
    // A negative result stands for a mismatch and comes with the text in failure. The 10 and the
    // stride tell the comparison where this layer's channels lie in each pixel.
    EXPECT_GE(twinWorstRatio(expected, 0, *buffer, 10, stride, failure), 0) << failure;
    int64_t disturbed = 0;
    // 90 is the 9x10 pixels. With 12 outputs, channels 10 to 21 are skipped and 0 to 9 and 22 to
    // 39 are checked; pixel 2, channel 5 is element 2 * 40 + 5 = 85.
    for (int64_t p = 0; p < 90; ++p)
      for (int64_t ch = 0; ch < stride; ++ch)
        if ((ch < 10 || ch >= 10 + m.weights[0]) && buffer->getAsDouble(static_cast<uint64_t>(p * stride + ch)) != 1234.5)
          ++disturbed;
    EXPECT_EQ(disturbed, 0) << m.variant;
  }
}

// O8I8 on a half-precision context builds CONV2D_SIMPLE and says so once.
// PoCL has no half precision: the build fails, the layer keeps no kernel
// and the next run builds again.
TEST(OpenCLConvLayer, HalfContextTakesTheSimpleKernelAndSaysSoAtEachBuild) {
  OpenCLContext* half = gpuconvContext(3, 16, true);
  ASSERT_TRUE(half);
  Ref<OpenCLConv2D> layer = layerConvOn(half, {16, 5, 5, 16}, 1, false, 3);
  Ref<Tensor> input = gpuconvFloats(Shape{10, 9, 16}, 91);
  testing::internal::CaptureStdout();
  const std::string first = failureOf([&] { layer->run(input, nullptr); });
  const std::string second = failureOf([&] { layer->run(input, nullptr); });
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(layer->plan().define, "CONV2D_SIMPLE");
  EXPECT_NE(layer->plan().options.find(" -D FP16_BUFFERS "), std::string::npos);
  // rfind with position 0 tests for a prefix. Only the first line is fixed, since what follows
  // depends on the OpenCL compiler.
  EXPECT_EQ(first.rfind("clBuildProgram - error\n", 0), 0u) << first;
  EXPECT_EQ(second.rfind("clBuildProgram - error\n", 0), 0u) << second;
  EXPECT_FALSE(layer->hasKernel());
  // A failed build is counted too, and because no kernel was kept the second run had to try again.
  EXPECT_EQ(layer->buildCount(), 2);
  // The build's line, once for each of the two builds.
  const std::string trace = " ---- Missing f16 implementation!\n";
  const size_t at = printed.find(trace);
  ASSERT_NE(at, std::string::npos) << printed;
  const size_t again = printed.find(trace, at + 1);
  ASSERT_NE(again, std::string::npos) << printed;
  EXPECT_EQ(printed.find(trace, again + 1), std::string::npos) << printed;
}

// ---- failures on a scripted runtime

cl_int CL_API_CALL layerConvRefuseArg(cl_kernel, cl_uint index, size_t, const void*) {
  // Index 2 is the weights argument, so input and output are accepted first and the failure comes
  // in the middle of the list.
  return index == 2 ? CL_INVALID_ARG_SIZE : CL_SUCCESS;
}
cl_int CL_API_CALL layerConvRefuseLaunch(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*,
                                         const size_t*, cl_uint, const cl_event*, cl_event*) {
  return CL_OUT_OF_RESOURCES;
}

class OpenCLConvFake : public ocltest::FakeOpenCLTest {
 protected:
  // One platform with one default device. The script must be filled before create, which looks the
  // two handles up in it.
  Ref<OpenCLContext> fakeContext() {
    ocltest::FakePlatform platform;
    platform.devices = {ocltest::FakeDevice{}};
    ocltest::fakeScript().platforms = {platform};
    return OpenCLContext::create(ocltest::fakecl::platformHandle(0), ocltest::fakecl::deviceHandle(0, 0));
  }
  // The layer is made before the capture starts, so printed holds only what the run itself writes.
  // failureOf turns the failure into text, which lets the capture be closed on the failing path
  // too.
  std::string runOnce(OpenCLContext* c, std::string& printed) {
    Ref<OpenCLConv2D> layer = layerConvOn(c, {8, 3, 3, 8});
    testing::internal::CaptureStdout();
    std::string failure = failureOf([&] { layer->run(gpuconvFloats(Shape{6, 6, 8}, 71), nullptr); });
    printed = testing::internal::GetCapturedStdout();
    return failure;
  }
};

TEST_F(OpenCLConvFake, ArgumentAndLaunchFailures) {
  std::string printed;
  auto t = ocltest::fakecl::table();
  t.clSetKernelArg = &layerConvRefuseArg;
  // The altered table has to be installed before the context is created. Each case below also
  // takes a new context, so nothing built under an earlier table is used again.
  install(t);
  Ref<OpenCLContext> c = fakeContext();
  ASSERT_TRUE(c);
  EXPECT_EQ(runOnce(c.get(), printed), "OpenCLConv2D - error setting args");
  // -51 is the numeric value of CL_INVALID_ARG_SIZE, the code returned by the replaced call.
  EXPECT_NE(printed.find("Error setting kernel arg -51\n"), std::string::npos) << printed;

  t = ocltest::fakecl::table();
  t.clSetKernelArg = nullptr;  // every missing call counts -99
  install(t);
  c = fakeContext();
  EXPECT_EQ(runOnce(c.get(), printed), "OpenCLConv2D - error setting args");
  EXPECT_NE(printed.find("Error setting kernel arg -99\n"), std::string::npos) << printed;

  // Starting again from table() brings clSetKernelArg back; without it the run would stop at the
  // arguments and never reach the launch.
  t = ocltest::fakecl::table();
  t.clEnqueueNDRangeKernel = &layerConvRefuseLaunch;
  install(t);
  c = fakeContext();
  EXPECT_EQ(runOnce(c.get(), printed), "OpenCLConv2D - could not clEnqueueNDRangeKernel");
  // An absent launch function must give the same message as one that refuses.
  t.clEnqueueNDRangeKernel = nullptr;
  install(t);
  c = fakeContext();
  EXPECT_EQ(runOnce(c.get(), printed), "OpenCLConv2D - could not clEnqueueNDRangeKernel");
}

}  // namespace
}  // namespace gpuconvtest
