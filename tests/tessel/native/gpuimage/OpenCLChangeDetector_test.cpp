// The device change detector on PoCL: its counts, its first run against the
// processor ChangeDetector, its rebuilds and its read-back under sleep
// slot 2.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ImageLayerTestSupport.h"
#include "tessel/native/gpu/OpenCLChangeDetector.h"
#include "tessel/native/layers/ChangeDetector.h"

namespace {

using namespace imagetest;
using tessel::ocl::OpenCLChangeDetector;

OpenCLChangeDetector* deviceDetector() {
  return static_cast<OpenCLChangeDetector*>(ocltest::pocl()->createChangeDetector());
}

// A frame that differs from `base` by more than the threshold at about a
// third of its values; float frames get a NaN too.
Ref<Tensor> changedFrame(const Tensor& base, uint32_t seed) {
  Ref<Tensor> t = cloneOf(base);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, 2), delta(5, 40);
  uint8_t* bytes = t->type() == TensorType::u8 ? t->cpuUpdate<uint8_t>() : nullptr;
  float* floats = t->type() == TensorType::f32 ? t->cpuUpdate<float>() : nullptr;
  for (int64_t i = 0; i < t->elementCount(); ++i) {
    if (pick(rng) != 0) continue;
    if (bytes)
      bytes[i] = static_cast<uint8_t>(std::clamp(int{bytes[i]} + delta(rng), 0, 255));
    else
      floats[i] += static_cast<float>(delta(rng)) + 0.5f;
  }
  if (floats && t->elementCount() > 4) floats[4] = std::numeric_limits<float>::quiet_NaN();
  return t;
}

TEST(OpenCLChangeDetector, FirstRunAgreesWithTheProcessorDetector) {
  for (TensorType type : {TensorType::u8, TensorType::f32})
    for (bool masked : {false, true})
      for (int32_t mode : {0, 2})
        for (const auto& [H, W] : {std::pair{37, 45}, std::pair{1, 1}, std::pair{1, 17}, std::pair{9, 1}}) {
        SCOPED_TRACE(testing::Message() << (type == TensorType::u8 ? "bytes" : "floats") << (masked ? " masked" : "")
                                        << " mode " << mode << " " << H << "x" << W);
        Ref<Tensor> previous = ocltest::seededTensor(type, Shape{H, W, 3}, 1, 120.0f);
        Ref<Tensor> frame = changedFrame(*previous, 2);
        Ref<Tensor> mask = masked ? byteTensor(Shape{H, W}, randomBytes(size_t(H) * W, 3)) : nullptr;
        Ref<OpenCLChangeDetector> layer(deviceDetector());
        Ref<tessel::ChangeDetector> twin(tessel::ChangeDetector::create());
        layer->setMode(mode);
        twin->setMode(mode);
        layer->runUpdate(previous, mask, frame);
        twin->runUpdate(previous, mask, frame);
        if (H * W > 100) { EXPECT_GT(twin->getLevel(), 0.1); }
        // The same weighted count: the device divides it by W x H, the
        // processor multiplies it by 1 / (W x H), so the levels may differ in
        // the last bit only.
        const double pixels = double(H) * W;
        EXPECT_EQ(std::llround(layer->getLevel() * pixels), std::llround(twin->getLevel() * pixels));
        EXPECT_DOUBLE_EQ(layer->getLevel(), twin->getLevel());
      }
}

