// Concatenation and element-wise layers on PoCL against their processor
// twins (1x1 first inputs, which the twins do not take, against the
// broadcast written out).
#include <gtest/gtest.h>

#include "OpenCLTestSupport.h"
#include "tessel/native/gpu/OpenCLConcat.h"
#include "tessel/native/gpu/OpenCLEltwise.h"
#include "tessel/native/layers/Concat.h"
#include "tessel/native/layers/Eltwise.h"
#include "tessel/native/layers/Pooling.h"

namespace {

using namespace ocltest;
using tessel::GraphInfo;
using tessel::ocl::OpenCLConcat;
using tessel::ocl::OpenCLEltwise;

// A 1x1 tensor repeated over height x width pixels.
Ref<Tensor> joinSpread(const Tensor& pixel, int64_t height, int64_t width) {
  // Only the channel count is read from the shape, so the caller must pass a {1, 1, c} tensor. The
  // copying below works in floats whatever the type says, so it must also be f32.
  const int64_t c = pixel.shape()[2];
  Ref<Tensor> out(new Tensor(pixel.type(), {height, width, c}));
  const float* p = pixel.cpuRead<float>();
  float* o = out->cpuWrite<float>();
  // Pixels lie one after another with their channels together, so pixel i starts at float i * c. A
  // {1, 1, 12} input spread over 6x5 becomes 30 copies of the same 12 floats.
  for (int64_t i = 0; i < height * width; ++i) std::memcpy(o + i * c, p, static_cast<size_t>(c) * sizeof(float));
  return out;
}

// Both inputs get the same type. A test that needs mismatched types overwrites one entry of
// inputTypes afterwards.
GraphInfo joinInfo(const Shape& a, const Shape& b, TensorType type = TensorType::f32) {
  GraphInfo info;
  info.inputShapes = {a, b};
  info.inputTypes = {type, type};
  return info;
}

// ---- concatenation

TEST(OpenCLConcatTwin, AgreesBitForBit) {
  // The lines below call through pocl(), so a missing context must end the test here rather than
  // be dereferenced.
  ASSERT_TRUE(pocl());
  const std::pair<Shape, Shape> cases[] = {
      {{20, 20, 32}, {20, 20, 16}},  // sixteen lanes per pixel
      {{9, 7, 5}, {9, 7, 3}},        // blocks of eight pixels and a tail
      {{2, 3, 24}, {2, 3, 8}},       // fewer than eight pixels
      {{1, 1, 3}, {1, 1, 5}},        // one pixel each
      {{1, 1, 16}, {1, 1, 48}},      // one pixel, sixteen lanes
      {{1, 9, 7}, {1, 9, 1}},        // one row, one channel
  };
  // Each case uses two seeds, one per input, and the counter then moves on by two, so no two
  // inputs in the table share a seed.
  uint32_t seed = 10;
  for (const auto& [a, b] : cases) {
    Ref<tessel::Layer> opencl(pocl()->createConcat(-1));
    Ref<tessel::Layer> twin(tessel::Concat::create(-1));
    EXPECT_TWINS_AGREE(runTwins(*opencl, *twin,
                                {seededTensor(TensorType::f32, a, seed), seededTensor(TensorType::f32, b, seed + 1)},
                                Tolerance::exact()));
    seed += 2;
    // getGraphInfo writes its answer into the object it is given, so each layer needs its own copy
    // of the query. Sharing one would let the second answer overwrite the first.
    GraphInfo x = joinInfo(a, b), y = joinInfo(a, b);
    opencl->getGraphInfo(x);
    twin->getGraphInfo(y);
    EXPECT_EQ(x.outputShape, y.outputShape);
  }
}

TEST(OpenCLConcatTwin, OnePixelFirstInputIsBroadcast) {
  Ref<tessel::Layer> opencl(pocl()->createConcat(2));
  Ref<Tensor> a = seededTensor(TensorType::f32, {1, 1, 32}, 5), b = seededTensor(TensorType::f32, {20, 20, 16}, 6);
  Ref<tessel::Layer> twin(tessel::Concat::create(-1));
  // The twin receives the first input already repeated to 20x20x32, so its plain concatenation
  // with 20x20x16 gives the 20x20x48 result that the device must produce from the single pixel.
  Ref<Tensor> expected = twin->run2(joinSpread(*a, 20, 20), cloneOf(*b), nullptr);
  Ref<Tensor> got = opencl->run2(cloneOf(*a), cloneOf(*b), nullptr);
  EXPECT_TWINS_AGREE(compareResults(*got, *expected, Tolerance::exact()));
  // Equal values alone would not show which kernel ran. The option text shows that the repetition
  // was compiled into the device program.
  EXPECT_NE(static_cast<OpenCLConcat&>(*opencl).builtOptions().find("-DBROADCAST"), std::string::npos);
  GraphInfo info = joinInfo({1, 1, 32}, {20, 20, 16});
  opencl->getGraphInfo(info);
  EXPECT_EQ(info.outputShape, (Shape{20, 20, 48}));
}

TEST(OpenCLConcatTwin, OptionTextsOfHalfElements) {
  // 24 is not a multiple of 16, so the counts stay in 16-bit units and the half-buffer option is
  // added. In the next text both 32 and 16 are multiples, so the halves move as 32-bit pairs and
  // the counts become 16 and 8. The comparison is exact, down to the trailing space.
  EXPECT_EQ(OpenCLConcat::optionsFor({10, 10, 24}, {10, 10, 8}, TensorType::f16),
            " -DIN0=24 -DIN1=8 -DSIZE_MATCH -DFP16_BUFFERS");
  EXPECT_EQ(OpenCLConcat::optionsFor({10, 10, 32}, {10, 10, 16}, TensorType::f16), " -DIN0=16 -DIN1=8 -DSIZE_MATCH ");
  EXPECT_EQ(OpenCLConcat::optionsFor({1, 1, 32}, {20, 20, 16}, TensorType::f32), " -DIN0=32 -DIN1=16 -DBROADCAST ");
}

TEST(OpenCLConcatTwin, AxesAndMessages) {
  // An axis other than the channel one is refused when the layer is created, before there are any
  // inputs to look at.
  EXPECT_EQ(failureOf([] { pocl()->createConcat(1); }), "OpenCL - todo concat axis");
  Ref<tessel::Layer> c(pocl()->createConcat(-1));
  auto f32 = [](const Shape& s) { return seededTensor(TensorType::f32, s, 1); };
  // Each row delays its call in a lambda, so the throw happens inside failureOf in the loop at the
  // end and not while the table is built.
  struct Row {
    std::function<void()> act;
    const char* message;
  } rows[] = {
      {[&] { c->run2(f32({2, 2, 3}), seededTensor(TensorType::u8, {2, 2, 3}, 1), nullptr); },
       "Concat - types must be the same"},
      {[&] { c->run2(seededTensor(TensorType::u8, {2, 2, 3}, 1), seededTensor(TensorType::u8, {2, 2, 3}, 1), nullptr); },
       "Concat - input types must be float32/float16"},
      {[&] { c->run2(f32({2, 6}), f32({2, 6}), nullptr); }, "Concat only supports H*W*C tensors"},
      {[&] { c->run2(f32({20, 20, 16}), f32({19, 21, 32}), nullptr); }, "Concat - mismatch image sizes"},
      {[&] {
         // The graph query words this refusal differently from run2 (\"float32 or float16\"
         // against \"float32/float16\"), so the two paths need rows of their own.
         GraphInfo i = joinInfo({2, 2, 3}, {2, 2, 3}, TensorType::u8);
         c->getGraphInfo(i);
       },
       "Concat - input types must be float32 or float16"},
      {[&] {
         GraphInfo i = joinInfo({20, 20, 16}, {19, 21, 32});
         c->getGraphInfo(i);
       },
       "Concat - mismatch image sizes"},
  };
  for (const Row& r : rows) EXPECT_EQ(failureOf(r.act), r.message);
}

// ---- element-wise

TEST(OpenCLEltwiseTwin, OperationsAndReluAgreeBitForBit) {
  ASSERT_TRUE(pocl());
  uint32_t seed = 100;
  for (int32_t op : {0, 1, 2})
    for (int32_t activation : {0, 1}) {
      // Addition gets 19 channels, three more than a multiple of 16, and the other operations get
      // exactly 16, so both a remainder and an even split are run.
      const Shape shape = op == 1 ? Shape{7, 9, 19} : Shape{5, 6, 16};
      Ref<tessel::Layer> opencl(pocl()->createEltwise(op));
      Ref<tessel::Layer> twin(tessel::Eltwise::create(op));
      // A layer accepts an activation once and answers false to a later call, which is why both
      // layers are made anew for each combination.
      ASSERT_TRUE(opencl->setActivation(activation));
      ASSERT_TRUE(twin->setActivation(activation));
      SCOPED_TRACE(testing::Message() << "operation " << op << " activation " << activation);
      EXPECT_TWINS_AGREE(runTwins(*opencl, *twin,
                                  {seededTensor(TensorType::f32, shape, seed), seededTensor(TensorType::f32, shape, seed + 1)},
                                  Tolerance::exact()));
      seed += 2;
    }
}

TEST(OpenCLEltwiseTwin, LeakyReluIsTheLargerOfXAndATenth) {
  Ref<tessel::Layer> opencl(pocl()->createEltwise(1));
  ASSERT_TRUE(opencl->setActivation(3));
  Ref<Tensor> a = seededTensor(TensorType::f32, {4, 5, 19}, 7), b = seededTensor(TensorType::f32, {4, 5, 19}, 8);
  Ref<Tensor> got = opencl->run2(cloneOf(*a), cloneOf(*b), nullptr);
  Ref<Tensor> expected = cloneOf(*a);
  float* e = expected->cpuUpdate<float>();
  const float* pb = b->cpuRead<float>();
  for (int64_t i = 0; i < expected->elementCount(); ++i) {
    // e[i] still holds the first input's element at this point. The tensor starts as a clone of a
    // and is overwritten in place, one element at a time.
    const float v = pb[i] + e[i];
    // For v = -2 this is fmax(-2, -0.2) = -0.2, and for v = 3 it is fmax(3, 0.3) = 3. The
    // comparison is exact, so the arithmetic must stay in float as it is in the kernel.
    e[i] = std::fmax(v, 0.1f * v);
  }
  EXPECT_TWINS_AGREE(compareResults(*got, *expected, Tolerance::exact()));
}

TEST(OpenCLEltwiseTwin, BroadcastsEitherOnePixelInput) {
  for (int32_t op : {0, 2}) {
    Ref<Tensor> big = seededTensor(TensorType::f32, {6, 5, 12}, 20), one = seededTensor(TensorType::f32, {1, 1, 12}, 21);
    Ref<tessel::Layer> twin(tessel::Eltwise::create(op));
    // Second input 1x1: the twin broadcasts it too.
    Ref<tessel::Layer> opencl(pocl()->createEltwise(op));
    EXPECT_TWINS_AGREE(runTwins(*opencl, *twin, {big, one}, Tolerance::exact()));
    // Index 0 means the first input sizes the output, which fits here because the second is the
    // single pixel.
    EXPECT_EQ(static_cast<OpenCLEltwise&>(*opencl).cropIndex(), 0);
    // First input 1x1: against the broadcast written out; the crop index stays 1.
    Ref<tessel::Layer> swapped(pocl()->createEltwise(op));
    Ref<Tensor> got = swapped->run2(cloneOf(*one), cloneOf(*big), nullptr);
    // The operands keep their order, with the spread pixel first, and 6 and 5 are the height and
    // width of big, so the twin sees two inputs of equal size.
    Ref<Tensor> expected = twin->run2(joinSpread(*one, 6, 5), cloneOf(*big), nullptr);
    EXPECT_TWINS_AGREE(compareResults(*got, *expected, Tolerance::exact()));
    EXPECT_EQ(static_cast<OpenCLEltwise&>(*swapped).cropIndex(), 1);
  }
  // Both one pixel, a channel count of no lane multiple.
  Ref<tessel::Layer> opencl(pocl()->createEltwise(1));
  Ref<tessel::Layer> twin(tessel::Eltwise::create(1));
  EXPECT_TWINS_AGREE(runTwins(*opencl, *twin,
                              {seededTensor(TensorType::f32, {1, 1, 5}, 22), seededTensor(TensorType::f32, {1, 1, 5}, 23)},
                              Tolerance::exact()));
}

TEST(OpenCLEltwiseTwin, CropWindowsAndSmallerSizes) {
  // Crop index 0: the first input sizes the output, the second is read at
  // the offsets.
  Ref<tessel::Layer> opencl(pocl()->createEltwise(1));
  Ref<tessel::Layer> twin(tessel::Eltwise::create(1));
  opencl->setCropIndex(0, 2, 1);
  twin->setCropIndex(0, 2, 1);
  // The second input is larger by 2 rows and 3 columns, so a 5x6 window moved by the offsets 2 and
  // 1 still lies inside it.
  Ref<Tensor> a = seededTensor(TensorType::f32, {5, 6, 16}, 30), b = seededTensor(TensorType::f32, {7, 9, 16}, 31);
  EXPECT_TWINS_AGREE(runTwins(*opencl, *twin, {a, b}, Tolerance::exact()));
  // Here the second input has the same 5 rows as the first, so a window moved down by even one row
  // would run past its end. The 9 columns would have been enough.
  EXPECT_EQ(failureOf([&] { opencl->run2(cloneOf(*a), seededTensor(TensorType::f32, {5, 9, 16}, 1), nullptr); }),
            "Eltwise - mismatch image sizes 5x6x16 + 5x9x16");
  // No crop index, sizes differing both ways: the smaller of each.
  Ref<tessel::Layer> plain(pocl()->createEltwise(1));
  Ref<Tensor> tall = seededTensor(TensorType::f32, {8, 4, 16}, 32), wide = seededTensor(TensorType::f32, {5, 7, 16}, 33);
  Ref<Tensor> got = plain->run2(cloneOf(*tall), cloneOf(*wide), nullptr);
  // The loops below index with fixed strides of 4 and 16, so a wrong shape must stop the test
  // before they read outside the result.
  ASSERT_EQ(got->shape(), (Shape{5, 4, 16}));
  const float* g = got->cpuRead<float>();
  const float* pt = tall->cpuRead<float>();
  const float* pw = wide->cpuRead<float>();
  for (int64_t y = 0; y < 5; ++y)
    for (int64_t x = 0; x < 4; ++x)
      for (int64_t c = 0; c < 16; ++c)
        ASSERT_EQ(g[(y * 4 + x) * 16 + c], pw[(y * 7 + x) * 16 + c] + pt[(y * 4 + x) * 16 + c]) << y << "," << x;
  // The graph query must predict the same shape that the run above produced: the smaller height of
  // 8 and 5, and the smaller width of 4 and 7.
  GraphInfo info = joinInfo({8, 4, 16}, {5, 7, 16});
  plain->getGraphInfo(info);
  EXPECT_EQ(info.outputShape, (Shape{5, 4, 16}));
}

// The crop index as the primitive sets it, any value: 0 reads the second
// input through a window at the offsets, 1 the first; any other index
// sizes the output from the second input and reads the first from its
// corner, as the processor layer does.
TEST(OpenCLEltwiseTwin, EveryCropIndexReadsAsTheProcessor) {
  const Shape small{5, 6, 16}, large{8, 10, 16};
  for (int32_t index : {0, 1, 2, 5}) {
    SCOPED_TRACE(testing::Message() << "crop index " << index);
    Ref<tessel::Layer> opencl(pocl()->createEltwise(1));
    Ref<tessel::Layer> twin(tessel::Eltwise::create(1));
    opencl->setCropIndex(index, 2, 1);
    twin->setCropIndex(index, 2, 1);
    // The input that sizes the output is given the small shape: the first for index 0, the second
    // for the other indices. The other input is then large enough to be read through a window, and
    // the result is 5x6x16 in each round.
    const Shape& first = index == 0 ? small : large;
    const Shape& second = index == 0 ? large : small;
    const auto report = runTwins(*opencl, *twin, {seededTensor(TensorType::f32, first, 40), seededTensor(TensorType::f32, second, 41)},
                                 Tolerance::exact());
    EXPECT_TWINS_AGREE(report);
    EXPECT_EQ(report.openclShape, small);
  }
}

TEST(OpenCLEltwiseTwin, ActivationsAndRebuilds) {
  Ref<OpenCLEltwise> layer(static_cast<OpenCLEltwise*>(pocl()->createEltwise(1)));
  EXPECT_TRUE(layer->setActivation(3));
  // A second activation is refused and leaves the first in force, as the next check confirms.
  EXPECT_FALSE(layer->setActivation(1));
  EXPECT_EQ(layer->activation(), 3);
  // The text can be asked for without a run. For half elements the leaky slope is written as the
  // half literal 0.1h, and FP16_BUFFERS is added.
  EXPECT_EQ(layer->optionsFor(16, false, TensorType::f16),
            " -D OP=1 -D CHANNELS=16 -D ACTIVATION(x)=fmax(x,0.1h*x) -D FP16_BUFFERS");
  Ref<OpenCLEltwise> sigmoid(static_cast<OpenCLEltwise*>(pocl()->createEltwise(0)));
  // Setting activation 2 succeeds. The refusal comes only when a run needs the kernel's option
  // text.
  EXPECT_TRUE(sigmoid->setActivation(2));
  EXPECT_EQ(failureOf([&] {
              sigmoid->run2(seededTensor(TensorType::f32, {2, 2, 4}, 1), seededTensor(TensorType::f32, {2, 2, 4}, 2), nullptr);
            }),
            "OpenCLEltwise - unknown activation 2");
  // A broadcast run after a plain one builds its own kernel.
  Ref<tessel::Layer> e(pocl()->createEltwise(1));
  e->run2(seededTensor(TensorType::f32, {3, 3, 8}, 1), seededTensor(TensorType::f32, {3, 3, 8}, 2), nullptr);
  // Copied into a string of its own, because the next run makes the layer build with other options
  // and this text is the one to compare against.
  const std::string plain = static_cast<OpenCLEltwise&>(*e).builtOptions();
  Ref<tessel::Layer> twin(tessel::Eltwise::create(1));
  // The channel count stays 8 and only the second input shrinks to one pixel, so broadcasting is
  // what sets this run apart from the first.
  EXPECT_TWINS_AGREE(runTwins(*e, *twin, {seededTensor(TensorType::f32, {3, 3, 8}, 3), seededTensor(TensorType::f32, {1, 1, 8}, 4)},
                              Tolerance::exact()));
  EXPECT_NE(static_cast<OpenCLEltwise&>(*e).builtOptions(), plain);
}

TEST(OpenCLEltwiseTwin, Messages) {
  Ref<tessel::Layer> e(pocl()->createEltwise(1));
  auto f32 = [](const Shape& s) { return seededTensor(TensorType::f32, s, 1); };
  struct Row {
    std::function<void()> act;
    const char* message;
  } rows[] = {
      {[&] { e->run2(f32({2, 2, 3}), seededTensor(TensorType::u8, {2, 2, 3}, 1), nullptr); }, "Eltwise - input types must match"},
      {[&] { e->run2(seededTensor(TensorType::u8, {2, 2, 3}, 1), seededTensor(TensorType::u8, {2, 2, 3}, 1), nullptr); },
       "Eltwise - input types must be float32/float16"},
      {[&] { e->run2(f32({2, 6}), f32({2, 6}), nullptr); }, "Eltwise only supports H*W*C tensors"},
      {[&] { e->run2(f32({2, 2, 3}), f32({2, 2, 4}), nullptr); }, "Eltwise - mismatch channel count"},
      {[&] {
         GraphInfo i = joinInfo({2, 2, 3}, {2, 2, 3});
         // joinInfo gives both inputs one type, so the mismatch has to be made by hand. The
         // query's messages begin with \"OpenCLEltwise\", while those of run2 begin with
         // \"Eltwise\".
         i.inputTypes[1] = TensorType::f16;
         e->getGraphInfo(i);
       },
       "OpenCLEltwise - input types must match"},
      {[&] {
         GraphInfo i = joinInfo({2, 6}, {2, 6});
         e->getGraphInfo(i);
       },
       "OpenCLEltwise only supports H*W*C tensors"},
  };
  for (const Row& r : rows) EXPECT_EQ(failureOf(r.act), r.message);
}

}  // namespace

