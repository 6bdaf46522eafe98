// The device input transform on PoCL: against the processor InputTransform
// over every input format, both element types, even and odd sizes, both
// crop modes and bottom-up frames; pass-through, the plane buffers, the
// crop arguments, exchangeOutput and the kernel's rebuilds.
#include "tessel/native/gpu/OpenCLInputTransform.h"

#include <gtest/gtest.h>

#include "ImageLayerTestSupport.h"
#include "tessel/native/gpu/FrameUpload.h"
#include "tessel/native/gpu/ImageFormatTable.h"
#include "tessel/native/layers/ImageFormats.h"
#include "tessel/native/layers/InputTransform.h"

namespace {

using namespace imagetest;
using tessel::ocl::OpenCLInputTransform;

// EXPECT_TRUE records a refused pair but does not stop, and the callers use the result unchecked,
// so pass only pairs the device offers. The channels-first option is fixed to false here. The
// returned Ref owns the layer.
Ref<OpenCLInputTransform> deviceTransform(int32_t in, int32_t w, int32_t h, int32_t out, bool bytes, int32_t crop) {
  tessel::Layer* made = ocltest::pocl()->createInputTransform(in, w, h, out, bytes, false, crop);
  EXPECT_TRUE(made) << in << " -> " << out;
  return Ref<OpenCLInputTransform>(static_cast<OpenCLInputTransform*>(made));
}

// A frame stored top-down with the row pitch of plane 0; chroma planes
// with their own pitch.
struct TransformFrame {
  int32_t format, width, height, pitch;
  Bytes planes[3];
  int64_t rows[3], rowBytes[3];
};

// The 6 extra bytes in a row keep pitch and row length apart, so a transform that took one for the
// other would read wrong pixels. A 50 pixel RGB row has 150 bytes and a pitch of 156.
TransformFrame transformFrame(int32_t format, int32_t width, int32_t height, uint32_t seed) {
  TransformFrame f{format, width, height, width * tessel::bytesPerPixel(format) + 6, {}, {}, {}};
  f.rows[0] = height, f.rowBytes[0] = f.pitch;
  f.planes[0] = randomBytes(static_cast<size_t>(f.pitch) * height, seed);
  const int32_t planes = tessel::imageFormatInfo(format).inputPlanes;
  for (int k = 1; k < planes; ++k) {
    // Integer division drops the last row of an odd height, and a height of 1 leaves no chroma at
    // all; the tests skip odd sizes for formats whose chroma halves the width.
    f.rows[k] = height / 2;
    // I420 keeps its two chroma components in separate planes at half the pitch, while the other
    // multi-plane formats here use plane 0's pitch. A pitch of 56 gives 28 bytes a row for I420.
    f.rowBytes[k] = format == tessel::FormatI420 ? f.pitch / 2 : f.pitch;
    // The seed moves by 10 for a further plane, so the planes hold different bytes and swapping
    // two of them changes the result.
    f.planes[k] = randomBytes(static_cast<size_t>(f.rows[k] * f.rowBytes[k]), seed + 10 * k);
  }
  return f;
}

// An absent plane must reach the transforms as null; data() of an empty vector is not guaranteed
// to be null.
const uint8_t* planeOrNull(const Bytes& b) { return b.empty() ? nullptr : b.data(); }

// Conversions through a colour matrix round a float: a byte may be off by
// one; everything else is reordering and sampling.
bool transformIsExact(int32_t in, int32_t out, bool bytes) {
  // Decides the tolerance from the two sides of the colour matrix: RGB into luma-chroma, or
  // luma-chroma into RGB, may be off by one, and other pairs must match exactly. For example 3 to
  // 2 is inexact, while 3 to 1 only swaps channels and is exact.
  const bool rgbIn = tessel::isRgbFormat(in);
  // Float output counts as RGB whatever the output number says.
  const bool rgbOut = !bytes || out == 1 || out == 3 || out == 7 || out == 101;
  const bool yuvOut = bytes && (out == 2 || out == 5 || out == 6 || out == 103);
  return !((rgbIn && yuvOut) || (!rgbIn && rgbOut));
}

struct TwinCase {
  int32_t in, out;
  bool bytes;
};

// Runs both transforms on the same frame and compares shape, type, values and chroma. The
// processor result is computed once for a frame and crop mode from the top-down frame, and the
// device has to reproduce it from the top-down and from the bottom-up storage.
TEST(OpenCLInputTransform, AgreesWithTheProcessorTransform) {
  // One build per row; each row over sizes, crops and stride signs.
  const TwinCase cases[] = {{1, 3, true},   {2, 103, true}, {3, 2, true},   {4, 101, true}, {5, 1, true},
                            {6, 7, true},   {7, 102, true}, {8, 100, true}, {103, 4, true}, {5, 5, true},
                            {3, 103, true}, {103, 8, true}, {2, 3, false},  {3, 3, false},  {103, 3, false}};
  for (const TwinCase& c : cases) {
    // These outputs store chroma at half the width, so they need an even output width.
    const bool evenOutput = c.bytes && (c.out == 2 || c.out == 6 || c.out == 4 || c.out == 8);
    const bool evenFrame = tessel::chromaHalvesWidth(c.in);
    // Down and up, to one pixel and from frames of one or two pixels.
    for (const auto& outSize : {std::pair{24, 16}, std::pair{23, 15}, std::pair{1, 1}, std::pair{2, 2}}) {
      // Testing the width is enough, because the sizes in this list have width and height both
      // even or both odd.
      if (evenOutput && (outSize.first & 1)) continue;
      for (const auto& frameSize : {std::pair{50, 30}, std::pair{51, 31}, std::pair{1, 1}, std::pair{2, 2}, std::pair{7, 3}}) {
        // For formats with halved chroma this leaves the 50 x 30 and 2 x 2 frames.
        if (evenFrame && ((frameSize.first & 1) || (frameSize.second & 1))) continue;
        const TransformFrame f = transformFrame(c.in, frameSize.first, frameSize.second, 7);
        for (int32_t crop : {0, 1}) {
          Ref<tessel::InputTransform> twin(
              tessel::InputTransform::create(c.in, outSize.first, outSize.second, c.out, c.bytes, false, crop));
          Ref<Tensor> expected = twin->uploadRun(planeOrNull(f.planes[0]), planeOrNull(f.planes[1]),
                                                 planeOrNull(f.planes[2]), f.width, f.height, f.pitch);
          for (bool bottomUp : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out << (c.bytes ? " bytes " : " floats ")
                                            << outSize.first << "x" << outSize.second << " from " << f.width << "x"
                                            << f.height << " crop " << crop << (bottomUp ? " bottom-up" : ""));
            // A bottom-up frame keeps every plane's rows in the other order.
            Bytes device[3];
            // Planes are flipped one by one with their own row count and row length, since chroma
            // has fewer rows than plane 0. Absent planes stay empty.
            for (int k = 0; k < 3; ++k)
              device[k] =
                  bottomUp && !f.planes[k].empty() ? flippedRows(f.planes[k], f.rows[k], f.rowBytes[k]) : f.planes[k];
            // Points at the row shown on top, which a bottom-up frame stores last; the negative
            // pitch then walks back through the buffer. For 30 rows at pitch 156 that is byte 29 *
            // 156 = 4524. Chroma pointers are passed at the start of their buffers in both orders,
            // so the layer has to find the first chroma row itself.
            const uint8_t* top = device[0].data() + (bottomUp ? (f.height - 1) * int64_t{f.pitch} : 0);
            Ref<OpenCLInputTransform> layer =
                deviceTransform(c.in, outSize.first, outSize.second, c.out, c.bytes, crop);
            Ref<Tensor> got = layer->uploadRun(top, planeOrNull(device[1]), planeOrNull(device[2]), f.width, f.height,
                                               bottomUp ? -f.pitch : f.pitch);
            // Shape and type are asserted, not just expected, because the comparisons below read
            // both results over a length taken from one of them.
            ASSERT_EQ(got->shape(), expected->shape());
            ASSERT_EQ(got->type(), expected->type());
            if (c.bytes) {
              const ByteAgreement a =
                  compareBytes(bytesOf(*got).data(), bytesOf(*expected).data(), static_cast<size_t>(got->byteSize()));
              EXPECT_TRUE(a.within(transformIsExact(c.in, c.out, c.bytes))) << a.describe();
            } else {
              // Floats have no byte tolerance; they may differ by at most 4 units in the last
              // place.
              EXPECT_LE(
                  worstUlp(floatsOf(*got).data(), floatsOf(*expected).data(), static_cast<size_t>(got->elementCount())),
                  4);
            }
            // The processor transform decides whether chroma is due: a null chroma output there
            // means a packed result, and nothing more is compared.
            if (twin->getChromaOutput()) {
              ASSERT_TRUE(layer->chromaOutput());
              const ByteAgreement a =
                  compareBytes(bytesOf(*layer->chromaOutput()).data(), bytesOf(*twin->getChromaOutput()).data(),
                               static_cast<size_t>(twin->getChromaOutput()->byteSize()));
              // Chroma is allowed to be off by one here, whichever pair is running.
              EXPECT_TRUE(a.within(false)) << "chroma: " << a.describe();
            }
          }
        }
      }
    }
  }
}

