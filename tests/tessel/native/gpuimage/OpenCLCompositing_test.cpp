// The compositor, alpha combination, overlay and blurs on PoCL against the
// plain references of their written rules (ImageReferences.h), and the
// arguments, shapes and radii their Part fixes.
#include <gtest/gtest.h>

#include "ImageLayerTestSupport.h"
#include "ImageReferences.h"
#include "tessel/native/gpu/OpenCLAlphaCombine.h"
#include "tessel/native/gpu/OpenCLBlur.h"
#include "tessel/native/gpu/OpenCLCompositorLayer.h"
#include "tessel/native/gpu/OpenCLOverlay.h"

namespace {

using namespace imagetest;
using tessel::ocl::OpenCLAlphaCombine;
using tessel::ocl::OpenCLBgBlur;
using tessel::ocl::OpenCLBlur;
using tessel::ocl::OpenCLCompositorLayer;
using tessel::ocl::OpenCLOverlay;

// Gives the tests in this file the shared PoCL context as a reference. It is dereferenced without
// a check, so pocl() must return a context before a test may create a layer.
tessel::ocl::OpenCLContext& compositingContext() { return *ocltest::pocl(); }

// Describes one packed run. The tests derive the rest from it: format 7 has four bytes a pixel and
// the other formats listed have three, different picks a smaller frame together with non-zero
// offsets, and bottomUp makes the stride negative. The alpha combination test reuses the table but
// ignores bgra, because its result has four channels in each case.
struct PackedCase {
  int32_t format;
  bool bgra, different, bottomUp;
};
// Every packed frame format, each result form (a three-byte frame into a
// four-byte result and a four-byte frame into a three-byte one included).
const PackedCase kPackedCases[] = {
    {3, false, false, false}, {3, false, true, true}, {7, true, true, false}, {7, true, false, true},
    {0, false, true, false},  {1, true, false, false}, {3, true, true, true}, {7, false, true, false}};

// Runs each case through a new layer and compares the result byte for byte with the plain
// reference, which gets the same base, frame, mask, offsets and stride.
TEST(OpenCLCompositor, PackedFramesFollowTheWrittenRule) {
  for (const PackedCase& c : kPackedCases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << (c.bgra ? " bgra" : "")
                                    << (c.different ? " different" : "") << (c.bottomUp ? " bottom-up" : ""));
    const int32_t w = 37, h = 21, fw = c.different ? 19 : w, fh = c.different ? 11 : h;
    const int32_t ox = c.different ? 3 : 0, oy = c.different ? 2 : 0, pix = c.format == 7 ? 4 : 3;
    // The stride counts bytes, not pixels, and its sign gives the row direction. A 19-pixel frame
    // of three bytes has rows of 57 bytes, so its bottom-up stride is -57.
    const int32_t stride = c.bottomUp ? -fw * pix : fw * pix;
    Ref<OpenCLCompositorLayer> layer(static_cast<OpenCLCompositorLayer*>(
        compositingContext().createCompositor(w, h, ox, oy, stride, c.format, c.bgra)));
    // The base has the frame's pixel size, not the result's. In the format 7 case without bgra,
    // four-byte inputs therefore give a three-byte result.
    const Bytes base = randomBytes(size_t(w) * h * pix, 1), frame = randomBytes(size_t(fh) * fw * pix, 2);
    // The mask is 13 wide and 7 high, smaller than the result, so the layer has to map result
    // pixels to mask pixels. Tensor shapes list the rows first, {7, 13}, while the reference takes
    // the width first.
    const Bytes mask = randomBytes(13 * 7, 3);
    Ref<Tensor> got = layer->runComposite3(byteTensor(Shape{h, w, pix}, base), byteTensor(Shape{fh, fw, pix}, frame),
                                           nullptr, byteTensor(Shape{7, 13}, mask));
    ASSERT_EQ(got->shape(), (Shape{h, w, c.bgra ? 4 : 3}));
    // The fifth value is the byte where the top row of the picture starts. A bottom-up frame of 19
    // x 11 three-byte pixels starts at 10 x 57 = 570, and the negative stride then walks back
    // towards byte 0.
    const imageref::PackedFrame f{frame.data(), fw, fh, stride, c.bottomUp ? (fh - 1) * fw * pix : 0, pix};
    EXPECT_EQ(bytesOf(*got), imageref::compositePacked(base, f, mask, 13, 7, w, h, ox, oy, c.bgra));
    // Checks the option in both directions: present for a frame of another size and offset, absent
    // for one that fits the result.
    EXPECT_EQ(layer->builtOptions().find("DIFFERENT_SIZES") != std::string::npos, c.different);
  }
}