namespace {

// One layer meeting new input characteristics builds the kernel for them
// (never only on its first run).
TEST(OpenCLRebuildKeys, OneLayerFollowsItsInputs) {
  // The layers are created outside the loop on purpose: the second pass must meet a layer that
  // already holds a kernel built for the first pass's shapes.
  Ref<tessel::Layer> concat(pocl()->createConcat(-1));
  Ref<tessel::Layer> concatTwin(tessel::Concat::create(-1));
  Ref<tessel::Layer> pool(pocl()->createMaxPool(2, 2, 2, 2, {}));
  Ref<tessel::Layer> poolTwin(tessel::MaxPool::create(2, 2, 2, 2, {}));
  for (int pass = 0; pass < 2; ++pass) {
    const bool small = pass == 0;
    const Shape a = small ? Shape{9, 7, 5} : Shape{20, 20, 32}, b = small ? Shape{9, 7, 3} : Shape{20, 20, 16};
    EXPECT_TWINS_AGREE(runTwins(*concat, *concatTwin,
                                {seededTensor(TensorType::f32, a, 40 + pass), seededTensor(TensorType::f32, b, 50 + pass)},
                                Tolerance::exact()));
    // The channel count stays 16 and only the image size changes, from 7, which a stride of 2 does
    // not divide evenly, to 8, which it does.
    const Shape image = small ? Shape{7, 7, 16} : Shape{8, 8, 16};
    EXPECT_TWINS_AGREE(runTwins(*pool, *poolTwin, {seededTensor(TensorType::f32, image, 60 + pass)}, Tolerance::exact()));
  }
}

}  // namespace

