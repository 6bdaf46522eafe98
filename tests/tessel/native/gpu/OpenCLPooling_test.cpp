// Max pooling and global pooling on PoCL against their processor twins.
#include <gtest/gtest.h>

#include "OpenCLTestSupport.h"
#include "tessel/native/gpu/OpenCLGlobalPool.h"
#include "tessel/native/gpu/OpenCLMaxPool.h"
#include "tessel/native/layers/Pooling.h"

namespace {

using namespace ocltest;
using tessel::GraphInfo;
using tessel::Padding;
using tessel::ocl::OpenCLGlobalPool;
using tessel::ocl::OpenCLMaxPool;

// One pool size and one stride serve both axes, and input is height, width, channels. paddingMode
// goes in as the first member of Padding, whose second member stays 1 in the twin test.
struct PoolCase {
  int32_t pool, stride, paddingMode;
  Shape input;
};

TEST(OpenCLMaxPoolTwin, AgreesBitForBit) {
  ASSERT_TRUE(pocl());
  const PoolCase cases[] = {
      {2, 2, 0, {7, 7, 16}},   // odd sizes: the last window is cut
      {2, 2, 0, {8, 8, 16}},   // every window inside
      {2, 2, 1, {9, 6, 5}},    // channels not a multiple of 8 or 16
      {2, 1, 0, {6, 5, 16}},   // stride 1
      {3, 2, 0, {13, 11, 20}},
      {3, 1, 0, {5, 7, 3}},
      {3, 1, 1, {6, 6, 16}},   // valid padding keeps the size at stride 1
      {3, 2, 2, {10, 9, 16}},  // explicit padding pads nothing, as the processor
      {2, 2, 0, {1, 1, 3}},    // one pixel: a window of one value
      {3, 2, 0, {1, 1, 17}},
      {3, 1, 0, {1, 5, 2}},    // one row
      {2, 1, 0, {4, 1, 9}},    // one column
      {3, 2, 1, {3, 1, 4}},
  };
  uint32_t seed = 1;
  for (const PoolCase& k : cases) {
    const Padding padding{k.paddingMode, 1};
    // createMaxPool answers null for a window it has no kernel for, so the pointer is checked
    // before it is used. The processor twin gets the same arguments.
    Ref<tessel::Layer> opencl(pocl()->createMaxPool(k.pool, k.pool, k.stride, k.stride, padding));
    ASSERT_TRUE(opencl);
    Ref<tessel::Layer> twin(tessel::MaxPool::create(k.pool, k.pool, k.stride, k.stride, padding));
    Ref<Tensor> input = seededTensor(TensorType::f32, k.input, seed++);
    // Ties: every fourth value repeats its neighbour.
    float* v = input->cpuUpdate<float>();
    // Starting at 4 keeps i - 3 inside the tensor: element 4 copies element 1 and element 8 copies
    // element 5. Sources sit at 1, 5, 9 and so on, which the loop never overwrites. Inputs of four
    // values or fewer are left as seeded.
    for (int64_t i = 4; i < input->elementCount(); i += 4) v[i] = v[i - 3];
    SCOPED_TRACE(testing::Message() << k.pool << "x" << k.pool << " stride " << k.stride << " padding "
                                    << k.paddingMode << " on " << k.input[0] << "x" << k.input[1] << "x" << k.input[2]);
    // Max pooling hands on one of its input values without arithmetic, so there is no rounding to
    // allow for and the comparison can be exact.
    EXPECT_TWINS_AGREE(runTwins(*opencl, *twin, {input}, Tolerance::exact()));
    GraphInfo a, b;
    // The shape and type promised before a run are checked separately from the tensors a run
    // returns.
    a.inputShapes = b.inputShapes = {k.input};
    a.inputTypes = b.inputTypes = {TensorType::f32};
    opencl->getGraphInfo(a);
    twin->getGraphInfo(b);
    EXPECT_EQ(a.outputShape, b.outputShape);
    EXPECT_EQ(a.outputType, b.outputType);
  }
}

TEST(OpenCLMaxPoolTwin, OptionTextsAndSizes) {
  OpenCLMaxPool seven(pocl(), 2, 2, 2, 2, Padding{});
  GraphInfo info;
  info.inputShapes = {{7, 7, 16}};
  info.inputTypes = {TensorType::f32};
  seven.getGraphInfo(info);
  // With stride 2 the windows start at 0, 2, 4 and 6. The one at 6 holds a single row or column
  // but still counts, so 7 gives 4 and not 3.
  EXPECT_EQ(info.outputShape, (Shape{4, 4, 16}));
  EXPECT_EQ(seven.optionsFor(7, 7, 16, TensorType::f32),
            " -D CHANNELS=16 -D PADX=0 -D PADY=0 -D IGNORE_BOUNDS=0 -D BY_CHANNEL=1 ");
  // At size 8 the last window covers 6 and 7, so none crosses the edge and IGNORE_BOUNDS becomes
  // 1. The f16 type adds the last define. The whole text is compared, spaces included.
  EXPECT_EQ(seven.optionsFor(8, 8, 16, TensorType::f16),
            " -D CHANNELS=16 -D PADX=0 -D PADY=0 -D IGNORE_BOUNDS=1 -D BY_CHANNEL=1 -D FP16_BUFFERS");
  OpenCLMaxPool three(pocl(), 3, 3, 1, 1, Padding{1, 0});
  // Only the shape is replaced; the f32 input type set above still applies.
  info.inputShapes = {{6, 5, 8}};
  three.getGraphInfo(info);
  EXPECT_EQ(info.outputShape, (Shape{6, 5, 8}));
  EXPECT_NE(three.optionsFor(5, 6, 8, TensorType::f32).find("BY_CHANNEL=0"), std::string::npos);
}

TEST(OpenCLMaxPoolTwin, WindowsWithoutAKernelRunOnTheProcessor) {
  EXPECT_EQ(pocl()->createMaxPool(5, 5, 2, 2, Padding{}), nullptr);
  EXPECT_EQ(pocl()->createMaxPool(32, 1, 32, 1, Padding{1, 0}), nullptr);  // the frame locator's blocks
  EXPECT_EQ(pocl()->createMaxPool(2, 2, 3, 3, Padding{}), nullptr);
  // A 2x2 window is accepted with stride 1 and with stride 2, but not with a different stride on
  // each axis.
  EXPECT_EQ(pocl()->createMaxPool(2, 2, 2, 1, Padding{}), nullptr);
  // Constructing the layer directly bypasses the null answer of createMaxPool. The constructor
  // takes the 5x5 window, and the failure comes only from run.
  Ref<OpenCLMaxPool> direct(new OpenCLMaxPool(pocl(), 5, 5, 2, 2, Padding{}));
  EXPECT_EQ(failureOf([&] { direct->run(seededTensor(TensorType::f32, {8, 8, 4}, 1), nullptr); }),
            "TODO - unimplemented OpenCL MaxPool size");
}

TEST(OpenCLMaxPoolTwin, Messages) {
  Ref<OpenCLMaxPool> pool(new OpenCLMaxPool(pocl(), 2, 2, 2, 2, Padding{}));
  // Each call breaks one rule at a time: here the rank is right and the type is wrong, in the next
  // call the other way round. That ties each message to its own check.
  EXPECT_EQ(failureOf([&] { pool->run(seededTensor(TensorType::u8, {4, 4, 2}, 1), nullptr); }),
            "OpenCLMaxPool only supports Float32/Float16 tensors");
  EXPECT_EQ(failureOf([&] { pool->run(seededTensor(TensorType::f32, {4, 8}, 1), nullptr); }),
            "OpenCLMaxPool only supports H*W*C tensors");
  GraphInfo info;
  info.inputShapes = {{4, 8}};
  info.inputTypes = {TensorType::f32};
  EXPECT_EQ(failureOf([&] { pool->getGraphInfo(info); }), "OpenCLMaxPool only supports H*W*C tensors");
}

// ---- global pooling

// The bound two summation orders both meet: 2 n 2^-24 sum|x| / n.
Tolerance globalPoolBound(const Tensor& input) {
  // n is the number of pixels averaged for each channel.
  const int64_t c = input.shape()[2], n = input.shape()[0] * input.shape()[1];
  std::vector<double> absSum(static_cast<size_t>(c), 0.0);
  for (int64_t i = 0; i < input.elementCount(); ++i)
    absSum[static_cast<size_t>(i % c)] += std::fabs(input.getAsDouble(static_cast<uint64_t>(i)));
  // The output is 1x1xC, so the output index i is the channel. absSum is captured by value because
  // the function returns before the bound is used. For 13x17 pixels n is 221, and a channel whose
  // absolute values sum to 221 may differ by about 2.6e-5.
  return {[absSum, n](int64_t i, double) {
    return 2.0 * static_cast<double>(n) * std::ldexp(1.0, -24) * absSum[static_cast<size_t>(i)] / static_cast<double>(n);
  }};
}

TEST(OpenCLGlobalPoolTwin, MeansAgreeWithinTheSummationBound) {
  ASSERT_TRUE(pocl());
  Ref<tessel::Layer> opencl(pocl()->createGlobalPool(true));
  Ref<tessel::Layer> twin(tessel::GlobalPool::create(true));
  for (const Shape& shape : {Shape{13, 17, 64}, Shape{1, 1, 5}, Shape{31, 3, 7}}) {
    Ref<Tensor> input = seededTensor(TensorType::f32, shape, static_cast<uint32_t>(shape[0]));
    EXPECT_TWINS_AGREE(runTwins(*opencl, *twin, {input}, globalPoolBound(*input)));
  }
  auto& pool = static_cast<OpenCLGlobalPool&>(*opencl);
  // The loop ended on 31x3x7, so the pool runs again at the shape whose scratch size is checked
  // next.
  pool.run(seededTensor(TensorType::f32, {13, 17, 64}, 2), nullptr);
  ASSERT_TRUE(pool.scratch());
  // The scratch holds one value per column and channel, 17 * 64 = 1088, so the 13 rows have been
  // folded away.
  EXPECT_EQ(pool.scratch()->elementCount(), 17 * 64);
  EXPECT_EQ(pool.getName(), "OpenCLGlobalPool");
}

TEST(OpenCLGlobalPoolTwin, Messages) {
  Ref<tessel::Layer> pool(pocl()->createGlobalPool(false));
  EXPECT_EQ(failureOf([&] { pool->run(seededTensor(TensorType::f32, {4, 8}, 1), nullptr); }),
            "GlobalPool only supports H*W*C tensors");
  GraphInfo info;
  info.inputShapes = {{4, 4, 3}};
  info.inputTypes = {TensorType::u8};
  EXPECT_EQ(failureOf([&] { pool->getGraphInfo(info); }), "OpenCLGlobalPool - input type must be Float32 or Float16");
  // Only the type changes, which shows that the shape was not what failed above. Created with
  // false, the pool reports 1x1x3 and keeps all three dimensions.
  info.inputTypes = {TensorType::f32};
  pool->getGraphInfo(info);
  EXPECT_EQ(info.outputShape, (Shape{1, 1, 3}));
}

}  // namespace
