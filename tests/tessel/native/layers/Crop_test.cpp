/*
 * Checks the crop layer by filling images so that an element's value tells its position, cropping
 * them, and comparing the result with the window expected. The first argument of create acts on
 * columns and the second on rows. With one input they are amounts removed from the right and
 * bottom; with a reference tensor they are the left and top corner of a window of the reference's
 * height and width. The remaining tests cover which buffer comes back, failure messages, byte
 * input, channels-first input and the shapes reported for a graph.
 */
#include "tessel/native/layers/Crop.h"

#include <gtest/gtest.h>

#include <string>

#include "ShapeLayerTestSupport.h"
#include "tessel/native/core/MockAccelerator.h"

using namespace tessel;
using shapetest::failureOf;

namespace {

// Element (y, x, c) of an [H, W, C] image holds 100 y + 10 x + c.
Ref<Tensor> coded(int64_t h, int64_t w, int64_t c, TensorType type = TensorType::f32) {
  // In the float form, x and c must stay below 10 for values to be unique. In a 5x6x3 image,
  // element (1, 2, 1) lies at (1 * 6 + 2) * 3 + 1 = 25 and holds 121. The byte form uses smaller
  // factors to stay within 255: a 4x4x2 image peaks at 60 + 9 + 1 = 70.
  Ref<Tensor> t(new Tensor(type, {h, w, c}));
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      for (int64_t k = 0; k < c; ++k) {
        const int64_t i = (y * w + x) * c + k;
        if (type == TensorType::f32)
          t->cpuUpdate<float>()[i] = static_cast<float>(100 * y + 10 * x + k);
        else
          t->cpuUpdate<uint8_t>()[i] = static_cast<uint8_t>(20 * y + 3 * x + k);
      }
  return t;
}

// Expects `out` to be rows y0.. and columns x0.. of coded(h, w, c).
void expectWindow(const Tensor& out, int64_t y0, int64_t x0) {
  // The loop bounds come from the output itself, so callers compare the shape separately where it
  // matters. A failed ASSERT leaves just this helper, and the calling test goes on.
  const Shape& s = out.shape();
  const float* p = out.cpuRead<float>();
  for (int64_t y = 0; y < s[0]; ++y)
    for (int64_t x = 0; x < s[1]; ++x)
      for (int64_t k = 0; k < s[2]; ++k)
        ASSERT_EQ(p[(y * s[1] + x) * s[2] + k], static_cast<float>(100 * (y + y0) + 10 * (x + x0) + k))
            << y << "," << x << "," << k;
}

GraphInfo infoFor(std::vector<Shape> shapes, bool resizable = false) {
  GraphInfo info;
  info.inputShapes = std::move(shapes);
  info.inputTypes.assign(info.inputShapes.size(), TensorType::f32);
  info.inputResizable.assign(info.inputShapes.size(), resizable);
  return info;
}

}  // namespace