// Every frame format into every byte output the device offers, at one odd
// output size (even where the output halves a side): the device gives what
// the processor gives wherever the processor takes the pair.
TEST(OpenCLInputTransform, EveryOfferedFormatPairAgreesWithTheProcessor) {
  const int32_t inputs[] = {1, 2, 3, 4, 5, 6, 7, 8, 103};
  const int32_t outputs[] = {1, 2, 3, 4, 5, 6, 7, 8, 100, 101, 102, 103};
  int32_t compared = 0;
  for (int32_t in : inputs)
    for (int32_t out : outputs) {
      const bool evenOutput = out == 2 || out == 6 || out == 4 || out == 8;
      const int32_t ow = evenOutput ? 22 : 23, oh = evenOutput ? 14 : 15;
      // Pairs the device does not offer are skipped, not counted as failures; the arguments must
      // match those deviceTransform uses below, or the layer could come back null.
      if (!tessel::deviceTransformOffered(in, ow, oh, out, true, false)) continue;
      const TransformFrame f = transformFrame(in, 50, 30, 11);
      Ref<tessel::InputTransform> twin;
      Ref<Tensor> expected;
      // The processor may refuse a pair when the transform is created or when it runs, so both
      // steps sit in one guarded call and its message tells whether there is a result to compare
      // with.
      const std::string refused = ocltest::failureOf([&] {
        twin = tessel::InputTransform::create(in, ow, oh, out, true, false, 0);
        expected = twin->uploadRun(planeOrNull(f.planes[0]), planeOrNull(f.planes[1]), planeOrNull(f.planes[2]),
                                   f.width, f.height, f.pitch);
      });
      // The processor's own refusals: luma-chroma frames into the two-plane
      // outputs, which only the device offers.
      if (!refused.empty()) {
        EXPECT_TRUE(tessel::isLumaChromaFormat(in) && (out == 2 || out == 6)) << in << " -> " << out << ": " << refused;
        continue;
      }
      SCOPED_TRACE(testing::Message() << in << " -> " << out);
      Ref<OpenCLInputTransform> layer = deviceTransform(in, ow, oh, out, true, 0);
      Ref<Tensor> got;
      // The device gets no such leave: once the processor has taken the pair, an empty message is
      // required. Catching the failure here keeps it beside the trace that names the pair.
      EXPECT_EQ(ocltest::failureOf([&] {
                  got = layer->uploadRun(planeOrNull(f.planes[0]), planeOrNull(f.planes[1]),
                                         planeOrNull(f.planes[2]), f.width, f.height, f.pitch);
                }),
                "");
      // Stops before the null result of a failed run is dereferenced.
      ASSERT_TRUE(got);
      ASSERT_EQ(got->shape(), expected->shape());
      ASSERT_EQ(got->type(), expected->type());
      const ByteAgreement a =
          compareBytes(bytesOf(*got).data(), bytesOf(*expected).data(), static_cast<size_t>(got->byteSize()));
      EXPECT_TRUE(a.within(transformIsExact(in, out, true))) << a.describe();
      ++compared;
    }
  // Guards against passing with nothing compared, as would happen if the device offered no pair at
  // all.
  EXPECT_GT(compared, 0);
}

