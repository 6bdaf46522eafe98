// The CUDA layers on the fake runtime against their processor twins.
#include <algorithm>

#include "CudaTestSupport.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/graph/LayerTypes.h"
#include "tessel/native/layers/Activation.h"
#include "tessel/native/layers/Concat.h"
#include "tessel/native/layers/Dense.h"
#include "tessel/native/layers/Eltwise.h"
#include "tessel/native/layers/Pooling.h"
#include "tessel/native/layers/UpSampling2D.h"
#include "tessel/native/layers/YoloLayer.h"

namespace cudatest {
namespace {

using tessel::GraphInfo;
using tessel::Layer;
using tessel::Padding;

// Both flags start as true, so a test can see whether the layer clears them. A layer that leaves
// them alone would report true.
GraphInfo layersGraphInfo(Layer& layer, const std::vector<Shape>& shapes) {
  GraphInfo info;
  info.inputShapes = shapes;
  info.inputTypes.assign(shapes.size(), TensorType::f32);
  info.canRunInPlace = true;
  info.acceptsOutputSize = true;
  layer.getGraphInfo(info);
  return info;
}

// ---- max pooling

using CudaMaxPoolTest = CudaFixture;

TEST_F(CudaMaxPoolTest, SamePaddingRoundsUpAndValidDown) {
  // Mode 0 is same padding and mode 1 valid. For a side of 5 at pool and stride 2, the first
  // rounds 5 / 2 up to 3 and the second rounds it down to 2.
  Ref<Layer> same(accelerator->createMaxPool(2, 2, 2, 2, Padding{0, 0}));
  Ref<Layer> valid(accelerator->createMaxPool(2, 2, 2, 2, Padding{1, 0}));
  Ref<Tensor> in = randomTensor({5, 5, 8}, 11);
  Ref<Tensor> a = same->run(in, nullptr);
  EXPECT_EQ(a->shape(), (Shape{3, 3, 8}));
  // Three windows cover 2 * 2 + 2 = 6 pixels, one more than the side of 5. Half of that single
  // pixel rounds down to a leading padding of 0, so the overhang falls at the far edge.
  EXPECT_EQ(static_cast<tessel::CudaMaxPool&>(*same).paddingX(), 0);
  EXPECT_EQ(fakecuda::fake().poolings.size() > 0, true);
  Ref<Tensor> b = valid->run(in, nullptr);
  EXPECT_EQ(b->shape(), (Shape{2, 2, 8}));
  GraphInfo info = layersGraphInfo(*same, {{5, 5, 8}});
  EXPECT_EQ(info.outputShape, (Shape{3, 3, 8}));
  EXPECT_FALSE(info.canRunInPlace);
  EXPECT_FALSE(info.acceptsOutputSize);
  Ref<Tensor> bytes(new Tensor(TensorType::u8, {4, 4, 1}));
  EXPECT_EQ(failureOf([&] { same->run(bytes, nullptr); }), "CudaMaxPool only supports Float32 tensors");
  EXPECT_EQ(failureOf([&] { same->run(randomTensor({4, 4}, 1), nullptr); }), "CudaMaxPool only supports H*W*C tensors");
}

TEST_F(CudaMaxPoolTest, EqualsTheProcessorLayerBitForBit) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 24; ++trial) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Strides are kept at or below the pool size, because the accelerator answers null for larger
    // ones and the assertion below would fail. Pool width and height may differ by one, so mixing
    // up the axes would show.
    const int pool = pick(1, 4), stride = pick(1, pool), mode = pick(0, 2);
    const int pw = pick(pool, pool + 1), sx = std::min(pw, pick(1, 3));
    const Shape shape{pick(1, 9), pick(1, 9), pick(1, 5)};
    Padding padding{mode, 1};
    Ref<Layer> gpu(accelerator->createMaxPool(pw, pool, sx, stride, padding));
    ASSERT_TRUE(gpu);
    Ref<Layer> cpu(tessel::MaxPool::create(pw, pool, sx, stride, padding));
    Ref<Tensor> in = randomTensor(shape, 100 + trial);
    Ref<Tensor> want = cpu->run(in, nullptr);
    Ref<Tensor> got = gpu->run(in, nullptr);
    ASSERT_EQ(got->shape(), want->shape()) << trial;
    // A maximum picks one of its inputs and does no arithmetic, so the results have to agree in
    // each bit and no tolerance is needed.
    EXPECT_TRUE(sameBits(valuesOf(*got), valuesOf(*want))) << "trial " << trial;
  }
}