// Keeps one layer through three runs whose frame size goes different, same, different, so the
// layer has to rebuild its kernel in both directions. The error cases at the end use that same
// layer.
TEST(OpenCLCompositor, TwoPlaneFramesAndTheDifferentState) {
  const int32_t w = 36, h = 22;
  Ref<OpenCLCompositorLayer> layer(
      static_cast<OpenCLCompositorLayer*>(compositingContext().createCompositor(w, h, 0, 0, w, 2, false)));
  const Bytes mask = randomBytes(13 * 7, 3);
  for (bool different : {true, false, true}) {
    SCOPED_TRACE(different ? "different" : "same size");
    const int32_t fw = different ? 18 : w, fh = different ? 10 : h;
    // The chroma plane holds two bytes for each 2 x 2 block, so it has rows of the full width but
    // half as many of them: 36 x 22 / 2 = 396 bytes, or 11 rows of 36.
    const Bytes bl = randomBytes(size_t(w) * h, 4), bc = randomBytes(size_t(w) * h / 2, 5);
    const Bytes fl = randomBytes(size_t(fw) * fh, 6), fc = randomBytes(size_t(fw) * fh / 2, 7);
    Ref<Tensor> got = layer->runComposite5(byteTensor(Shape{h, w}, bl), byteTensor(Shape{h / 2, w}, bc),
                                           byteTensor(Shape{fh, fw}, fl), byteTensor(Shape{fh / 2, fw}, fc), nullptr,
                                           nullptr, byteTensor(Shape{7, 13}, mask));
    // Both planes come back in one tensor, the chroma rows below the luma rows: 22 + 11 = 33 rows
    // of 36 bytes.
    ASSERT_EQ(got->shape(), (Shape{h * 3 / 2, w, 1}));
    EXPECT_EQ(bytesOf(*got), imageref::compositeNv12(bl, bc, fl, fc, fw, fh, mask, 13, 7, w, h, 0, 0));
    // Rebuilt whenever the state changes: the arguments always fit.
    EXPECT_EQ(layer->builtOptions(), different ? " -DNV12 -DDIFFERENT_SIZES" : " -DNV12");
  }
  EXPECT_EQ(layer->getName(), "OpenCLLayer");
  Ref<Tensor> any = byteTensor(Shape{2, 2}, randomBytes(4, 1));
  // The frame's luma plane is null here. The layer reports the missing input before the size
  // check, which these 2 x 2 tensors would fail as well.
  EXPECT_EQ(ocltest::failureOf([&] { layer->runComposite5(any, any, nullptr, any, nullptr, nullptr, any); }),
            "Composite - inputs should be images");
  // This layer was created for format 2, whose planes go through runComposite5. The packed entry
  // point ends in the argument message on it.
  EXPECT_EQ(ocltest::failureOf([&] { layer->runComposite3(any, any, nullptr, any); }),
            "OpenCLCompositorLayer - error setting args");
  // With all the planes present, the 2 x 2 tensors do not fit the 36 x 22 result, and the size
  // message is raised instead.
  EXPECT_EQ(ocltest::failureOf([&] { layer->runComposite5(any, any, any, any, nullptr, nullptr, any); }),
            "OpenCLCompositorLayer - size mismatch");
}