// Luma-chroma frames into the two-plane outputs (which the processor form
// does not offer): the luma of each pixel and the chroma of each 2 x 2
// block's top-left pixel, as the processor's packed Y, U, V output holds
// them.
TEST(OpenCLInputTransform, LumaChromaFramesIntoTwoPlaneOutputs) {
  const std::pair<int32_t, int32_t> cases[] = {{2, 2}, {5, 6}, {4, 2}};
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(testing::Message() << in << " -> " << out);
    const TransformFrame f = transformFrame(in, 50, 30, 11);
    // Crop mode 1 is used here and for the processor transform below; both must sample the same
    // source pixels or the comparison means nothing.
    Ref<OpenCLInputTransform> layer = deviceTransform(in, 24, 16, out, true, 1);
    Ref<Tensor> luma = layer->uploadRun(planeOrNull(f.planes[0]), planeOrNull(f.planes[1]), planeOrNull(f.planes[2]),
                                        f.width, f.height, f.pitch);
    // Output 103 keeps Y, U and V for each pixel without halving chroma, so the values expected in
    // both device planes can be read from it.
    Ref<tessel::InputTransform> twin(tessel::InputTransform::create(in, 24, 16, 103, true, false, 1));
    const Bytes yuv = bytesOf(*twin->uploadRun(planeOrNull(f.planes[0]), planeOrNull(f.planes[1]),
                                               planeOrNull(f.planes[2]), f.width, f.height, f.pitch));
    ASSERT_EQ(luma->shape(), (Shape{16, 24, 1}));
    // Half of 16 rows and half of 24 columns, with two chroma bytes in a pair.
    ASSERT_EQ(layer->chromaOutput()->shape(), (Shape{8, 12, 2}));
    const Bytes y = bytesOf(*luma), pairs = bytesOf(*layer->chromaOutput());
    for (int32_t row = 0; row < 16; ++row)
      for (int32_t x = 0; x < 24; ++x) {
        const size_t at = size_t(row) * 24 + x;
        ASSERT_EQ(y[at], yuv[at * 3]) << x << "," << row;
        // Chroma is checked only where column and row are both even, which is the top-left pixel
        // of a 2 x 2 block.
        if ((x | row) & 1) continue;
        // A chroma row has 12 pairs, again 24 bytes, and an even x is already the byte offset of
        // pair x / 2. Pixel x = 6, row = 4 has its pair at 2 * 24 + 6 = 54 and its Y, U, V at (4 *
        // 24 + 6) * 3 = 306.
        const size_t pair = size_t(row / 2) * 24 + x;
        // Output 2 stores U before V and output 6 stores V before U, so the offsets swap between
        // this check and the next.
        ASSERT_EQ(pairs[pair + (out == 2 ? 0 : 1)], yuv[at * 3 + 1]) << x << "," << row;
        ASSERT_EQ(pairs[pair + (out == 2 ? 1 : 0)], yuv[at * 3 + 2]) << x << "," << row;
      }
  }
}