// A run whose new paddings the runtime refuses fails; the next run at that
// size sets them again instead of pooling with the paddings of before.
TEST_F(CudaMaxPoolTest, PaddingsTheRuntimeRefusedAreSetAgainOnTheNextRun) {
  Ref<Layer> gpu(accelerator->createMaxPool(3, 3, 2, 2, Padding{0, 0}));
  Ref<Layer> cpu(tessel::MaxPool::create(3, 3, 2, 2, Padding{0, 0}));
  // Four windows cover 3 * 2 + 3 = 9 pixels. A side of 8 lacks 1, which halves to 0, while a side
  // of 7 lacks 2, which halves to 1, so the change of size forces new paddings.
  gpu->run(randomTensor({8, 8, 2}, 1), nullptr);  // paddings 0
  Ref<Tensor> odd = randomTensor({7, 7, 2}, 2);    // paddings 1
  // Lets the earlier calls stand and refuses the next one, which is the call that would bring in
  // the paddings of 1.
  fakecuda::fake().failAt("cudnnSetPooling2dDescriptor", 3, fakecuda::fake().calls["cudnnSetPooling2dDescriptor"] + 1);
  EXPECT_EQ(failureOf([&] { gpu->run(odd, nullptr); }), "CUDNN_STATUS_BAD_PARAM");
  fakecuda::fake().failures.clear();
  // If the layer had noted the new paddings before the runtime accepted them, it would see no
  // change here, skip the call and pool with 0. The result would then differ from the processor's.
  Ref<Tensor> got = gpu->run(odd, nullptr);
  EXPECT_EQ(static_cast<tessel::CudaMaxPool&>(*gpu).paddingX(), 1);
  EXPECT_TRUE(sameBits(valuesOf(*got), valuesOf(*cpu->run(odd, nullptr))));
}

TEST_F(CudaMaxPoolTest, ASecondRunAtTheSameSizeAllocatesAndCreatesNothing) {
  Ref<Layer> gpu(accelerator->createMaxPool(3, 3, 2, 2, Padding{0, 0}));
  Ref<Tensor> in = randomTensor({8, 8, 4}, 3);
  Ref<Tensor> out = gpu->run(in, nullptr);
  const auto before = fakecuda::fake().counters;
  // Passing the earlier output back in lets the layer reuse its device block; the returned
  // reference must be that same tensor.
  Ref<Tensor> again = gpu->run(in, out);
  EXPECT_EQ(again.get(), out.get());
  EXPECT_EQ(fakecuda::fake().counters.mallocs, before.mallocs);
  EXPECT_EQ(fakecuda::fake().counters.descriptorCreates, before.descriptorCreates);
  // Unchanged paddings must not be set again, so the count of pooling calls stays where it was.
  EXPECT_EQ(fakecuda::fake().counters.poolingSets, before.poolingSets);
}

// ---- concatenation

using CudaConcatTest = CudaFixture;

TEST_F(CudaConcatTest, ShapeMessages) {
  Ref<Layer> concat(accelerator->createConcat(-1));
  EXPECT_EQ(failureOf([&] { layersGraphInfo(*concat, {{4, 4, 3}, {4, 5, 3}}); }),
            "Concat - mismatch image sizes 4x4x3 + 4x5x3");
  // The first two images match, so the check of the pair passes and the third, with height 5
  // against 4, meets the separate check for further inputs.
  EXPECT_EQ(failureOf([&] { layersGraphInfo(*concat, {{4, 4, 3}, {4, 4, 3}, {5, 4, 2}}); }),
            "Concat - extra image size must match");
  // Rows are joined along their second dimension, so the batch sizes, 2 and 3 here, are what has
  // to agree.
  EXPECT_EQ(failureOf([&] { layersGraphInfo(*concat, {{2, 3}, {3, 3}}); }), "Concat - mismatch batch sizes 2x3 + 3x3");
  EXPECT_EQ(failureOf([&] { layersGraphInfo(*concat, {{4, 4, 3}, {4, 4}}); }), "Concat - input dimensions must match");
  EXPECT_EQ(failureOf([&] { layersGraphInfo(*concat, {{4}, {4}}); }), "Concat only supports H*W*C or B*C tensors");
}