// Two-plane frames and results of odd sizes.  A frame of odd height has
// height / 2 chroma rows: its last luma row, sampled into a larger result,
// takes the last of them, and a one-row frame (no chroma row) leaves the
// base's chroma; the chroma tensor holds one more row of 255s past the
// frame's, which must never show.  A result of odd width writes the first
// byte of its last block's pair into the last byte of each chroma row.
TEST(OpenCLCompositor, TwoPlaneFramesAndResultsOfOddSizes) {
  struct OddCase {
    int32_t w, h, fw, fh;
  };
  const OddCase cases[] = {{12, 10, 6, 5}, {12, 10, 7, 3}, {12, 10, 6, 1}, {12, 10, 12, 9},
                           {5, 4, 5, 4},   {7, 6, 3, 3},   {1, 2, 1, 2},   {3, 3, 2, 2}};
  for (const auto& [w, h, fw, fh] : cases) {
    SCOPED_TRACE(testing::Message() << fw << " x " << fh << " into " << w << " x " << h);
    Ref<OpenCLCompositorLayer> layer(
        static_cast<OpenCLCompositorLayer*>(compositingContext().createCompositor(w, h, 0, 0, w, 2, false)));
    // The brackets around h / 2 matter for odd heights. A 3 x 3 result has one chroma row of 3
    // bytes, while w x h / 2 would give 4.
    const Bytes bl = randomBytes(size_t(w) * h, 1), bc = randomBytes(size_t(w) * (h / 2), 2);
    const Bytes fl = randomBytes(size_t(fw) * fh, 3);
    // The size follows the frame's own halved height, so this is empty for the one-row frame.
    const Bytes fc(size_t(fw) * (fh / 2), 40);  // the frame's chroma rows, all 40
    Bytes stored = fc;
    stored.resize(stored.size() + size_t(fw), 255);
    const Bytes mask(size_t(w) * h, 255);  // the frame shows wherever it lies
    // The frame's chroma tensor is declared with fh / 2 + 1 rows to match the padded bytes. The
    // layer must therefore take the number of valid chroma rows from the luma height and not from
    // this tensor's shape.
    Ref<Tensor> got = layer->runComposite5(byteTensor(Shape{h, w}, bl), byteTensor(Shape{h / 2, w}, bc),
                                           byteTensor(Shape{fh, fw}, fl), byteTensor(Shape{fh / 2 + 1, fw}, stored),
                                           nullptr, nullptr, byteTensor(Shape{h, w}, mask));
    // The reference gets the chroma without the row of 255s, so a device read that reaches this
    // row shows up as a difference from the expected 40s.
    const Bytes expected = imageref::compositeNv12(bl, bc, fl, fc, fw, fh, mask, w, h, w, h, 0, 0);
    EXPECT_EQ(bytesOf(*got), expected);
  }
}

// Checks a large bottom-up frame, then the return to the plain kernel when the same layer receives
// a frame of the result's own size.
TEST(OpenCLCompositor, DifferentRunsPassTheirExtraArguments) {
  // 1280 x 720 result, a 640 x 360 packed frame at offsets 0: different.
  Ref<OpenCLCompositorLayer> layer(
      static_cast<OpenCLCompositorLayer*>(compositingContext().createCompositor(1280, 720, 0, 0, -1920, 3, false)));
  const Bytes frame = randomBytes(size_t{360} * 1920, 1);
  Ref<Tensor> base = byteTensor(Shape{720, 1280, 3}, randomBytes(size_t{720} * 1280 * 3, 2));
  Ref<Tensor> mask = byteTensor(Shape{90, 160}, randomBytes(160 * 90, 3));
  Ref<Tensor> got = layer->runComposite3(base, byteTensor(Shape{360, 640, 3}, frame), nullptr, mask);
  EXPECT_EQ(layer->builtOptions(), " -DRGB_IN -DDIFFERENT_SIZES");
  // The bottom-up frame starts at s = 359 x 1920.
  const imageref::PackedFrame f{frame.data(), 640, 360, -1920, 359 * 1920, 3};
  EXPECT_EQ(bytesOf(*got),
            imageref::compositePacked(bytesOf(*base), f, bytesOf(*mask), 160, 90, 1280, 720, 0, 0, false));
  // A frame of the result's size at offsets 0: not different.
  layer->runComposite3(base, byteTensor(Shape{720, 1280, 3}, bytesOf(*base)), nullptr, mask);
  // The layer was built with a 640-pixel stride, yet the option is gone: the state is decided for
  // each run from the frame tensor's size, not once at creation.
  EXPECT_EQ(layer->builtOptions(), " -DRGB_IN");
}