// When the frame already has the output's size, layout and tight pitch (8 * 3 = 24), the uploaded
// plane buffer itself is the output. The checks compare tensor identity, not just contents, so an
// extra copy would fail.
TEST(OpenCLInputTransform, PackedFramesOfTheOutputLayoutPassThrough) {
  for (int32_t format : {3, 1}) {
    Ref<OpenCLInputTransform> layer = deviceTransform(format, 8, 4, format, true, 0);
    const Bytes frame = randomBytes(8 * 4 * 3, 3);
    Ref<Tensor> got = layer->uploadRun(frame.data(), nullptr, nullptr, 8, 4, 24);
    EXPECT_EQ(got, layer->getInputBuffer(0)) << format;
    EXPECT_EQ(layer->getCachedOutput(), got);
    EXPECT_EQ(bytesOf(*got), frame);
    EXPECT_EQ(layer->builtOptions(), "") << "no kernel built";
    EXPECT_EQ(layer->timedRuns(), 0) << "no run time recorded";
  }
  // A BGR frame is no four-channel output, though both have order class 1.
  Ref<OpenCLInputTransform> bgrx = deviceTransform(1, 8, 4, 7, true, 0);
  const Bytes frame = randomBytes(8 * 4 * 3, 3);
  Ref<Tensor> got = bgrx->uploadRun(frame.data(), nullptr, nullptr, 8, 4, 24);
  EXPECT_EQ(got->shape(), (Shape{4, 8, 4}));
  EXPECT_NE(got, bgrx->getInputBuffer(0));
}