TEST_F(CudaConcatTest, ThreeImagesAndRowsEqualTheProcessorLayer) {
  Ref<Layer> gpu(accelerator->createConcat(-1));
  Ref<Layer> cpu(tessel::Concat::create(-1));
  std::vector<Ref<Tensor>> inputs{randomTensor({4, 4, 3}, 1), randomTensor({4, 4, 5}, 2), randomTensor({4, 4, 2}, 3)};
  EXPECT_EQ(layersGraphInfo(*gpu, {{4, 4, 3}, {4, 4, 5}, {4, 4, 2}}).outputShape, (Shape{4, 4, 10}));
  Ref<Tensor> got = gpu->runMany(inputs, nullptr);
  Ref<Tensor> want = cpu->runMany(inputs, nullptr);
  ASSERT_EQ(got->shape(), (Shape{4, 4, 10}));
  EXPECT_TRUE(sameBits(valuesOf(*got), valuesOf(*want)));
  // The third input's planes start at channel 8.
  std::vector<float> planes = fakecuda::readDevice(tessel::cudalayers::deviceInput(*got, *accelerator), 160);
  // The third input has 2 channels of 16 pixels, 32 values. In the result its planes follow 3 + 5
  // = 8 others, so they begin at 8 * 16 = 128 of 160 values.
  std::vector<float> third = fakecuda::readDevice(tessel::cudalayers::deviceInput(*inputs[2], *accelerator), 32);
  EXPECT_TRUE(std::equal(third.begin(), third.end(), planes.begin() + 8 * 16));

  Ref<Tensor> rows = gpu->run2(tensorOf({2, 3}, {1, 2, 3, 4, 5, 6}),
                               tensorOf({2, 5}, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}), nullptr);
  EXPECT_EQ(rows->shape(), (Shape{2, 8}));
  // Rows are joined one by one: 1, 2, 3 is followed by 10 to 14, then the second row of each.
  // Placing one whole block after the other would be wrong for rows, though it is right for
  // planes.
  EXPECT_EQ(valuesOf(*rows), (std::vector<float>{1, 2, 3, 10, 11, 12, 13, 14, 4, 5, 6, 15, 16, 17, 18, 19}));
}

TEST_F(CudaConcatTest, RandomShapesEqualTheProcessorLayer) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 12; ++trial) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int h = pick(1, 6), w = pick(1, 6), count = pick(2, 4);
    std::vector<Ref<Tensor>> inputs;
    for (int k = 0; k < count; ++k) inputs.push_back(randomTensor({h, w, pick(1, 4)}, 50 * trial + k));
    // Axis 2 on the device and -1 on the processor name the same channel axis of an image.
    Ref<Layer> gpu(accelerator->createConcat(2));
    Ref<Layer> cpu(tessel::Concat::create(-1));
    EXPECT_TRUE(sameBits(valuesOf(*gpu->runMany(inputs, nullptr)), valuesOf(*cpu->runMany(inputs, nullptr))))
        << trial;
  }
}

// ---- element-wise

using CudaEltwiseTest = CudaFixture;

