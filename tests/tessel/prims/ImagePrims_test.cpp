// The image primitives: pixel rows to and from host memory, and the image
// operations that answer tensors.
#include <cmath>

#include "PrimTestSupport.h"

namespace {

using namespace primtest;

// These tests move pixel rows between tensors and host memory, then run the operations that
// rotate, crop, resize and rearrange images. Buffers are filled beforehand with a marker value, so
// bytes that should be left alone can be told from those that were written. For operations that
// answer a tensor, the tests also check whether the handle is a new one, the one passed in, or
// null, and that the number of live tensors fits.
class ImagePrims : public PrimTest {};

// The reference leads into the buffer itself and is valid only as long as the buffer lives.
std::vector<uint8_t>& bytesOf(const Dyn& buf) { return items<hostrt::ByteArrayValue>(buf); }

TEST_F(ImagePrims, GetImageDataMapsFloatsToBytes) {
  struct Case {
    const char* name;
    std::vector<double> values;
    // Without centring, a value is multiplied by 255 and cut: 0.5 gives 127.5, so 127. The centred
    // results fit v x 25 + 128: -1 gives 103 and 5.07 gives 254.75, so 254. Both forms clamp to 0
    // and 255, and NaN becomes 0.
    bool centred;
    std::vector<uint8_t> want;
  } cases[] = {
      {"unit scale", {-0.1, 0.5, 1.0, 2.0}, false, {0, 127, 255, 255}},
      {"centred", {-6, -1, 0, 5.08}, true, {0, 103, 128, 255}},
      {"NaN and infinities", {NAN, INFINITY, -INFINITY, 0.999}, false, {0, 255, 0, 254}},
      {"centred NaN", {NAN, 5.07, -5.12, -5.16}, true, {0, 254, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dyn t = tensor(Float32, {1, 4}, c.values);
    // 77 is no expected result, so a byte that was not written would show.
    Dyn pixels = buffer(std::vector<uint8_t>(4, 77));
    tdGetImageData(t, pixels, 0, c.centred);
    EXPECT_EQ(bytesOf(pixels), c.want);
  }
}

TEST_F(ImagePrims, SetImageDataTakesBytesAsValues) {
  Dyn t = tdFromDynamic(nullptr, Float32, ints({1, 3}));
  tdSetImageData(t, buffer({0, 128, 255}), 0);
  // Bytes go in unscaled, whereas reading a Float32 image multiplies by 255, so the two calls do
  // not undo each other for floats.
  EXPECT_EQ(valuesOf(t), (std::vector<double>{0, 128, 255}));
  // A "data" handle of another tensor is pixel memory of known size.
  Dyn source = tensor(UInt8, {2, 3}, {1, 2, 3, 4, 5, 6});
  Dyn grey = tdFromDynamic(nullptr, Float32, ints({2, 3}));
  tdSetImageData(grey, tdGetData(source), 0);
  EXPECT_EQ(valuesOf(grey), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  Dyn back = tdFromDynamic(nullptr, UInt8, ints({2, 3}));
  // A step of 3 is exactly one row of three single-byte pixels, so the rows lie packed.
  tdGetImageData(grey, tdGetData(back), 3, false);  // 1..6 times 255 saturate
  EXPECT_EQ(valuesOf(back), std::vector<double>(6, 255));
}

TEST_F(ImagePrims, RowsWithAStepLeaveThePaddingAlone) {
  std::vector<double> values(24);
  for (int i = 0; i < 24; ++i) values[static_cast<size_t>(i)] = i + 1;
  Dyn image = tensor(UInt8, {2, 3, 4}, values);
  // The last row needs no padding after it, which is why 28 bytes are enough and not 32.
  Dyn pixels = buffer(std::vector<uint8_t>(28, 0xEE));  // (2 - 1) * 16 + 12
  tdGetImageData(image, pixels, 16, false);
  std::vector<uint8_t> want(28, 0xEE);
  for (int i = 0; i < 12; ++i) {
    want[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
    // The second row starts at byte 16, and bytes 12 to 15 keep their marker.
    want[static_cast<size_t>(16 + i)] = static_cast<uint8_t>(13 + i);
  }
  EXPECT_EQ(bytesOf(pixels), want);

  Dyn copy = tdFromDynamic(nullptr, UInt8, ints({2, 3, 4}));
  // The padding is skipped on the way in as well: a marker taken as a pixel would show up in the
  // values.
  tdSetImageData(copy, pixels, 16);
  EXPECT_EQ(valuesOf(copy), values);
  Dyn asFloats = tdFromDynamic(nullptr, Float32, ints({2, 3, 4}));
  tdSetImageData(asFloats, pixels, 16);
  EXPECT_EQ(valuesOf(asFloats), values);
  Dyn floatPixels = buffer(std::vector<uint8_t>(28, 0xEE));
  Dyn unit = tensor(Float32, {2, 3, 4}, std::vector<double>(24, 1.0));
  tdGetImageData(unit, floatPixels, 16, false);
  // Within every 16 bytes the first 12 are pixels, where 1.0 became 255, and the rest is padding.
  for (size_t i = 0; i < 28; ++i) EXPECT_EQ(bytesOf(floatPixels)[i], (i % 16) < 12 ? 255 : 0xEE) << i;
  // Packed rows in both directions through a byte record.
  Dyn packed = hostrt::makeBytes(std::vector<uint8_t>(24));
  tdGetImageData(image, packed, 12, false);
  Dyn again = tdFromDynamic(nullptr, UInt8, ints({2, 3, 4}));
  // A step of 0 stands for packed rows: it reads back what was written with the explicit step of
  // 12.
  tdSetImageData(again, packed, 0);
  EXPECT_EQ(valuesOf(again), values);
}

// Where a case breaks two rules, the message tells which one is checked first. Null pixels are
// reported ahead of a wrong number of axes, and an unsupported element type ahead of a buffer that
// is too small.
TEST_F(ImagePrims, FailuresComeInTheirOrder) {
  Dyn image = tdFromDynamic(nullptr, UInt8, ints({2, 3}));
  Dyn line = tdFromDynamic(nullptr, UInt8, ints({6}));
  Dyn four = tdFromDynamic(nullptr, UInt8, ints({1, 1, 2, 3}));
  Dyn shorts = tdFromDynamic(nullptr, Int16, ints({2, 3}));
  // Six bytes are just enough for 2 x 3 packed. A step of 4 needs (2 - 1) x 4 + 3 = 7, so the same
  // buffer is then refused.
  Dyn ok = buffer(std::vector<uint8_t>(6));
  // One byte short. A record that states 600 bytes around it is still refused, since the real size
  // counts.
  Dyn small = buffer(std::vector<uint8_t>(5));
  // An opaque handle of a foreign kind, to show that the kind is checked and not merely that a
  // pointer is present.
  const Dyn layer = hostrt::makeOpaque(hostrt::shareKind("Layer"), ok.get());
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"set: not a tensor", [&] { tdSetImageData(ok, ok, 0); }, "object not a tensor"},
      {"set: null pixels before the shape", [&] { tdSetImageData(line, nullptr, 0); }, "tdSetImageData - bad image"},
      {"set: one axis", [&] { tdSetImageData(line, ok, 0); }, "tdSetImageData - not an image"},
      {"set: four axes", [&] { tdSetImageData(four, ok, 0); }, "tdSetImageData - not an image"},
      {"set: Int16", [&] { tdSetImageData(shorts, small, 0); }, "setImageData - should be uint8 or float32"},
      {"set: too small", [&] { tdSetImageData(image, small, 0); }, "tdSetImageData - bad image"},
      {"set: too small for the step", [&] { tdSetImageData(image, ok, 4); }, "tdSetImageData - bad image"},
      {"set: negative step", [&] { tdSetImageData(image, ok, -3); }, "tdSetImageData - bad image"},
      {"set: overstated record", [&] { tdSetImageData(image, record(small, 600), 0); }, "tdSetImageData - bad image"},
      {"set: a number", [&] { tdSetImageData(image, hostrt::makeInt(6), 0); }, "tdSetImageData - bad image"},
      {"set: another kind", [&] { tdSetImageData(image, layer, 0); }, "tdSetImageData - bad image"},
      {"get: not a tensor", [&] { tdGetImageData(nullptr, ok, 0, false); }, "object not a tensor"},
      {"get: null pixels before the shape", [&] { tdGetImageData(four, nullptr, 0, false); },
       "tdGetImageData - bad image"},
      {"get: one axis", [&] { tdGetImageData(line, ok, 0, false); }, "tdGetImageData - not an image"},
      {"get: Int16", [&] { tdGetImageData(shorts, small, 0, false); }, "tdGetImageData - unknown tensor format"},
      {"get: too small", [&] { tdGetImageData(image, small, 0, true); }, "tdGetImageData - bad image"},
      {"get: into a text", [&] { tdGetImageData(image, record(hostrt::makeString("abcdef"), 6), 0, false); },
       "tdGetImageData - bad image"},
      {"get: a tensor handle", [&] { tdGetImageData(image, image, 0, false); }, "tdGetImageData - bad image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(c.call), c.message);
  }
  // A step smaller than a row overlaps rows but stays inside the memory.
  tdSetImageData(image, buffer({1, 2, 3, 4, 5}), 2);
  // The first row takes bytes 0 to 2 and the second bytes 2 to 4, so the 3 appears twice, and (2 -
  // 1) x 2 + 3 = 5 bytes are enough.
  EXPECT_EQ(valuesOf(image), (std::vector<double>{1, 2, 3, 3, 4, 5}));
}

TEST_F(ImagePrims, RotateAnswersNullInPlaceAndANewHandleOtherwise) {
  Dyn t = tensor(Int32, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
  Dyn rotated = tdRotate180(t, false);
  ASSERT_FALSE(rotated.isNull());
  EXPECT_NE(rotated, t);
  // Pixels change places but their channels keep their order: the last pixel, 7 8, comes first and
  // is not turned into 8 7.
  EXPECT_EQ(valuesOf(rotated), (std::vector<double>{7, 8, 5, 6, 3, 4, 1, 2}));
  EXPECT_TRUE(tdRotate180(t, true).isNull());
  // This also shows that the first call left its source alone, because a second turn would have
  // brought back 1 to 8.
  EXPECT_EQ(valuesOf(t), (std::vector<double>{7, 8, 5, 6, 3, 4, 1, 2}));
  EXPECT_EQ(errorOf([] { tdRotate180(tensor(Int32, {3}, {1, 2, 3}), true); }), "rotate180 - must be 2 or 3 dimensions");
}

TEST_F(ImagePrims, CropAndScaleReusesAFittingTensor) {
  Dyn image = tensor(Float32, {4, 4, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  Dyn half = tdCropAndScale(image, 2, 2, nullptr);
  EXPECT_EQ(shapeOf(half), (std::vector<int>{2, 2, 1}));
  // At half size, every second pixel of every second row is taken, without averaging: 0 and 2 from
  // the first row, 8 and 10 from the third.
  EXPECT_EQ(valuesOf(half), (std::vector<double>{0, 2, 8, 10}));
  // Counted after the first result exists, so that reusing it must leave the number as it is.
  const int live = tdLiveTensorCount();
  Dyn again = tdCropAndScale(image, 2, 2, half);
  // When the tensor passed last has the right size, the answer is that very handle, and its old
  // contents are gone.
  EXPECT_EQ(again, half);
  EXPECT_EQ(tdLiveTensorCount(), live);
  // Width comes before height in the arguments, but the shape puts height first: 3, 2 gives {2, 3,
  // 1}.
  Dyn other = tdCropAndScale(image, 3, 2, half);  // another size: a new tensor
  EXPECT_NE(other, half);
  EXPECT_EQ(shapeOf(other), (std::vector<int>{2, 3, 1}));
  // A last argument that is no tensor is passed over without an error and a new tensor is made.
  Dyn ignored = tdCropAndScale(image, 2, 2, hostrt::makeInt(5));
  EXPECT_NE(ignored, half);
  EXPECT_EQ(errorOf([&] { tdCropAndScale(tensor(Float32, {4, 4}, {}), 2, 2, nullptr); }),
            "cropAndScale - only images of dim 3 are supported");
  EXPECT_EQ(errorOf([&] { tdCropAndScale(tensor(UInt8, {4, 4, 1}, {}), 2, 2, nullptr); }),
            "cropAndScale - only Float32 supported");
}

TEST_F(ImagePrims, TensorAnsweringOperationsGiveNewHandles) {
  Dyn image = tensor(Float32, {2, 4, 3}, {});
  std::vector<double> v(24);
  // Each element equals its own index, y x 12 + x x 3 + channel, so a result tells where it was
  // taken from.
  for (int i = 0; i < 24; ++i) v[static_cast<size_t>(i)] = i;
  tdSetArray(image, doubles(v), 0);
  struct Case {
    const char* name;
    std::function<Dyn()> call;
    std::vector<int> shape;
  } cases[] = {
      {"channel", [&] { return tdGetChannel(image, 1, false); }, {2, 4}},
      {"channel kept", [&] { return tdGetChannel(image, 1, true); }, {2, 4, 1}},
      {"one channel", [&] { return tdKeepOneChannel(image, 2); }, {2, 4, 3}},
      {"downscale", [&] { return tdDownscale(image); }, {1, 2, 3}},
      {"mean", [&] { return tdGetMeanChannel(image, false, false); }, {2, 4}},
      {"mean filled", [&] { return tdGetMeanChannel(image, true, true); }, {2, 4, 3}},
      {"resize", [&] { return tdResizeAxis(image, 1, 6, 1); }, {2, 6, 3}},
      {"reorder", [&] { return tdReorder(image, ints({2, 0, 1})); }, {3, 2, 4}},
  };
  // The source is already counted, so only results that outlive their handles could raise the
  // number.
  const int live = tdLiveTensorCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handle ends with each turn of the loop, and its tensor has to go with it.
    Dyn out = c.call();
    ASSERT_FALSE(out.isNull());
    EXPECT_NE(out, image);
    EXPECT_EQ(shapeOf(out), c.shape);
  }
  EXPECT_EQ(tdLiveTensorCount(), live);  // every result died with its handle
  // The second pixel's channel 2 is element 1 x 3 + 2 = 5.
  EXPECT_EQ(valuesOf(tdGetChannel(image, 2, false))[1], 5);
  // Each new axis takes the source axis named in the list, so 2 x 4 x 3 becomes 3 x 2 x 4. Element
  // 1 is then channel 0 of the second pixel, which is 3.
  EXPECT_EQ(valuesOf(tdReorder(image, ints({2, 0, 1})))[1], 3);
  // A negative offset acts as a very large one: all new positions lead.
  Dyn grown = tdResizeAxis(tensor(Int32, {2}, {1, 2}), 0, 4, -1);
  EXPECT_EQ(valuesOf(grown), (std::vector<double>{0, 0, 1, 2}));
  // Axes count from 0, so 3 is the first one out of range for three axes.
  EXPECT_EQ(errorOf([&] { tdResizeAxis(image, 3, 1, 0); }), "resizeAxis - axis out of bounds");
  // A null list counts as one with no coordinates, which explains the 0 in the message.
  EXPECT_EQ(errorOf([&] { tdReorder(image, nullptr); }), "Wrong number of coordinates in reorder 0!=3");
  EXPECT_EQ(errorOf([&] { tdGetChannel(nullptr, 0, false); }), "object not a tensor");
}

}  // namespace
