// Up-sampling on PoCL against the processor twin: nearest and both bilinear
// modes, whole factors, Float32 and UInt8, one channel and several.  The
// kernel follows the twin's position rules and arithmetic without fused
// multiply-adds, so even the bilinear results agree bit for bit.
#include <gtest/gtest.h>

#include "OpenCLTestSupport.h"
#include "tessel/native/gpu/OpenCLUpSampling2D.h"
#include "tessel/native/layers/UpSampling2D.h"

namespace {

using namespace ocltest;
using tessel::GraphInfo;
using tessel::ocl::OpenCLUpSampling2D;

struct UpCase {
  int32_t fx, fy, mode;
  Shape input;
  TensorType type;
};

TEST(OpenCLUpSamplingTwin, AgreesWithTheProcessor) {
  ASSERT_TRUE(pocl());
  const UpCase cases[] = {
      {2, 2, 0, {5, 7, 8}, TensorType::f32},  {3, 2, 0, {4, 5, 5}, TensorType::f32},
      {1, 2, 0, {6, 3, 1}, TensorType::f32},  {2, 2, 0, {5, 4, 3}, TensorType::u8},
      {2, 2, 1, {5, 7, 5}, TensorType::f32},  {3, 3, 1, {4, 6, 1}, TensorType::f32},
      {2, 2, 1, {6, 5, 4}, TensorType::u8},   {2, 2, 2, {5, 7, 8}, TensorType::f32},
      {3, 2, 2, {4, 5, 5}, TensorType::f32},  {4, 4, 2, {3, 4, 1}, TensorType::f32},
      {3, 3, 2, {5, 4, 3}, TensorType::u8},   {2, 1, 2, {3, 9, 16}, TensorType::f32},
      // one pixel, one row, one column: nothing to blend with
      {2, 2, 1, {1, 1, 3}, TensorType::f32},  {3, 2, 2, {1, 1, 1}, TensorType::f32},
      {2, 3, 2, {1, 4, 5}, TensorType::f32},  {4, 1, 1, {3, 1, 2}, TensorType::f32},
      {3, 3, 0, {1, 1, 9}, TensorType::u8},   {5, 3, 2, {2, 1, 1}, TensorType::u8},
  };
  uint32_t seed = 200;
  for (const UpCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.fx << "x" << k.fy << " mode " << k.mode << " on " << k.input[0] << "x"
                                    << k.input[1] << "x" << k.input[2] << (k.type == TensorType::u8 ? " bytes" : ""));
    Ref<tessel::Layer> opencl(pocl()->createUpSampling2D(k.fx, k.fy, k.mode));
    ASSERT_TRUE(opencl);
    Ref<tessel::Layer> twin(tessel::UpSampling2D::create(k.fx, k.fy, k.mode, false));
    EXPECT_TWINS_AGREE(runTwins(*opencl, *twin, {seededTensor(k.type, k.input, seed++)}, Tolerance::exact()));
    GraphInfo a, b;
    a.inputShapes = b.inputShapes = {k.input};
    a.inputTypes = b.inputTypes = {k.type};
    opencl->getGraphInfo(a);
    twin->getGraphInfo(b);
    EXPECT_EQ(a.outputShape, b.outputShape);
  }
}

TEST(OpenCLUpSamplingTwin, WidthOverrideAndWork) {
  Ref<tessel::Layer> opencl(pocl()->createUpSampling2D(2, 2, 0));
  Ref<tessel::Layer> twin(tessel::UpSampling2D::create(2, 2, 0, false));
  EXPECT_TRUE(opencl->setOutputSize(30, -1));
  twin->setOutputSize(30, -1);
  const auto report = runTwins(*opencl, *twin, {seededTensor(TensorType::f32, {16, 16, 8}, 9)}, Tolerance::exact());
  EXPECT_TWINS_AGREE(report);
  EXPECT_EQ(report.openclShape, (Shape{32, 30, 8}));
  EXPECT_EQ(opencl->getName(), "OpenCLLayer");
}

TEST(OpenCLUpSamplingTwin, CreatorAndOptionTexts) {
  Ref<tessel::Layer> widthOnly(pocl()->createUpSampling2D(2.0, 1.0, 0));
  ASSERT_TRUE(widthOnly);
  EXPECT_EQ(widthOnly->run(seededTensor(TensorType::f32, {3, 4, 2}, 1), nullptr)->shape(), (Shape{3, 8, 2}));
  EXPECT_EQ(pocl()->createUpSampling2D(1.5, 2.0, 0), nullptr);
  OpenCLUpSampling2D both(pocl(), 2, 3, 2), bilinear(pocl(), 2, 2, 1), nearest(pocl(), 2, 2, 0);
  EXPECT_EQ(both.optionsFor(8, TensorType::f32), " -D XFACTOR=2 -D YFACTOR=3 -D BILINEAR -D ALIGN_CORNERS");
  EXPECT_EQ(bilinear.optionsFor(1, TensorType::u8), " -D XFACTOR=2 -D YFACTOR=2 -D UINT8_INPUT -D BILINEAR -D SINGLE_CHANNEL");
  EXPECT_EQ(nearest.optionsFor(4, TensorType::f16), " -D XFACTOR=2 -D YFACTOR=2 -D FP16_BUFFERS");
}

// The model reads the resize mode from the file as any integer: whatever
// the context offers for a mode computes what the processor layer made
// with the same arguments computes (the processor interpolates for every
// mode above 0, the device layer for 1 and 2 only, so the context leaves
// the other modes to the processor).
TEST(OpenCLUpSamplingTwin, EveryResizeModeAgreesWithTheProcessor) {
  for (int32_t mode : {-1, 0, 1, 2, 3, 7}) {
    SCOPED_TRACE(testing::Message() << "resize mode " << mode);
    Ref<tessel::Layer> offered(pocl()->createUpSampling2D(2, 2, mode));
    EXPECT_EQ(offered != nullptr, mode <= 2);
    if (!offered) continue;
    Ref<tessel::Layer> twin(tessel::UpSampling2D::create(2, 2, mode, false));
    EXPECT_TWINS_AGREE(runTwins(*offered, *twin, {seededTensor(TensorType::f32, {5, 7, 8}, 40)}, Tolerance::exact()));
  }
}

TEST(OpenCLUpSamplingTwin, Messages) {
  Ref<tessel::Layer> up(pocl()->createUpSampling2D(2, 2, 0));
  EXPECT_EQ(failureOf([&] { up->run(seededTensor(TensorType::f32, {4, 8}, 1), nullptr); }),
            "OpenCLUpSampling2D only supports H*W*C tensors");
  GraphInfo info;
  info.inputShapes = {{4, 8}};
  info.inputTypes = {TensorType::f32};
  EXPECT_EQ(failureOf([&] { up->getGraphInfo(info); }), "UpSampling2D only supports H*W*C tensors");
  info.inputShapes = {{4, 8, 2}};
  info.inputTypes = {TensorType::s32};
  EXPECT_EQ(failureOf([&] { up->getGraphInfo(info); }), "OpenCLUpSampling2D - input type must be Float32 or Float16");
}

}  // namespace