TEST_F(CudaEltwiseTest, SumsTheTopLeftWindowAndChecksChannels) {
  Ref<Layer> gpu(accelerator->createEltwise(1));
  Ref<Tensor> a = randomTensor({4, 6, 3}, 1), b = randomTensor({5, 4, 3}, 2);
  // The result takes the smaller side in each direction: height from the first input (4 against
  // 5), width from the second (4 against 6).
  EXPECT_EQ(layersGraphInfo(*gpu, {{4, 6, 3}, {5, 4, 3}}).outputShape, (Shape{4, 4, 3}));
  Ref<Tensor> got = gpu->run2(a, b, nullptr);
  ASSERT_EQ(got->shape(), (Shape{4, 4, 3}));
  // The expected sum steps through each input by its own row length, 6 pixels for the first and 4
  // for the second. Using one length for both would shift all rows after the first.
  std::vector<float> va = valuesOf(*a), vb = valuesOf(*b), want;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) want.push_back(va[(y * 6 + x) * 3 + c] + vb[(y * 4 + x) * 3 + c]);
  EXPECT_TRUE(sameBits(valuesOf(*got), want));
  EXPECT_EQ(failureOf([&] { gpu->run2(randomTensor({4, 4, 3}, 3), randomTensor({4, 4, 2}, 4), nullptr); }),
            "CudaEltwise - component count mismatch");
}

// A 1x1 second input is an exception to the rule of the smaller window, which would shrink the
// result to a single pixel. The result keeps the 5x7 size and reuses the one pixel per channel.
TEST_F(CudaEltwiseTest, AOnePixelSecondInputAppliesToEveryPixel) {
  for (int op : {0, 1, 2}) {
    Ref<Layer> gpu(accelerator->createEltwise(op));
    Ref<Layer> cpu(tessel::Eltwise::create(op));
    Ref<Tensor> a = randomTensor({5, 7, 3}, 3 + op), b = randomTensor({1, 1, 3}, 9 + op);
    EXPECT_EQ(layersGraphInfo(*gpu, {{5, 7, 3}, {1, 1, 3}}).outputShape, (Shape{5, 7, 3}));
    Ref<Tensor> got = gpu->run2(a, b, nullptr);
    ASSERT_EQ(got->shape(), (Shape{5, 7, 3}));
    EXPECT_TRUE(sameBits(valuesOf(*got), valuesOf(*cpu->run2(a, b, nullptr)))) << op;
  }
}

TEST_F(CudaEltwiseTest, TakesOneActivation) {
  Ref<Layer> gpu(accelerator->createEltwise(1));
  EXPECT_TRUE(gpu->setActivation(1));
  // Code 3 is still accepted after code 1, but a further code 1 is then refused. The answer
  // depends on what was set before, so callers have to check it and keep a separate activation
  // layer when it is false.
  EXPECT_TRUE(gpu->setActivation(3));
  EXPECT_FALSE(gpu->setActivation(1));
  Ref<Layer> other(accelerator->createEltwise(0));
  EXPECT_FALSE(other->setActivation(5));
}

TEST_F(CudaEltwiseTest, OperationsEqualTheProcessorLayer) {
  for (int op : {0, 1, 2})
    for (bool relu : {false, true}) {
      Ref<Layer> gpu(accelerator->createEltwise(op));
      Ref<Layer> cpu(tessel::Eltwise::create(op));
      if (relu) {
        // The activation has to be set on both layers, and the assertions make sure that neither
        // silently stays without it.
        ASSERT_TRUE(gpu->setActivation(1));
        ASSERT_TRUE(cpu->setActivation(1));
      }
      Ref<Tensor> a = randomTensor({5, 7, 3}, 10 + op), b = randomTensor({5, 7, 3}, 20 + op);
      EXPECT_TRUE(sameBits(valuesOf(*gpu->run2(a, b, nullptr)), valuesOf(*cpu->run2(a, b, nullptr))))
          << op << relu;
      // Rows run through fresh layers, so nothing kept from the image run can influence them.
      Ref<Layer> rowsGpu(accelerator->createEltwise(op));
      Ref<Layer> rowsCpu(tessel::Eltwise::create(op));
      if (relu) {
        ASSERT_TRUE(rowsGpu->setActivation(1));
        ASSERT_TRUE(rowsCpu->setActivation(1));
      }
      Ref<Tensor> ra = randomTensor({3, 9}, 30 + op), rb = randomTensor({3, 9}, 40 + op);
      EXPECT_TRUE(sameBits(valuesOf(*rowsGpu->run2(ra, rb, nullptr)), valuesOf(*rowsCpu->run2(ra, rb, nullptr))));
    }
}

// ---- activation

using CudaActivationTest = CudaFixture;

