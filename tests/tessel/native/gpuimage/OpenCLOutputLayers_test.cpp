// The device output filter and alpha refinement on PoCL against the
// processor OutputFilter and OutputUpdate, and their checks and rebuilds.
#include <gtest/gtest.h>

#include "ImageLayerTestSupport.h"
#include "tessel/native/gpu/OpenCLOutputFilter.h"
#include "tessel/native/gpu/OpenCLOutputUpdate.h"
#include "tessel/native/layers/OutputFilter.h"
#include "tessel/native/layers/OutputUpdate.h"

namespace {

using namespace imagetest;
using tessel::ocl::OpenCLOutputFilter;
using tessel::ocl::OpenCLOutputUpdate;

// Frames that differ a little from a common base, so the filter's weights
// and the refinement's colour weights take many values.
Ref<Tensor> nearbyFrame(TensorType type, int32_t w, int32_t h, uint32_t seed) {
  // The fixed seed gives frames of one size the same base whatever their own seed, so two of them
  // differ only by the small steps.
  const Bytes base = randomBytes(static_cast<size_t>(w) * h * 3, 99);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> step(-6, 6);
  Ref<Tensor> t(new Tensor(type, Shape{h, w, 3}));
  // Exactly one of the two pointers is set, and the loop below picks the element type by it.
  uint8_t* bytes = type == TensorType::u8 ? t->cpuWrite<uint8_t>() : nullptr;
  float* floats = type == TensorType::f32 ? t->cpuWrite<float>() : nullptr;
  for (int64_t i = 0; i < t->elementCount(); ++i) {
    // base / 4 + 96 lies in 96 to 159 and the step adds at most 6 either way, so values stay
    // within 90 to 165 and the clamp does not bite.
    const int v = std::clamp(int{base[static_cast<size_t>(i)] / 4 + 96} + step(rng), 0, 255);
    if (bytes)
      bytes[i] = static_cast<uint8_t>(v);
    else
      floats[i] = static_cast<float>(v) + 0.25f * static_cast<float>(step(rng));
  }
  return t;
}

// A mask with runs of 0 and 255 and edges between them.
Ref<Tensor> edgyMask(int32_t w, int32_t h, uint32_t seed) {
  Bytes m = randomBytes(static_cast<size_t>(w) * h, seed);
  // The pattern repeats every 21 elements: 0 to 6 are 0, 7 to 13 are 255, and 14 to 20 keep their
  // random bytes. It runs on across row ends, so the edges shift from row to row.
  for (size_t i = 0; i < m.size(); ++i) m[i] = (i / 7) % 3 == 0 ? 0 : (i / 7) % 3 == 1 ? 255 : m[i];
  return byteTensor(Shape{h, w, 1}, m);
}

// Returns a raw pointer, which the caller has to put into a Ref; so does deviceUpdate.
OpenCLOutputFilter* deviceFilter(int32_t enabled, int32_t w, int32_t h) {
  return static_cast<OpenCLOutputFilter*>(ocltest::pocl()->createOutputFilter(enabled, w, h));
}
OpenCLOutputUpdate* deviceUpdate(int32_t w, int32_t h, bool horizontal) {
  return static_cast<OpenCLOutputUpdate*>(ocltest::pocl()->createOutputUpdate(w, h, horizontal));
}

TEST(OpenCLOutputFilter, ThreeSuccessiveFramesAgreeWithTheProcessorFilter) {
  for (TensorType type : {TensorType::u8, TensorType::f32})
    for (const auto& size : {std::pair{40, 24}, std::pair{37, 21}, std::pair{1, 1}, std::pair{3, 1}, std::pair{1, 5}}) {
      const auto [w, h] = size;
      // Both filters live through the three frames, because a later result depends on what the
      // filter kept from the one before. A new layer for each frame would test only the first
      // step.
      Ref<OpenCLOutputFilter> layer(deviceFilter(1, w, h));
      Ref<tessel::OutputFilter> twin(tessel::OutputFilter::create(1, w, h));
      Ref<Tensor> previous = nearbyFrame(type, w, h, 1);
      for (uint32_t frame = 2; frame <= 4; ++frame) {
        SCOPED_TRACE(testing::Message() << (type == TensorType::u8 ? "bytes " : "floats ") << w << "x" << h
                                        << " frame " << frame);
        Ref<Tensor> current = nearbyFrame(type, w, h, frame), mask = edgyMask(w, h, frame);
        // Each filter gets its own copies, so one that writes into an input cannot disturb the
        // other, and the mask stays as it was for the check below.
        Ref<Tensor> got = layer->runUpdate(cloneOf(*previous), cloneOf(*current), cloneOf(*mask));
        Ref<Tensor> expected = twin->runUpdate(cloneOf(*previous), cloneOf(*current), cloneOf(*mask));
        ASSERT_EQ(got->shape(), (Shape{h, w, 1}));
        const ByteAgreement a = compareBytes(bytesOf(*got).data(), bytesOf(*expected).data(), size_t(w) * h);
        EXPECT_TRUE(a.within(false)) << a.describe();
        // The first frame is left out, as the filter has no earlier result then, and so are the
        // sizes of a few pixels.
        if (frame > 2 && w * h > 16) { EXPECT_NE(bytesOf(*got), bytesOf(*mask)) << "the filter moved the mask"; }
        previous = current;
      }
    }
}

TEST(OpenCLOutputFilter, DisabledMixedTypesAndSizes) {
  Ref<OpenCLOutputFilter> off(deviceFilter(0, 8, 8));
  Ref<Tensor> mask = edgyMask(8, 8, 1);
  // A disabled filter returns the mask tensor itself and accepts null frames.
  EXPECT_EQ(off->runUpdate(nullptr, nullptr, mask), mask);
  EXPECT_FALSE(off->kernelBuilt());
  EXPECT_FALSE(off->output());

  // A previous frame of another type: the current frame in both places.
  Ref<Tensor> bytes = nearbyFrame(TensorType::u8, 16, 8, 1), floats = nearbyFrame(TensorType::f32, 16, 8, 2);
  Ref<Tensor> twinMask = edgyMask(16, 8, 3), previousResult = edgyMask(16, 8, 4);
  Ref<OpenCLOutputFilter> mixed(deviceFilter(1, 16, 8));
  Ref<Tensor> got = mixed->runFilter(bytes, floats, cloneOf(*previousResult), cloneOf(*twinMask));
  Ref<tessel::OutputFilter> twin(tessel::OutputFilter::create(1, 16, 8));
  // The processor filter is given the float frame twice, which is what the device should make of
  // the mixed pair.
  Ref<Tensor> expected = twin->runFilter(floats, floats, cloneOf(*previousResult), cloneOf(*twinMask));
  EXPECT_TRUE(compareBytes(bytesOf(*got).data(), bytesOf(*expected).data(), 128).within(false));
  EXPECT_EQ(mixed->getName(), "OpenCLOutputFilter");

  const std::string mismatch = "OpenCLOutputFilter - size mismatch";
  Ref<OpenCLOutputFilter> checked(deviceFilter(1, 16, 8));
  Ref<Tensor> smallMask = byteTensor(Shape{7, 16}, randomBytes(112, 5));
  EXPECT_EQ(ocltest::failureOf([&] { checked->runUpdate(bytes, bytes, smallMask); }), mismatch);
  Ref<Tensor> other = nearbyFrame(TensorType::u8, 16, 9, 6);
  EXPECT_EQ(ocltest::failureOf([&] { checked->runUpdate(bytes, other, twinMask); }), mismatch);
  // The mask is right here, and the previous result is the one with 7 rows instead of 8.
  EXPECT_EQ(ocltest::failureOf([&] { checked->runFilter(bytes, bytes, smallMask, twinMask); }), mismatch);
  // A float frame of three channels stands where the mask belongs.
  EXPECT_EQ(ocltest::failureOf([&] { checked->runUpdate(bytes, bytes, floats); }), mismatch);
  EXPECT_FALSE(checked->output()) << "nothing made before the checks pass";
}

// The refinement takes two passes: the horizontal one turns the alpha into two floats per pixel,
// and the vertical one turns those into the refined mask. Both stages are compared, so a
// difference can be placed in one pass.
TEST(OpenCLOutputUpdate, TwoPassesAgreeWithTheProcessorRefinement) {
  for (TensorType type : {TensorType::u8, TensorType::f32})
    for (const auto& size : {std::pair{40, 24}, std::pair{37, 21}, std::pair{1, 1}, std::pair{3, 1}, std::pair{1, 5}})
      for (bool sameGuide : {true, false}) {
        const auto [w, h] = size;
        SCOPED_TRACE(testing::Message() << (type == TensorType::u8 ? "bytes " : "floats ") << w << "x" << h
                                        << (sameGuide ? " one guide" : " two guides"));
        Ref<Tensor> guide = nearbyFrame(type, w, h, 1);
        Ref<Tensor> centre = sameGuide ? guide : nearbyFrame(type, w, h, 2);
        Ref<Tensor> alpha = edgyMask(w, h, 3);
        Ref<OpenCLOutputUpdate> across(deviceUpdate(w, h, true)), down(deviceUpdate(w, h, false));
        Ref<tessel::OutputUpdate> twinAcross(tessel::OutputUpdate::create(w, h, true));
        Ref<tessel::OutputUpdate> twinDown(tessel::OutputUpdate::create(w, h, false));
        Ref<Tensor> sums = across->runUpdate(guide, centre, alpha);
        Ref<Tensor> twinSums = twinAcross->runUpdate(guide, centre, alpha);
        // The device writes its sums transposed, width first, whereas the processor keeps height
        // first.
        ASSERT_EQ(sums->shape(), (Shape{w, h, 2}));
        ASSERT_EQ(twinSums->shape(), (Shape{h, w, 2}));
        // The horizontal pass's sums after transposing.
        const std::vector<float> device = floatsOf(*sums), twinValues = floatsOf(*twinSums);
        // Brings the device's sums into the processor's order. With w = 40 and h = 24, pixel x =
        // 3, y = 2 is read from (3 * 24 + 2) * 2 = 148 and written to (2 * 40 + 3) * 2 = 166.
        std::vector<float> transposed(device.size());
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 2; ++k)
              transposed[(size_t(y) * w + x) * 2 + k] = device[(size_t(x) * h + y) * 2 + k];
        EXPECT_LE(worstUlp(transposed.data(), twinValues.data(), transposed.size()), 4);
        // Each vertical pass gets the sums of its own horizontal pass, in the layout it expects;
        // the reordered copy served only the comparison.
        Ref<Tensor> got = down->runUpdate(guide, centre, sums);
        Ref<Tensor> expected = twinDown->runUpdate(guide, centre, twinSums);
        ASSERT_EQ(got->shape(), (Shape{h, w, 1}));
        const ByteAgreement a = compareBytes(bytesOf(*got).data(), bytesOf(*expected).data(), size_t(w) * h);
        EXPECT_TRUE(a.within(false)) << a.describe();
        if (w * h > 16) { EXPECT_NE(bytesOf(*got), bytesOf(*alpha)) << "the passes refined the alpha"; }  // a tiny mask has no edge
      }
}