namespace {

// Half elements are moved as bits (16-bit units, or 32-bit pairs when both
// channel counts are multiples of 16), so the half concatenation needs no
// cl_khr_fp16 and runs on PoCL.
TEST(OpenCLConcatHalves, MovesTheBitsOfEveryElement) {
  ASSERT_TRUE(pocl());
  for (const auto& [sa, sb] : std::vector<std::pair<Shape, Shape>>{{{4, 5, 24}, {4, 5, 8}}, {{3, 3, 32}, {3, 3, 16}},
                                                                    {{1, 1, 16}, {2, 3, 16}}}) {
    Ref<Tensor> a(new Tensor(TensorType::f16, sa)), b(new Tensor(TensorType::f16, sb));
    uint16_t* pa = a->cpuWrite<uint16_t>();
    uint16_t* pb = b->cpuWrite<uint16_t>();
    // The largest case has 480 elements, so these patterns run from 0x3c00 to 0x4919 and b's start
    // at 0xbc00. Nothing wraps, no value repeats within a tensor and the two ranges do not meet,
    // so an element moved to the wrong place cannot pass for the right one.
    for (int64_t i = 0; i < a->elementCount(); ++i) pa[i] = static_cast<uint16_t>(0x3c00 + i * 7);
    for (int64_t i = 0; i < b->elementCount(); ++i) pb[i] = static_cast<uint16_t>(0xbc00 + i * 13);
    Ref<tessel::Layer> concat(pocl()->createConcat(-1));
    Ref<Tensor> out = concat->run2(cloneOf(*a), cloneOf(*b), nullptr);
    // Height and width come from the second input, since in the last case the first is a single
    // pixel and does not have the output's size.
    const int64_t h = sb[0], w = sb[1], ca = sa[2], cb = sb[2];
    ASSERT_EQ(out->shape(), (Shape{h, w, ca + cb}));
    const uint16_t* po = out->cpuRead<uint16_t>();
    const bool broadcast = sa[0] == 1 && sa[1] == 1;
    for (int64_t p = 0; p < h * w; ++p) {
      // With broadcasting, each output pixel takes its first ca channels from pixel 0 of a. In the
      // last case, pixel 4, channel 3 is po[4*32+3] = po[131] and must equal pa[3].
      for (int64_t c = 0; c < ca; ++c) ASSERT_EQ(po[p * (ca + cb) + c], pa[(broadcast ? 0 : p) * ca + c]) << p;
      // The second input's channels follow the first's ca within each pixel. In the last case,
      // pixel 4, channel 3 of b is po[4*32+16+3] = po[147] and must equal pb[4*16+3] = pb[67].
      for (int64_t c = 0; c < cb; ++c) ASSERT_EQ(po[p * (ca + cb) + ca + c], pb[p * cb + c]) << p;
    }
  }
}

}  // namespace