TEST_F(CudaActivationTest, LeakyReluAndTheProcessorActivations) {
  Ref<Layer> leaky(accelerator->createActivation(3));
  // The rank is checked in both places: four dimensions are refused when the shapes are worked
  // out, one dimension when the layer runs.
  EXPECT_EQ(failureOf([&] { layersGraphInfo(*leaky, {{2, 2, 2, 2}}); }),
            "CudaActivation only supports H*W*C or B*C tensors");
  EXPECT_EQ(failureOf([&] { leaky->run(randomTensor({8}, 1), nullptr); }),
            "CudaActivation only supports H*W*C or B*C tensors");
  // Code 3 scales negative values by 0.1, so -2 becomes -0.2, while 3 passes unchanged.
  expectUlps(valuesOf(*leaky->run(tensorOf({1, 2}, {-2.0f, 3.0f}), nullptr)), {-0.2f, 3.0f});
  for (int code : {1, 2, 6, 7}) {
    Ref<Layer> gpu(accelerator->createActivation(code));
    Ref<Layer> cpu(tessel::createActivationLayer(code));
    for (const Shape& shape : {Shape{3, 4, 5}, Shape{2, 7}}) {
      Ref<Tensor> in = randomTensor(shape, 7 * code, -6.0f, 6.0f);
      std::vector<float> got = valuesOf(*gpu->run(in, nullptr)), want = valuesOf(*cpu->run(in, nullptr));
      // The comparison for code 6 gets a bound that grows with the last dimension: 5 channels give
      // 20, rows of 7 give 28. The other codes work value by value and are compared much more
      // tightly.
      if (code == 6)
        expectNearSums(got, want, static_cast<double>(shape.back()) * 4, 1.0);
      else
        expectUlps(got, want);
    }
  }
}

// ---- up-sampling

using CudaUpSamplingTest = CudaFixture;

TEST_F(CudaUpSamplingTest, NearestFillsBlocksAndReportsAForcedSize) {
  Ref<Layer> gpu(accelerator->createUpSampling2D(2, 2, 0));
  Ref<Tensor> got = gpu->run(tensorOf({2, 3, 1}, {1, 2, 3, 4, 5, 6}), nullptr);
  ASSERT_EQ(got->shape(), (Shape{4, 6, 1}));
  // Each value fills a 2x2 block, so a row such as 1, 2, 3 becomes 1, 1, 2, 2, 3, 3 and appears
  // twice.
  EXPECT_EQ(valuesOf(*got), (std::vector<float>{1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6}));
  // The arguments are width, then height, the reverse of the shape order. The forced size replaces
  // the 4x6 that the factors would give.
  EXPECT_TRUE(gpu->setOutputSize(5, 3));
  EXPECT_EQ(layersGraphInfo(*gpu, {{2, 3, 1}}).outputShape, (Shape{3, 5, 1}));
}

TEST_F(CudaUpSamplingTest, NearestEqualsTheProcessorLayer) {
  for (int sx : {1, 2, 3})
    for (int sy : {1, 2, 3}) {
      // Running all pairs of factors includes unequal ones such as 1 and 3, where exchanging X and
      // Y would give a wrong shape.
      Ref<Layer> gpu(accelerator->createUpSampling2D(sx, sy, 0));
      Ref<Layer> cpu(tessel::UpSampling2D::create(sx, sy, 0, false));
      Ref<Tensor> in = randomTensor({3, 4, 5}, sx * 10 + sy, -100.0f, 100.0f);
      EXPECT_TRUE(sameBits(valuesOf(*gpu->run(in, nullptr)), valuesOf(*cpu->run(in, nullptr)))) << sx << sy;
    }
}