// The two-plane form of the shortcut: the luma buffer serves as the output and the chroma buffer
// as the chroma output, again without a kernel.
TEST(OpenCLInputTransform, TwoPlaneFramesPassThrough) {
  Ref<OpenCLInputTransform> layer = deviceTransform(2, 16, 8, 2, true, 0);
  // Chroma has half the rows at the full pitch, so 4 rows of 16 bytes.
  const Bytes luma = randomBytes(16 * 8, 1), chroma = randomBytes(16 * 4, 2);
  Ref<Tensor> got = layer->uploadRun(luma.data(), chroma.data(), nullptr, 16, 8, 16);
  EXPECT_EQ(got, layer->getInputBuffer(0));
  EXPECT_EQ(layer->chromaOutput(), layer->getInputBuffer(1));
  EXPECT_EQ(bytesOf(*layer->chromaOutput()), chroma);
  EXPECT_EQ(layer->builtOptions(), "");
}

// Reads back the geometry of the last run: entries 2 and 3 are the sides of the crop, 4 is the
// signed pitch and 5 is the byte offset of the crop's first pixel in the plane buffer.
TEST(OpenCLInputTransform, CentreCropArguments) {
  {
    // 1280 x 720 at stride 3840 into 640 x 640: the centred 720 x 720 square.
    Ref<OpenCLInputTransform> layer = deviceTransform(3, 640, 640, 3, true, 1);
    const Bytes frame = randomBytes(size_t{3840} * 720, 5);
    layer->uploadRun(frame.data(), nullptr, nullptr, 1280, 720, 3840);
    const int32_t* g = layer->lastGeometry();
    EXPECT_EQ(g[2], 720);
    EXPECT_EQ(g[3], 720);
    // (1280 - 720) / 2 = 280 columns are cut on the left, at 3 bytes each.
    EXPECT_EQ(g[5], 840);
  }
  {
    // 640 x 960 bottom-up at stride -1920: 640 rows from row 160.
    Ref<OpenCLInputTransform> layer = deviceTransform(3, 640, 640, 3, true, 1);
    const Bytes frame = randomBytes(size_t{1920} * 960, 6);
    // The caller passes the address of the top row of the picture, which is row 959 in memory.
    layer->uploadRun(frame.data() + 959 * 1920, nullptr, nullptr, 640, 960, -1920);
    const int32_t* g = layer->lastGeometry();
    EXPECT_EQ(g[2], 640);
    EXPECT_EQ(g[3], 640);
    EXPECT_EQ(g[4], -1920);
    // The offset counts from the start of the buffer. The top row lies at 959 * 1920, and the 160
    // rows cropped away, (960 - 640) / 2, are stepped over towards lower addresses, giving
    // 1534080.
    EXPECT_EQ(g[5], 959 * 1920 - 160 * 1920);
  }
}