// Checks the combination of frame colours and mask into four-byte pixels, first for frames that
// carry their size in a three-dimensional tensor and then for one that does not.
TEST(OpenCLAlphaCombine, FrameColoursAndTheMask) {
  for (const PackedCase& c : kPackedCases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << (c.different ? " different" : "")
                                    << (c.bottomUp ? " bottom-up" : ""));
    const int32_t w = 37, h = 21, fw = c.different ? 19 : w, fh = c.different ? 11 : h;
    const int32_t ox = c.different ? 3 : 0, oy = c.different ? 2 : 0, pix = c.format == 7 ? 4 : 3;
    const int32_t stride = c.bottomUp ? -fw * pix : fw * pix;
    Ref<OpenCLAlphaCombine> layer(
        static_cast<OpenCLAlphaCombine*>(compositingContext().createAlphaCombine(w, h, ox, oy, stride, c.format)));
    const Bytes frame = randomBytes(size_t(fh) * fw * pix, 2), mask = randomBytes(13 * 7, 3);
    Ref<Tensor> got = layer->runPair(byteTensor(Shape{fh, fw, pix}, frame), nullptr, byteTensor(Shape{7, 13}, mask));
    ASSERT_EQ(got->shape(), (Shape{h, w, 4}));
    const imageref::PackedFrame f{frame.data(), fw, fh, stride, c.bottomUp ? (fh - 1) * fw * pix : 0, pix};
    EXPECT_EQ(bytesOf(*got), imageref::alphaCombine(f, mask, 13, 7, w, h, ox, oy));
  }
  // A two-dimensional frame tensor takes the layer's width and height.
  Ref<OpenCLAlphaCombine> flat(
      static_cast<OpenCLAlphaCombine*>(compositingContext().createAlphaCombine(8, 4, 0, 0, 24, 1)));
  const Bytes frame = randomBytes(8 * 4 * 3, 4), mask = randomBytes(8 * 4, 5);
  // The second dimension, 24, counts bytes: 8 pixels of 3 bytes. Taking it as a width would give a
  // frame three times too wide, which is why the layer's own 8 x 4 has to be used.
  Ref<Tensor> got = flat->runPair(byteTensor(Shape{4, 24}, frame), nullptr, byteTensor(Shape{4, 8}, mask));
  EXPECT_EQ(flat->builtOptions(), " -DPIX_SIZE=3");
  const imageref::PackedFrame f{frame.data(), 8, 4, 24, 0, 3};
  EXPECT_EQ(bytesOf(*got), imageref::alphaCombine(f, mask, 8, 4, 8, 4, 0, 0));
  EXPECT_EQ(ocltest::failureOf([&] { flat->runPair(nullptr, nullptr, nullptr); }),
            "Alpha COmbine - inputs should be images");
  EXPECT_EQ(flat->getName(), "OpenCLLayer");
}