TEST_F(CudaUpSamplingTest, BilinearFollowsTheProcessorAtEachSizeAndRebuildsOnlyOnChange) {
  for (int mode : {1, 2}) {
    Ref<Layer> gpu(accelerator->createUpSampling2D(2, 3, mode));
    Ref<Layer> cpu(tessel::UpSampling2D::create(2, 3, mode, false));
    auto& layer = static_cast<tessel::CudaUpSampling2D&>(*gpu);
    Ref<Tensor> out;
    for (const Shape& shape : {Shape{3, 4, 2}, Shape{5, 2, 3}, Shape{1, 1, 2}, Shape{5, 2, 3}}) {
      Ref<Tensor> in = randomTensor(shape, static_cast<uint32_t>(shape[0] * 7 + mode), 0.0f, 10.0f);
      // The output of the previous size is handed in on purpose. Its shape does not fit the new
      // input, so the layer has to return a suitable tensor instead of writing into it.
      out = gpu->run(in, out);
      expectNearSums(valuesOf(*out), valuesOf(*cpu->run(in, nullptr)), 4, 10.0);
    }
    // The shape 5x2x3 comes second and again last, with another size in between. Four builds mean
    // that the layer keeps the sampler of the latest size alone and does not remember older ones.
    EXPECT_EQ(layer.samplerBuilds(), 4);
    Ref<Tensor> again = randomTensor({5, 2, 3}, 1);
    // The new input gets its device block during this run. Taking the counters before it would
    // count that allocation against the layer; the run after the snapshot has nothing left to
    // allocate.
    out = gpu->run(again, out);
    const auto before = fakecuda::fake().counters;
    out = gpu->run(again, out);
    EXPECT_EQ(layer.samplerBuilds(), 4);
    EXPECT_EQ(fakecuda::fake().counters.mallocs, before.mallocs);
    EXPECT_EQ(fakecuda::fake().counters.samplerSets, before.samplerSets);
  }
}

// ---- dense

using CudaDenseTest = CudaFixture;

TEST_F(CudaDenseTest, EqualsTheProcessorLayerAndChecksItsInput) {
  for (int code : {0, 1, 6, 7}) {
    // Weights are laid out as outputs by inputs, so 10 by 4 turns a batch of 2 rows of 4 into 2
    // rows of 10.
    Ref<Tensor> w = randomTensor({10, 4}, 1 + code), bias = randomTensor({10}, 2 + code);
    Ref<Layer> gpu(accelerator->createDense(w.get(), bias.get(), code));
    Ref<Layer> cpu(tessel::Dense::create(w.get(), bias.get(), code));
    Ref<Tensor> in = randomTensor({2, 4}, 3);
    Ref<Tensor> got = gpu->run(in, nullptr);
    ASSERT_EQ(got->shape(), (Shape{2, 10}));
    // Each output sums 4 products and a bias, hence 5 terms. Code 6 gets a wider limit than the
    // other activations.
    expectNearSums(valuesOf(*got), valuesOf(*cpu->run(in, nullptr)), 5, code == 6 ? 30.0 : 8.0 * 2 + 2);
  }
  Ref<Tensor> w = randomTensor({10, 4}, 1);
  Ref<Layer> gpu(accelerator->createDense(w.get(), nullptr, 0));
  EXPECT_EQ(failureOf([&] { gpu->run(randomTensor({8}, 1), nullptr); }), "Dense - input should be 2 dimensional");
  // The same message has to come from the shape pass and from a run, so a wrong rank is reported
  // whichever is called first.
  EXPECT_EQ(failureOf([&] { layersGraphInfo(*gpu, {{8}}); }), "Dense - input should be 2 dimensional");
  EXPECT_EQ(failureOf([&] { gpu->run(randomTensor({2, 5}, 1), nullptr); }), "Dense - input size mismatch");
  Ref<Tensor> shortBias = randomTensor({9}, 1);
  // Standard output is captured and dropped, so that anything printed during the failing creation
  // stays out of the test log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(failureOf([&] { Ref<Layer> l(accelerator->createDense(w.get(), shortBias.get(), 0)); }),
            "Dense - invalid bias size");
  testing::internal::GetCapturedStdout();
  // An activation that the dense layer cannot take raises here, whereas createActivation answers
  // null for the same code 5.
  EXPECT_EQ(failureOf([&] { Ref<Layer> l(accelerator->createDense(w.get(), nullptr, 5)); }), "Dense - invalid activation");
}