// Checks how plane buffers are shaped and kept, and how many bytes are uploaded, for a padded RGB
// frame, a two-plane frame and a three-plane frame.
TEST(OpenCLInputTransform, PlaneBuffersAreMadeForAPitchAndHeight) {
  {
    Ref<OpenCLInputTransform> layer = deviceTransform(3, 64, 64, 3, true, 0);
    const Bytes frame = randomBytes(size_t{4000} * 720, 8);
    layer->uploadRun(frame.data(), nullptr, nullptr, 1280, 720, 4000);
    // A pitch of 4000 is no whole number of 3-byte pixels, and the buffer is shaped as rows by
    // bytes.
    EXPECT_EQ(layer->getInputBuffer(0)->shape(), (Shape{720, 4000}));
    // The last row counts without its 160 bytes of padding, since a caller's frame may end at its
    // last pixel; uploading 720 full rows would read past such a frame.
    EXPECT_EQ(layer->uploadedBytes()[0], 719 * 4000 + 3840);
  }
  Ref<OpenCLInputTransform> nv12 = deviceTransform(2, 32, 32, 3, true, 0);
  const Bytes luma = randomBytes(640 * 480, 1), chroma = randomBytes(640 * 240, 2);
  nv12->uploadRun(luma.data(), chroma.data(), nullptr, 640, 480, 640);
  EXPECT_EQ(nv12->getInputBuffer(0)->shape(), (Shape{480, 640, 1}));
  EXPECT_EQ(nv12->getInputBuffer(1)->shape(), (Shape{240, 320, 2}));
  // 240 rows of 640 bytes: 320 pairs fill a whole row of the pitch.
  EXPECT_EQ(nv12->uploadedBytes()[1], 153600);
  EXPECT_FALSE(nv12->getInputBuffer(2));
  EXPECT_FALSE(nv12->getInputBuffer(3));
  // Holding this reference keeps the old buffer alive, so a new one cannot get the same address
  // and the comparison after the change of height is meaningful.
  Ref<Tensor> first = nv12->getInputBuffer(0);
  nv12->uploadRun(luma.data(), chroma.data(), nullptr, 640, 480, 640);
  EXPECT_EQ(nv12->getInputBuffer(0), first) << "same pitch and height: reused";
  // The planes are larger than this height needs; only the height passed has changed.
  nv12->uploadRun(luma.data(), chroma.data(), nullptr, 640, 240, 640);
  EXPECT_NE(nv12->getInputBuffer(0), first) << "a new height: made anew";
  EXPECT_EQ(nv12->getInputBuffer(0)->shape(), (Shape{240, 640, 1}));

  Ref<OpenCLInputTransform> i420 = deviceTransform(5, 32, 32, 3, true, 0);
  const Bytes u = randomBytes(320 * 240, 3), v = randomBytes(320 * 240, 4);
  i420->uploadRun(luma.data(), u.data(), v.data(), 640, 480, 640);
  EXPECT_EQ(i420->getInputBuffer(1)->shape(), (Shape{240, 320, 1}));
  // The V buffer has two dimensions while the U buffer has a third of size 1, though both hold 320
  // x 240 bytes.
  EXPECT_EQ(i420->getInputBuffer(2)->shape(), (Shape{240, 320}));
  EXPECT_EQ(i420->uploadedBytes()[1], 76800);
  EXPECT_EQ(i420->uploadedBytes()[2], 76800);
}

// exchangeOutput returns the output held so far and takes the given tensor in its place, if its
// type fits. The steps depend on one another: each starts from the output the previous one left,
// and the older tensors stay referenced so that identity checks cannot meet a reused address.
TEST(OpenCLInputTransform, ExchangeOutputAcrossTypes) {
  Ref<OpenCLInputTransform> layer = deviceTransform(3, 8, 8, 1, true, 0);
  const Bytes frame = randomBytes(16 * 16 * 3, 9);
  Ref<Tensor> first = layer->uploadRun(frame.data(), nullptr, nullptr, 16, 16, 48);
  Ref<Tensor> plane0 = layer->getInputBuffer(0);
  Ref<Tensor> floats(new Tensor(TensorType::f32, Shape{8, 8, 3}));
  // The layer makes byte output, so offering floats still returns the old output.
  EXPECT_EQ(layer->exchangeOutput(floats), first);
  EXPECT_FALSE(layer->getCachedOutput()) << "another type drops the output";
  Ref<Tensor> second = layer->uploadRun(frame.data(), nullptr, nullptr, 16, 16, 48);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->type(), TensorType::u8);
  EXPECT_NE(layer->getInputBuffer(0), plane0) << "and plane buffer 0";
  // Rebuilding the dropped buffers must not change the result.
  EXPECT_EQ(bytesOf(*second), bytesOf(*first));
  // None: the next run makes a new output.
  EXPECT_EQ(layer->exchangeOutput(nullptr), second);
  Ref<Tensor> third = layer->uploadRun(frame.data(), nullptr, nullptr, 16, 16, 48);
  EXPECT_NE(third, second);
  // A kept buffer of the right shape is filled; one of another is replaced.
  Ref<Tensor> kept(new Tensor(TensorType::u8, Shape{8, 8, 3}));
  // The type matches, so the layer keeps this tensor, and the next run writes into it and returns
  // it.
  layer->exchangeOutput(kept);
  EXPECT_EQ(layer->uploadRun(frame.data(), nullptr, nullptr, 16, 16, 48), kept);
  // Here the type fits but the shape does not; that comes out at the next run, which returns a
  // tensor of the right shape.
  layer->exchangeOutput(Ref<Tensor>(new Tensor(TensorType::u8, Shape{2, 2, 3})));
  EXPECT_EQ(layer->uploadRun(frame.data(), nullptr, nullptr, 16, 16, 48)->shape(), (Shape{8, 8, 3}));
}