// One count per block of 8 rows by 16 columns, the counts tensor
// [blocks across, blocks down, 1]: a frame of 37 x 27 has 3 x 4 blocks, the
// last ones partial.  Changed pixels at hand-picked places land in their
// blocks, and the level is their number over the frame's pixels.
TEST(OpenCLChangeDetector, EachBlockCountsItsOwnPixels) {
  const int32_t W = 37, H = 27;
  Ref<Tensor> previous = byteTensor(Shape{H, W, 3}, Bytes(size_t{W} * H * 3, 100));
  Ref<Tensor> frame = cloneOf(*previous);
  uint8_t* bytes = frame->cpuUpdate<uint8_t>();
  const int32_t changed[][2] = {{0, 0}, {0, 17}, {9, 0}, {20, 5}, {10, 20}, {15, 31}, {26, 35}, {26, 36}};  // (y, x)
  for (const auto& p : changed) bytes[(p[0] * W + p[1]) * 3 + 1] = 200;  // channel 1, compared in mode 0
  Ref<OpenCLChangeDetector> layer(deviceDetector());
  layer->runUpdate(previous, nullptr, frame);
  ASSERT_EQ(layer->counts()->shape(), (Shape{3, 4, 1}));
  const int32_t expected[3][4] = {{1, 1, 1, 0}, {1, 2, 0, 0}, {0, 0, 0, 2}};  // [block column][block row]
  const int32_t* counts = layer->counts()->cpuRead<int32_t>();
  for (int bx = 0; bx < 3; ++bx)
    for (int by = 0; by < 4; ++by) EXPECT_EQ(counts[bx * 4 + by], expected[bx][by]) << "block " << bx << ", " << by;
  EXPECT_DOUBLE_EQ(layer->getLevel(), 8.0 / (37.0 * 27.0));
}

TEST(OpenCLChangeDetector, CountsLevelsAndRebuilds) {
  Ref<OpenCLChangeDetector> layer(deviceDetector());
  EXPECT_EQ(layer->getLevel(), 100.0);
  EXPECT_EQ(layer->getName(), "OpenCLChangeDetector");
  Ref<Tensor> previous = ocltest::seededTensor(TensorType::u8, Shape{480, 640, 3}, 4);
  Ref<Tensor> frame = changedFrame(*previous, 5);
  layer->runUpdate(previous, nullptr, frame);
  ASSERT_TRUE(layer->counts());
  EXPECT_EQ(layer->counts()->shape(), (Shape{40, 60, 1}));
  EXPECT_EQ(layer->counts()->type(), TensorType::s32);
  const Tensor* counts = layer->counts().get();
  const double first = layer->getLevel();
  EXPECT_GT(first, 0.2);
  layer->runUpdate(previous, nullptr, frame);
  EXPECT_EQ(layer->counts().get(), counts) << "reused at the same size";
  EXPECT_EQ(layer->getLevel(), first);
  // A previous frame of another type: the frame is compared with itself.
  layer->runUpdate(ocltest::seededTensor(TensorType::f32, Shape{480, 640, 3}, 6), nullptr, frame);
  EXPECT_EQ(layer->getLevel(), 0.0);

  EXPECT_EQ(layer->builtOptions(), " -DIN_UINT8 ");
  EXPECT_TRUE(layer->setMode(2));
  layer->runUpdate(previous, nullptr, frame);
  EXPECT_EQ(layer->builtOptions(), " -DIN_UINT8  -DYUV_SPACE ");
  const size_t kernels = ocltest::pocl()->kernelCache.size();
  layer->setMode(2);
  layer->runUpdate(previous, nullptr, frame);
  EXPECT_EQ(ocltest::pocl()->kernelCache.size(), kernels);

  // The counts are read under sleep slot 2, and the slot before comes back.
  const int32_t before = ocltest::pocl()->selectIndex(3);
  layer->runUpdate(previous, nullptr, frame);
  EXPECT_EQ(ocltest::pocl()->selectIndex(before), 3);

  const std::string mismatch = "OpenCLChangeDetector - size mismatch";
  Ref<Tensor> smallMask = byteTensor(Shape{10, 10}, randomBytes(100, 7));
  EXPECT_EQ(ocltest::failureOf([&] { layer->runUpdate(previous, smallMask, frame); }), mismatch);
  EXPECT_EQ(layer->getLevel(), 100.0);
  EXPECT_EQ(ocltest::failureOf([&] { layer->runUpdate(previous, nullptr, nullptr); }), mismatch);
}

}  // namespace