TEST_F(CudaDenseTest, RandomShapesEqualTheProcessorLayer) {
  std::mt19937 rng(31);
  for (int trial = 0; trial < 10; ++trial) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int n = pick(1, 13), k = pick(1, 17), batch = pick(1, 5);
    // Odd trials have a bias and even ones none, while every third trial applies activation 1.
    // Together the ten trials cover all four combinations.
    Ref<Tensor> w = randomTensor({n, k}, 60 + trial), bias = trial % 2 ? randomTensor({n}, 70 + trial) : nullptr;
    Ref<Layer> gpu(accelerator->createDense(w.get(), bias.get(), trial % 3 == 0 ? 1 : 0));
    Ref<Layer> cpu(tessel::Dense::create(w.get(), bias.get(), trial % 3 == 0 ? 1 : 0));
    Ref<Tensor> in = randomTensor({batch, k}, 80 + trial);
    expectNearSums(valuesOf(*gpu->run(in, nullptr)), valuesOf(*cpu->run(in, nullptr)), k + 1, 4.0 * k + 2);
  }
}

// Operation 2 takes the maximum, so expected values can be computed here directly and compared bit
// for bit, without the processor layer.
TEST_F(CudaEltwiseTest, RandomWindowsEqualTheirTopLeftSums) {
  std::mt19937 rng(41);
  for (int trial = 0; trial < 10; ++trial) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int c = pick(1, 4);
    // The two sizes are drawn separately and share only the channel count, so either input can be
    // the smaller one in either direction.
    const Shape sa{pick(1, 7), pick(1, 7), c}, sb{pick(1, 7), pick(1, 7), c};
    Ref<Layer> gpu(accelerator->createEltwise(2));
    Ref<Tensor> a = randomTensor(sa, 90 + trial), b = randomTensor(sb, 95 + trial);
    std::vector<float> got = valuesOf(*gpu->run2(a, b, nullptr)), va = valuesOf(*a), vb = valuesOf(*b), want;
    const int64_t h = std::min(sa[0], sb[0]), w = std::min(sa[1], sb[1]);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x)
        for (int64_t k = 0; k < c; ++k)
          want.push_back(std::max(va[(y * sa[1] + x) * c + k], vb[(y * sb[1] + x) * c + k]));
    EXPECT_TRUE(sameBits(got, want)) << trial;
  }
}

// ---- YOLO

using CudaYoloTest = CudaFixture;

TEST_F(CudaYoloTest, OneBoxOfScoreThreeTenths) {
  Ref<Layer> gpu(accelerator->createYolo({2.0f, 3.0f}, 1, 2, 0.25f));
  // Objectness logit 0 (0.5); class logits giving probabilities 0.6, 0.4.
  const float l = std::log(0.6f / 0.4f);
  // The values are x, y, width and height, then objectness, then the two classes. Class 0 scores
  // 0.5 * 0.6 = 0.3 and passes the 0.25 threshold; class 1 scores 0.5 * 0.4 = 0.2 and does not, so
  // one box remains.
  gpu->run(tensorOf({1, 1, 7}, {0, 0, 0, 0, 0, l, 0}), nullptr);
  std::vector<tessel::Box> boxes;
  gpu->getBoxes(boxes);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].score, 0.3f, 1e-6);
  EXPECT_EQ(boxes[0].classId, 0);
  // A raw x of 0 goes through the sigmoid to 0.5, the middle of the only grid cell. A raw width of
  // 0 gives a factor of exp(0) = 1, so the box is as wide as its anchor, 2.
  EXPECT_FLOAT_EQ(boxes[0].x, 0.5f);
  EXPECT_FLOAT_EQ(boxes[0].w, 2.0f);
  EXPECT_EQ(failureOf([&] { gpu->run(randomTensor({2, 2, 8}, 1), nullptr); }),
            "CudaYoloLayer - input has 8 channels, expected 7 (1 boxes x (5 + 2))");
  // This layer does not describe its output shape and raises when asked. Its results are collected
  // through getBoxes after a run.
  EXPECT_EQ(failureOf([&] { layersGraphInfo(*gpu, {{1, 1, 7}}); }), "getGraphInfo not implemented:CudaYoloLayer");
}