TEST(OpenCLOutputUpdate, SizeChecksAndHardness) {
  Ref<OpenCLOutputUpdate> across(deviceUpdate(640, 480, true));
  Ref<Tensor> guide = nearbyFrame(TensorType::u8, 640, 480, 1), wrong = nearbyFrame(TensorType::u8, 640, 360, 2);
  Ref<Tensor> alpha = edgyMask(640, 480, 3), smallAlpha = edgyMask(640, 360, 4);
  EXPECT_EQ(ocltest::failureOf([&] { across->runUpdate(wrong, wrong, alpha); }),
            "OpenclOutputUpdate - source size mismatch");
  EXPECT_EQ(ocltest::failureOf([&] { across->runUpdate(guide, guide, smallAlpha); }),
            "OutputUpdate - alpha size mismatch");
  Ref<OpenCLOutputUpdate> down(deviceUpdate(640, 480, false));
  // The vertical pass takes the two-channel sums of the horizontal pass, so a plain alpha of the
  // right width and height is still refused.
  EXPECT_EQ(ocltest::failureOf([&] { down->runUpdate(guide, guide, alpha); }), "OutputUpdate - alpha size mismatch");

  Ref<Tensor> sums = across->runUpdate(guide, guide, alpha);
  // 2 is the hardness when no option has been set; it is compiled in, as is the direction of the
  // pass.
  EXPECT_EQ(across->builtOptions(), " -DIN_UINT8 -DX_FILTER -DHARDNESS=2.000000f");
  down->runUpdate(guide, guide, sums);
  EXPECT_EQ(down->builtOptions(), " -DIN_UINT8 -DY_FILTER -DHARDNESS=2.000000f");
  // The option is named x here, yet its value arrives as the hardness in the next build.
  down->setOption("x", 3.5);
  down->runUpdate(guide, guide, sums);
  EXPECT_EQ(down->builtOptions(), " -DIN_UINT8 -DY_FILTER -DHARDNESS=3.500000f");
  const size_t kernels = ocltest::pocl()->kernelCache.size();
  // The value equals the one already built in, so the run must find its kernel in the cache.
  down->setOption("hardness", 3.5);
  down->runUpdate(guide, guide, sums);
  EXPECT_EQ(ocltest::pocl()->kernelCache.size(), kernels);
  EXPECT_EQ(down->getName(), "OpenCLOutputUpdate");
}

}  // namespace