// Covers colour spaces 2, 3 and 4 through runFilter, where the format selects the space, and 0 and
// 1 through run, where the flag given at creation selects it. In both forms the layer draws into
// the target tensor and returns it.
TEST(OpenCLOverlay, DrawsInEveryColourSpace) {
  struct Case {
    int32_t format;
    bool optional;
  };
  for (const Case& c : {Case{2, false}, Case{4, true}, Case{7, true}, Case{3, false}}) {
    // Format 2 gives colour space 2, format 4 gives 3, and the two packed formats 3 and 7 share 4,
    // differing only in their pixel size.
    const int32_t cs = c.format == 2 ? 2 : c.format == 4 ? 3 : 4;
    const int32_t pix = c.format == 7 ? 4 : c.format == 4 ? 2 : c.format == 2 ? 1 : 3;
    SCOPED_TRACE(testing::Message() << "format " << c.format << (c.optional ? " with the optional input" : ""));
    // The overlay is narrower than the image but taller, 25 x 23 against 30 x 20, so a mix-up of
    // the two sizes on either axis changes the result.
    const int32_t iw = 30, ih = 20, ow = 25, oh = 23;
    const Shape imageShape = cs == 2 ? Shape{ih * 3 / 2, iw} : Shape{ih, iw, pix};
    // The two-plane image holds 30 rows of 30 bytes, 900 in all. The others hold width x height x
    // pixel size, for example 30 x 20 x 2 = 1200 bytes for format 4.
    Bytes image = randomBytes(size_t(iw) * (cs == 2 ? ih * 3 / 2 : ih * pix), 1);
    const Bytes over = randomBytes(size_t(ow) * oh * 3, 2), second = randomBytes(size_t(ow) * oh, 3);
    const Bytes third = randomBytes(size_t(ow) * oh, 4);
    Ref<OpenCLOverlay> layer(static_cast<OpenCLOverlay*>(compositingContext().createOverlay(false, c.format)));
    Ref<Tensor> target = byteTensor(imageShape, image);
    // The optional plane goes in third place and the required one last, the reverse of their order
    // in the call of the reference.
    Ref<Tensor> got =
        layer->runFilter(target, byteTensor(Shape{oh, ow, 3}, over),
                         c.optional ? byteTensor(Shape{oh, ow}, third) : nullptr, byteTensor(Shape{oh, ow}, second));
    EXPECT_EQ(got, target) << "drawn in place";
    EXPECT_EQ(layer->builtColourSpace(), cs);
    // The reference draws into image itself, so it must run after target has been filled from
    // image. Otherwise the layer would start from a picture that is already drawn.
    imageref::overlay(image, iw, ih, cs, pix, over, ow, oh, second, c.optional ? &third : nullptr);
    EXPECT_EQ(bytesOf(*got), image);
  }
  // The raw two-tensor form in colour spaces 0 and 1.
  for (bool twoInputs : {false, true}) {
    // Without twoInputs, single bytes are drawn over single bytes; with it, a four-byte overlay is
    // drawn on a three-byte image.
    const int32_t iw = 30, ih = 20, ow = 25, oh = 23, cs = twoInputs ? 1 : 0;
    Bytes image = randomBytes(size_t(iw) * ih * (twoInputs ? 3 : 1), 5);
    const Bytes over = randomBytes(size_t(ow) * oh * (twoInputs ? 4 : 1), 6);
    Ref<OpenCLOverlay> layer(static_cast<OpenCLOverlay*>(compositingContext().createOverlay(twoInputs, 3)));
    Ref<Tensor> target = byteTensor(twoInputs ? Shape{ih, iw, 3} : Shape{ih, iw}, image);
    EXPECT_EQ(layer->run(target, byteTensor(twoInputs ? Shape{oh, ow, 4} : Shape{oh, ow}, over)), target);
    imageref::overlayRaw(image, iw, ih, cs, over, ow, oh);
    EXPECT_EQ(bytesOf(*target), image) << "colour space " << cs;
    EXPECT_EQ(layer->getName(), "OpenCLLayer");
  }
}

// Follows the two-pass path: the horizontal pass turns image and mask into float sums, and the
// vertical pass turns these sums back into bytes. The same sums feed a layer of the image's size
// and one with a result of another size.
TEST(OpenCLBlur, PassesFollowTheWrittenRule) {
  for (int32_t format : {100, 3}) {
    const int32_t channels = format == 100 ? 1 : 3, w = 33, h = 27;
    SCOPED_TRACE(testing::Message() << "channels " << channels);
    Ref<OpenCLBlur> across(static_cast<OpenCLBlur*>(compositingContext().createBlur(w, h, w, format)));
    Ref<OpenCLBlur> down(static_cast<OpenCLBlur*>(compositingContext().createRegionBlur(w, h, 0, 0, w, h, format)));
    Ref<OpenCLBlur> region(static_cast<OpenCLBlur*>(compositingContext().createRegionBlur(50, 20, 4, 3, w, h, format)));
    // No strength has been set yet, and the radius is still 1, not 0. Strength 20 would give 0.04
    // x 27 x 0.5 = 0.54, below the smallest radius.
    EXPECT_EQ(across->radius(), 1);
    for (OpenCLBlur* b : {across.get(), down.get(), region.get()}) b->setStrength(60);
    // The radius is the squared strength fraction times half the height, with the fraction cut
    // off: 0.6 x 0.6 x 27 x 0.5 = 4.86 becomes 4.
    const int32_t radius = across->radius();
    EXPECT_EQ(radius, 4);  // 0.36 x 27 x 0.5
    const Bytes image = randomBytes(size_t(w) * h * channels, 1), mask = randomBytes(11 * 9, 2);
    Ref<Tensor> sums =
        across->runPair(byteTensor(Shape{h, w, channels}, image), nullptr, byteTensor(Shape{9, 11}, mask));
    // The sums are stored with the width first, so the axes are swapped against the image, and
    // each entry holds one more float than there are colours.
    ASSERT_EQ(sums->shape(), (Shape{w, h, channels + 1}));
    const std::vector<float> expectedSums =
        imageref::blurHorizontal(image, w, h, w * channels, channels, mask, 11, 9, radius);
    // The floats are compared exactly, without a tolerance, so kernel and reference must add in
    // ways that round alike.
    EXPECT_EQ(floatsOf(*sums), expectedSums);
    Ref<Tensor> got = down->runBlur(sums);
    EXPECT_EQ(got->shape(), (Shape{h, w, channels}));
    // The reference continues from its own sums while the device continues from the device's,
    // which keeps the expected bytes independent of the first pass.
    EXPECT_EQ(bytesOf(*got), imageref::blurVertical(expectedSums, w, h, channels, w, h, 0, 0, down->radius()));
    EXPECT_EQ(down->builtOptions().find("DIFFERENT_SIZES"), std::string::npos);
    Ref<Tensor> other = region->runBlur(sums);
    EXPECT_EQ(other->shape(), (Shape{20, 50, channels}));
    // The 17 characters are exactly this prefix, so whatever follows it in the options is left
    // open.
    EXPECT_EQ(region->builtOptions().substr(0, 17), " -DDIFFERENT_SIZE");
    EXPECT_EQ(bytesOf(*other), imageref::blurVertical(expectedSums, w, h, channels, 50, 20, 4, 3, region->radius()));
  }
}