TEST(Crop, RunDropsColumnsAtTheRightAndRowsAtTheBottom) {
  Ref<Crop> crop(Crop::create(1, 2));
  testing::internal::CaptureStdout();
  Ref<Tensor> out = crop->run(coded(5, 6, 3), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Run actual crop x1...\n");
  // Six columns less 1 and five rows less 2 leave 3x5. The window starts at (0, 0) because this
  // form cuts only the far edges.
  EXPECT_EQ(out->shape(), (Shape{3, 5, 3}));
  expectWindow(*out, 0, 0);
  EXPECT_EQ(crop->timedRuns(), 1);

  // The offered output is reused when it fits; the input itself never is.
  Ref<Tensor> again = crop->run(coded(5, 6, 3), out);
  EXPECT_EQ(again.get(), out.get());
  Ref<Crop> none(Crop::create(0, 0));
  Ref<Tensor> input = coded(2, 2, 1);
  // With zero offsets the input has exactly the output's shape, so it would fit as the offered
  // buffer. A separate tensor must still come back, unlike in run2, which may answer the input
  // itself.
  Ref<Tensor> copy = none->run(input, input);
  EXPECT_NE(copy.get(), input.get());
  expectWindow(*copy, 0, 0);
}

TEST(Crop, RunTwoCutsTheReferenceSizeAtTheOffset) {
  Ref<Crop> crop(Crop::create(1, 2));
  testing::internal::CaptureStdout();
  Ref<Tensor> out = crop->run2(coded(6, 6, 4), Ref<Tensor>(new Tensor(TensorType::f32, {4, 4, 1})), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CROP 2d -------------- Nchw -> 0\n");
  EXPECT_EQ(out->shape(), (Shape{4, 4, 4}));
  // The offsets (1, 2) now mean column 1 and row 2, hence the swapped order in the window's
  // arguments. Rows 2 to 5 and columns 1 to 4 are kept, with all four channels of the input
  // although the reference has one.
  expectWindow(*out, 2, 1);

  // A reference of the input's own size answers the input itself.
  Ref<Crop> origin(Crop::create(0, 0));
  Ref<Tensor> input = coded(6, 6, 4);
  testing::internal::CaptureStdout();
  // Only height and width decide this shortcut: the reference has 2 channels against the input's
  // 4. Nothing is printed and no timed run is counted.
  Ref<Tensor> same = origin->run2(input, Ref<Tensor>(new Tensor(TensorType::f32, {6, 6, 2})), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(same.get(), input.get());
  EXPECT_EQ(origin->timedRuns(), 0);
}

TEST(Crop, AnAnsweredInputOfferedBackIsNeverWritten) {
  Ref<Crop> crop(Crop::create(0, 0));
  Ref<Tensor> reference(new Tensor(TensorType::f32, {4, 4, 1}));
  Ref<Tensor> earlier = coded(4, 4, 2);
  Ref<Tensor> same = crop->run2(earlier, reference, nullptr);
  ASSERT_EQ(same.get(), earlier.get());
  testing::internal::CaptureStdout();
  // The host offers the previous answer back as the output buffer.
  Ref<Tensor> out = crop->run2(coded(6, 7, 2), reference, same);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(out.get(), earlier.get());
  expectWindow(*out, 0, 0);
  expectWindow(*earlier, 0, 0);
  // Its own output is reused again from then on.
  Ref<Tensor> again = crop->run2(coded(6, 7, 2), reference, out);
  EXPECT_EQ(again.get(), out.get());
}

TEST(Crop, BadOffsetsAndShapesFail) {
  Ref<Tensor> image = coded(5, 6, 3);
  testing::internal::CaptureStdout();
  // At least one row and one column must remain. Removing 6 of 6 columns or 5 of 5 rows leaves
  // none, so both fail just as a negative offset does.
  EXPECT_EQ(failureOf([&] { Ref<Crop>(Crop::create(6, 2))->run(image, nullptr); }), "Crop - bad offsets (6,2)");
  EXPECT_EQ(failureOf([&] { Ref<Crop>(Crop::create(-1, 0))->run(image, nullptr); }), "Crop - bad offsets (-1,0)");
  EXPECT_EQ(failureOf([&] { Ref<Crop>(Crop::create(0, 5))->run(image, nullptr); }), "Crop - bad offsets (0,5)");
  EXPECT_EQ(failureOf([&] { Ref<Crop>(Crop::create(0, 0))->run(Ref<Tensor>(new Tensor(TensorType::f32, {5, 6})), nullptr); }),
            "Crop only supports H*W*C tensors");
  testing::internal::GetCapturedStdout();

  Ref<Tensor> big = coded(6, 6, 4);
  Ref<Tensor> reference(new Tensor(TensorType::f32, {4, 4, 1}));
  // The window must lie inside the input: columns 3 + 4 = 7 exceed 6, while rows 2 + 4 = 6 would
  // just fit.
  EXPECT_EQ(failureOf([&] { Ref<Crop>(Crop::create(3, 2))->run2(big, reference, nullptr); }),
            "Crop - bad offsets (3,2) 6x6x4 + 4x4x1");
  EXPECT_EQ(failureOf([&] { Ref<Crop>(Crop::create(0, -1))->run2(big, reference, nullptr); }),
            "Crop - bad offsets (0,-1) 6x6x4 + 4x4x1");
  EXPECT_EQ(failureOf([&] { Ref<Crop>(Crop::create(0, 0))->run2(big, Ref<Tensor>(new Tensor(TensorType::f32, {4, 4})), nullptr); }),
            "Crop only supports H*W*C tensors");
}

TEST(Crop, OutputSharesTheQuantisationOfAByteInput) {
  Ref<Tensor> input = coded(4, 4, 2, TensorType::u8);
  input->setQuantization(new QuantizationData({0.0f, 0.0f}, {1.0f, 2.0f}));
  testing::internal::CaptureStdout();
  Ref<Tensor> out = Ref<Crop>(Crop::create(1, 1))->run(input, nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(out->type(), TensorType::u8);
  // Comparing pointers shows that the output holds the same quantisation object as the input, not
  // an equal copy.
  EXPECT_EQ(out->quantization().get(), input->quantization().get());
  const uint8_t* in = input->cpuRead<uint8_t>();
  const uint8_t* p = out->cpuRead<uint8_t>();
  // An input row is 4 * 2 = 8 bytes and an output row 3 * 2 = 6, so each row is found by its own
  // stride.
  for (int64_t y = 0; y < 3; ++y)
    for (int64_t i = 0; i < 3 * 2; ++i) EXPECT_EQ(p[y * 6 + i], in[y * 8 + i]);
}

TEST(Crop, ChannelsFirstInputIsCutPlaneByPlane) {
  // The input's valid copy is on an accelerator in channels-first order.
  Ref<coretest::MockAccelerator> device(new coretest::MockAccelerator());
  device->useBaseConversion = true;
  for (bool two : {false, true}) {
    Ref<Tensor> input = coded(6, 6, 4);
    // Asking for the accelerator copy leaves the CPU copy out of date, which the next line
    // confirms. The crop therefore has to start from channels-first data.
    input->data()->getAccelerator(input.get(), device.get(), true, true, LayoutNchw);
    ASSERT_FALSE(input->data()->cpuCurrent());
    Ref<Crop> crop(Crop::create(1, 2));
    testing::internal::CaptureStdout();
    Ref<Tensor> out = two ? crop->run2(input, Ref<Tensor>(new Tensor(TensorType::f32, {4, 4, 1})), nullptr)
                          : crop->run(input, nullptr);
    const std::string trace = testing::internal::GetCapturedStdout();
    if (two) {
      EXPECT_EQ(trace, "CROP 2d -------------- Nchw -> 1\n");
    }
    EXPECT_EQ(out->data()->cpuLayout(), LayoutNchw);
    Ref<Tensor> plain(new Tensor(TensorType::f32, out->shape()));
    // The output stays channels first, while expectWindow indexes with channels last, so the
    // values are reordered into a plain tensor before the comparison.
    out->convertToNhwc(plain->cpuWrite(), out->cpuRead(LayoutNchw));
    expectWindow(*plain, two ? 2 : 0, two ? 1 : 0);
  }
}

TEST(Crop, GraphInfoChecksLikeTheRun) {
  Ref<Crop> crop(Crop::create(1, 2));
  GraphInfo one = infoFor({{5, 6, 3}});
  crop->getGraphInfo(one);
  EXPECT_EQ(one.outputShape, (Shape{3, 5, 3}));
  EXPECT_EQ(one.outputType, TensorType::f32);

  GraphInfo fixed = infoFor({{6, 6, 4}, {4, 4, 1}});
  crop->getGraphInfo(fixed);
  // With a reference but inputs not marked resizable, the reported shape is the first input's own.
  // Once they are resizable it is the reference's 4x4 with the input's 4 channels.
  EXPECT_EQ(fixed.outputShape, (Shape{6, 6, 4}));
  GraphInfo resizable = infoFor({{6, 6, 4}, {4, 4, 1}}, true);
  crop->getGraphInfo(resizable);
  EXPECT_EQ(resizable.outputShape, (Shape{4, 4, 4}));

  // A width of 1 less 1 column leaves nothing, so the shape query fails with the same message as a
  // run.
  GraphInfo tooNarrow = infoFor({{5, 1, 3}});
  EXPECT_EQ(failureOf([&] { crop->getGraphInfo(tooNarrow); }), "Crop - bad offsets (1,2)");
  GraphInfo negative = infoFor({{5, 6, 3}});
  EXPECT_EQ(failureOf([&] { Ref<Crop>(Crop::create(-1, 0))->getGraphInfo(negative); }), "Crop - bad offsets (-1,0)");
  GraphInfo flat = infoFor({{5, 6}});
  EXPECT_EQ(failureOf([&] { crop->getGraphInfo(flat); }), "Crop only supports H*W*C tensors");
  EXPECT_TRUE(crop->setOutputSize(3, 3));
}