TEST_F(CudaYoloTest, BoxesEqualTheProcessorLayerOnAnyWorkerCount) {
  const std::vector<float> anchors{1.5f, 2.0f, 3.0f, 1.0f, 0.5f, 0.75f};
  // Three anchors with 5 box values and 6 classes each need 3 * 11 = 33 channels. The grid is 13
  // by 11, so that exchanging rows and columns would change the boxes.
  Ref<Tensor> head = randomTensor({13, 11, 3 * (5 + 6)}, 77, -4.0f, 4.0f);
  Ref<Layer> cpu(tessel::YoloLayer::create(anchors, 3, 6, 0.25f));
  cpu->run(head, nullptr);
  std::vector<tessel::Box> want;
  cpu->getBoxes(want);
  // Makes sure that the threshold lets several boxes through; with an empty list the loops below
  // would compare nothing.
  ASSERT_GT(want.size(), 3u);
  for (int workers : {1, 2, 8}) {
    Ref<Layer> gpu(accelerator->createYolo(anchors, 3, 6, 0.25f));
    static_cast<tessel::CudaYoloLayer&>(*gpu).setWorkerPool(tessel::WorkerPool::create(workers));
    gpu->run(head, nullptr);
    std::vector<tessel::Box> got;
    gpu->getBoxes(got);
    // The loop indexes both lists, so the sizes must agree before it starts. Boxes are compared
    // position by position, which means that their order, too, may not depend on the number of
    // workers.
    ASSERT_EQ(got.size(), want.size()) << workers;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].classId, want[i].classId);
      EXPECT_FLOAT_EQ(got[i].x, want[i].x);
      EXPECT_FLOAT_EQ(got[i].y, want[i].y);
      EXPECT_FLOAT_EQ(got[i].w, want[i].w);
      EXPECT_FLOAT_EQ(got[i].h, want[i].h);
      EXPECT_NEAR(got[i].score, want[i].score, 1e-6);
    }
  }
}

// ---- a layer that outlives its accelerator's handle

// The host may collect the accelerator's handle while it still holds a
// layer made on it; the layer then still runs on that accelerator.
TEST(CudaLayerLifetime, ALayerRunsAfterItsAcceleratorsHandleIsGone) {
  // This is a plain test without the fixture, because the fixture holds an accelerator reference
  // of its own.
  testhost::connectInProcess();
  fakecuda::install();
  struct Case {
    const char* name;
    // A function pointer suffices because the makers capture nothing. The returned layer belongs
    // to the caller, which wraps it in a reference at once.
    Layer* (*make)(tessel::CudaAccelerator&, Tensor& weights);
    Shape input;
  };
  const Case cases[] = {
      {"max pool", [](tessel::CudaAccelerator& a, Tensor&) { return a.createMaxPool(2, 2, 2, 2, Padding{0, 0}); },
       {4, 4, 2}},
      {"activation", [](tessel::CudaAccelerator& a, Tensor&) { return a.createActivation(1); }, {3, 3, 2}},
      {"up-sampling", [](tessel::CudaAccelerator& a, Tensor&) { return a.createUpSampling2D(2, 2, 0); }, {2, 2, 2}},
      {"convolution",
       [](tessel::CudaAccelerator& a, Tensor& w) { return a.createConv2D(1, 1, false, 0, Padding{0, 0}, &w, nullptr, 1, 1); },
       {4, 4, 2}},
  };
  for (const Case& c : cases) {
    // Three 3x3 filters over 2 channels, used by the convolution case alone. The inputs all have 2
    // channels, so one set of weights will do.
    Ref<Tensor> weights = randomTensor({3, 3, 3, 2}, 4);
    Ref<tessel::CudaAccelerator> accelerator = tessel::CudaAccelerator::create(0);
    ASSERT_TRUE(accelerator);
    // The layer has to keep the accelerator alive by itself from here on, since the next step
    // gives up the only reference the test holds.
    Ref<Layer> layer(c.make(*accelerator, *weights));
    ASSERT_TRUE(layer) << c.name;
    accelerator = nullptr;  // the handle's reference, as the host collects it
    Ref<Tensor> out = layer->run(randomTensor(c.input, 9), nullptr);
    ASSERT_TRUE(out) << c.name;
    // Reading the values brings the result back from the device, so this also checks that the
    // memory functions still work once the handle is gone.
    EXPECT_GT(valuesOf(*out).size(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace cudatest