// The horizontal pass steps through the image by the image's own row
// length (its second dimension times its third, a missing one counting 1),
// not by the layer's width: an image wider than the layer, packed or as
// rows of bytes, is read from the start of each of its rows.
TEST(OpenCLBlur, HorizontalPassStepsByTheImagesRowLength) {
  for (int32_t format : {100, 3}) {
    // The image is 8 pixels wider than the layer. With three channels its rows take 123 bytes, and
    // stepping by the layer's 99 would drift 24 bytes further off with each row.
    const int32_t channels = format == 100 ? 1 : 3, w = 33, h = 27, imageWidth = 41;
    Ref<OpenCLBlur> across(static_cast<OpenCLBlur*>(compositingContext().createBlur(w, h, imageWidth, format)));
    across->setStrength(60);
    const Bytes image = randomBytes(size_t(imageWidth) * h * channels, 3), mask = randomBytes(11 * 9, 4);
    const std::vector<float> expected =
        imageref::blurHorizontal(image, w, h, imageWidth * channels, channels, mask, 11, 9, across->radius());
    // The same bytes are passed as {27, 41, 3} and as {27, 123}. Both give a row length of 123, so
    // both must give the same sums.
    for (const Shape& shape : {Shape{h, imageWidth, channels}, Shape{h, imageWidth * channels}}) {
      SCOPED_TRACE(testing::Message() << "channels " << channels << ", image of " << shape.size() << " dimensions");
      Ref<Tensor> sums = across->runPair(byteTensor(shape, image), nullptr, byteTensor(Shape{9, 11}, mask));
      ASSERT_EQ(sums->shape(), (Shape{w, h, channels + 1}));
      EXPECT_EQ(floatsOf(*sums), expected);
    }
  }
}

// Both passes over a frame of every packed format as the upload makes it
// ([height, width, bytes a pixel]): the colour bytes of each pixel are
// blurred, and a four-byte pixel's fourth byte is stepped over, not read
// as the next pixel's first colour.
TEST(OpenCLBlur, EveryPackedFormatIsReadPixelByPixel) {
  // Keeps the colours that are blurred apart from the bytes a pixel takes. They differ only for
  // format 7, with 3 colours in 4 bytes.
  struct FormatCase {
    int32_t format, channels, pixelSize;
  };
  const FormatCase cases[] = {{0, 3, 3}, {1, 3, 3}, {3, 3, 3}, {7, 3, 4}, {100, 1, 1}, {102, 2, 2}};
  const int32_t w = 29, h = 13;
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    Ref<OpenCLBlur> across(static_cast<OpenCLBlur*>(compositingContext().createBlur(w, h, w, c.format)));
    Ref<OpenCLBlur> down(static_cast<OpenCLBlur*>(compositingContext().createRegionBlur(w, h, 0, 0, w, h, c.format)));
    for (OpenCLBlur* b : {across.get(), down.get()}) b->setStrength(50);
    const Bytes image = randomBytes(size_t(w) * h * c.pixelSize, 7), mask = randomBytes(7 * 5, 8);
    Ref<Tensor> sums =
        across->runPair(byteTensor(Shape{h, w, c.pixelSize}, image), nullptr, byteTensor(Shape{5, 7}, mask));
    ASSERT_EQ(sums->shape(), (Shape{w, h, c.channels + 1}));
    // The last argument tells the reference how far to step between pixels. The earlier calls
    // leave it out because there the pixel size equals the channel count.
    const std::vector<float> expected =
        imageref::blurHorizontal(image, w, h, w * c.pixelSize, c.channels, mask, 7, 5, across->radius(), c.pixelSize);
    EXPECT_EQ(floatsOf(*sums), expected);
    EXPECT_EQ(bytesOf(*down->runBlur(sums)), imageref::blurVertical(expected, w, h, c.channels, w, h, 0, 0, down->radius()));
  }
}