// The colour matrix is compiled into the kernel as a build option, so changing it needs another
// kernel. The size of the context's kernel cache shows whether one was built.
TEST(OpenCLInputTransform, ColourMatrixRebuildsOnlyOnAChange) {
  Ref<OpenCLInputTransform> layer = deviceTransform(2, 8, 8, 3, true, 0);
  const Bytes luma = randomBytes(16 * 16, 1), chroma = randomBytes(16 * 8, 2);
  layer->uploadRun(luma.data(), chroma.data(), nullptr, 16, 16, 16);
  EXPECT_NE(layer->builtOptions().find("-DYUV_TRANS=0"), std::string::npos);
  const size_t kernels = ocltest::pocl()->kernelCache.size();
  // 0 is the matrix the first run was built with, so setting it again must leave the cache as it
  // is.
  layer->setImageFormat(0);
  layer->uploadRun(luma.data(), chroma.data(), nullptr, 16, 16, 16);
  EXPECT_EQ(ocltest::pocl()->kernelCache.size(), kernels);
  layer->setImageFormat(1);
  Ref<Tensor> got = layer->uploadRun(luma.data(), chroma.data(), nullptr, 16, 16, 16);
  EXPECT_EQ(layer->builtOptions(), " -DIN_FORMAT=2 -DOUT_UINT8 -DOUT_FORMAT=3 -DYUV_TRANS=1");
  Ref<tessel::InputTransform> twin(tessel::InputTransform::create(2, 8, 8, 3, true, false, 0));
  // The processor transform is switched as well; otherwise the two would convert with different
  // matrices.
  twin->setImageFormat(1);
  const ByteAgreement a = compareBytes(
      bytesOf(*got).data(), bytesOf(*twin->uploadRun(luma.data(), chroma.data(), nullptr, 16, 16, 16)).data(), 192);
  EXPECT_TRUE(a.within(false)) << a.describe();
  EXPECT_EQ(ocltest::failureOf([&] { layer->setImageFormat(3); }), "OpenCLInputTransform - bad colour matrix 3");
}

// Each bad frame breaks one condition on a two-plane input: the chroma plane is missing, the width
// is odd, the pitch of 4 is below the width of 8, or the tensor's 10 bytes cannot hold 8 rows of
// 8.
TEST(OpenCLInputTransform, FailuresAndOffers) {
  Ref<OpenCLInputTransform> layer = deviceTransform(2, 8, 8, 3, true, 0);
  EXPECT_EQ(ocltest::failureOf([&] { layer->run2(nullptr, nullptr, nullptr); }), "InputTransform - use uploadRun");
  const Bytes luma = randomBytes(64, 1);
  EXPECT_EQ(ocltest::failureOf([&] { layer->uploadRun(luma.data(), nullptr, nullptr, 8, 8, 8); }),
            "OpenCLInputTransform - bad frame");
  EXPECT_EQ(ocltest::failureOf([&] { layer->uploadRun(luma.data(), luma.data(), nullptr, 7, 8, 8); }),
            "OpenCLInputTransform - bad frame");
  EXPECT_EQ(ocltest::failureOf([&] { layer->uploadRun(luma.data(), luma.data(), nullptr, 8, 8, 4); }),
            "OpenCLInputTransform - bad frame");
  Ref<Tensor> small(new Tensor(TensorType::u8, Shape{10}));
  EXPECT_EQ(ocltest::failureOf([&] { layer->runTransform(small, small, nullptr, 8, 8, 8); }),
            "OpenCLInputTransform - bad frame");
  EXPECT_EQ(layer->getName(), "OpenCLInputTransform");
  // The processor-only option keeps a channels-first output on the processor.
  EXPECT_FALSE(ocltest::pocl()->createInputTransform(3, 8, 8, 3, true, true, 0));
  EXPECT_FALSE(ocltest::pocl()->createInputTransform(3, 8, 8, 3, false, true, 0));
  // Held in a Ref so that the layer made for this check is released.
  Ref<tessel::Layer> offered(ocltest::pocl()->createInputTransform(3, 8, 8, 3, false, false, 0));
  EXPECT_TRUE(offered);
}

}  // namespace