// Pins the radius for several strengths, the reuse of built kernels, and the messages for null
// images, for the two-pass blur and then for the background blur.
TEST(OpenCLBlur, RadiiShapesAndMessages) {
  Ref<OpenCLBlur> blur(static_cast<OpenCLBlur*>(compositingContext().createBlur(1280, 720, 1280, 3)));
  EXPECT_EQ(blur->radius(), 14);
  EXPECT_EQ(blur->getName(), "OpenCLLayer");
  const Bytes image = randomBytes(size_t{1280} * 720 * 3, 1);
  Ref<Tensor> mask = byteTensor(Shape{90, 160}, randomBytes(160 * 90, 2));
  Ref<Tensor> sums = blur->runPair(byteTensor(Shape{720, 1280, 3}, image), nullptr, mask);
  EXPECT_EQ(sums->shape(), (Shape{1280, 720, 4}));
  EXPECT_EQ(sums->type(), TensorType::f32);
  // The radius is compiled into the kernel as DIST, so a new radius needs another kernel while an
  // equal one can keep it.
  EXPECT_EQ(blur->builtOptions(), " -DDIST=14 -DELEMENTS=3");
  const size_t kernels = compositingContext().kernelCache.size();
  blur->setStrength(20);
  EXPECT_EQ(blur->radius(), 14);
  blur->runPair(byteTensor(Shape{720, 1280, 3}, image), nullptr, mask);
  EXPECT_EQ(compositingContext().kernelCache.size(), kernels) << "the same radius keeps the kernel";
  // Half the height is 360, so strength 50 gives 0.25 x 360 = 90 and strength 100 gives 360.
  // Strength 0 would give 0 and is raised to 1.
  const std::pair<double, int32_t> strengths[] = {{50, 90}, {100, 360}, {0, 1}};
  for (const auto& [strength, radius] : strengths) {
    blur->setStrength(strength);
    EXPECT_EQ(blur->radius(), radius) << strength;
  }
  EXPECT_EQ(ocltest::failureOf([&] { blur->runPair(nullptr, nullptr, mask); }),
            "OpenCLBlurX - expected uploaded image");

  Ref<OpenCLBgBlur> background(static_cast<OpenCLBgBlur*>(compositingContext().createBackgroundBlur(40, 30)));
  EXPECT_EQ(background->radius(), 1);
  EXPECT_EQ(ocltest::failureOf([&] { background->runBlur(nullptr); }), "OpenCLBgBlur - expected uploaded image");
  // The product is 3.0375, which is cut to 3.
  background->setStrength(45);  // 0.2025 x 30 x 0.5
  EXPECT_EQ(background->radius(), 3);
  // One layer takes both channel counts in turn, so ELEMENTS has to follow the image of each run
  // and the kernel is rebuilt between them.
  for (int32_t channels : {3, 4}) {
    const Bytes pixels = randomBytes(size_t{40} * 30 * channels, 3);
    Ref<Tensor> got = background->runBlur(byteTensor(Shape{30, 40, channels}, pixels));
    EXPECT_EQ(got->shape(), (Shape{30, 40, channels}));
    EXPECT_EQ(background->builtChannels(), channels);
    EXPECT_EQ(background->builtOptions(), " -DDIST=3 -DELEMENTS=" + std::to_string(channels));
    EXPECT_EQ(bytesOf(*got), imageref::blurBackground(pixels, 40, 30, channels, 3));
  }
  EXPECT_EQ(background->getName(), "OpenCLLayer");
}

}  // namespace
