/*
 * Checks colour conversion, scaling and cropping of image frames against a reference
 * implementation, against values worked out by hand, and against the transform's own output under
 * other worker counts and entry points. Most tests build a transform from Settings with make, push
 * a generated Frame through upload, and read the result back with valuesAsFloats or bytesOf. The
 * brace lists rely on the field order input, width, height, output, bytes, planar, aspect, matrix.
 * A transform keeps its output tensor between runs, so tests that study reuse or untouched bytes
 * install their own tensor with exchangeOutput before uploading.
 */
#include "tessel/native/layers/InputTransform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FrameTestSupport.h"
#include "LayerTestSupport.h"

using namespace tessel;
using frametest::Frame;
using frametest::poolOf;
using frametest::Settings;
using layertest::failureOf;

namespace {

// create can return null for an output it has no instance for, so the matrix is set only on a real
// transform and the caller must test the result.
Ref<InputTransform> make(const Settings& s) {
  testhost::connectInProcess();  // a failure reaches the test as a host failure
  Ref<InputTransform> t(InputTransform::create(s.input, s.width, s.height, s.output, s.bytes, s.planar, s.aspect));
  if (t) t->setImageFormat(s.matrix);
  return t;
}

// Passes the frame's stride unchanged, so rows run top down here; the bottom-up test calls
// uploadRun itself to negate it.
Ref<Tensor> upload(InputTransform& t, const Frame& f) {
  return t.uploadRun(f.plane(0), f.plane(1), f.plane(2), f.width, f.height, f.stride);
}

// The output in storage order as floats (the bytes of a UInt8 output).
std::vector<float> valuesAsFloats(const Tensor& t, bool planar) {
  // A float holds each value from 0 to 255 exactly, so widening bytes lets one exact comparison
  // serve both output types.
  std::vector<float> v(static_cast<size_t>(t.elementCount()));
  const uint8_t layout = planar ? LayoutNchw : LayoutNhwc;
  if (t.type() == TensorType::f32) {
    std::memcpy(v.data(), t.cpuRead<float>(layout), v.size() * sizeof(float));
  } else {
    const uint8_t* b = t.cpuRead<uint8_t>(layout);
    for (size_t i = 0; i < v.size(); ++i) v[i] = b[i];
  }
  return v;
}

// Asks for the layout the data is already in, so the bytes come back in stored order whether the
// output is planar or not.
std::vector<uint8_t> bytesOf(const Tensor& t) {
  const uint8_t* b = t.cpuRead<uint8_t>(t.data()->cpuLayout());
  return std::vector<uint8_t>(b, b + t.byteSize());
}

// A frame of one colour: every pixel's bytes (plane 0) and, for the planar
// luma-chroma formats, every chroma byte.
Frame uniformFrame(int32_t format, int32_t width, int32_t height, std::vector<uint8_t> pixel, uint8_t u = 128,
                   uint8_t v = 128) {
  // The random content is thrown away; the call is there to get planes of the right size and
  // stride for the format. The pixel pattern then repeats from the start of the buffer, and with
  // zero padding each row begins on a whole pixel.
  Frame f = frametest::randomFrame(format, width, height, 0, 1);
  const size_t n = pixel.size();
  for (size_t i = 0; i < f.p0.size(); ++i) f.p0[i] = pixel[i % n];
  // Format 5 has a plane of its own for u. Otherwise the two chroma bytes alternate: format 2 puts
  // u at even indexes, and with format 6 the comparison flips so that v comes first.
  for (size_t i = 0; i < f.p1.size(); ++i) f.p1[i] = format == 5 ? u : (i % 2 == 0) == (format == 2) ? u : v;
  for (uint8_t& b : f.p2) b = v;
  return f;
}

std::string describe(const Settings& s, const Frame& f) {
  return std::to_string(s.input) + "->" + std::to_string(s.output) + (s.bytes ? " bytes" : " float") +
         (s.planar ? " planar" : "") + " aspect " + std::to_string(s.aspect) + " matrix " + std::to_string(s.matrix) +
         " frame " + std::to_string(f.width) + "x" + std::to_string(f.height) + "/" + std::to_string(f.stride) +
         " out " + std::to_string(s.width) + "x" + std::to_string(s.height);
}

}  // namespace

// ---- every defined conversion against the reference, at 1, 2 and 4 workers

TEST(InputTransform, EveryDefinedConversionMatchesTheReferenceAtEveryWorkerCount) {
  struct Pair {
    int32_t input, output;
    bool bytes, planar;
  };
  // Each entry must be a conversion that create accepts, because a refusal would stop the whole
  // sweep at its first assertion.
  std::vector<Pair> pairs;
  for (int32_t in : {1, 3, 7}) {
    for (int32_t out : {1, 3, 7, 101, 2, 6, 103, 5}) pairs.push_back({in, out, true, false});
    pairs.push_back({in, 0, false, false});
    pairs.push_back({in, 0, false, true});
  }
  for (int32_t in : {2, 4, 5, 6, 8, 103}) {
    for (int32_t out : {1, 3, 7, 101}) pairs.push_back({in, out, true, false});
    pairs.push_back({in, 0, false, false});
    pairs.push_back({in, 0, false, true});
    // Format 103 is left out here because create refuses 103 to 103 and 103 to 5.
    if (in != 103)
      for (int32_t out : {103, 5})
        for (bool planar : {false, true}) pairs.push_back({in, out, true, planar});
  }
  for (int32_t out : {4, 8}) pairs.push_back({103, out, true, false});
  for (int32_t in : {1, 2, 3, 4, 5, 6, 7, 8, 103}) {
    pairs.push_back({in, 100, true, false});
    pairs.push_back({in, 100, true, true});
    pairs.push_back({in, 102, true, false});
  }
  // All output sizes are even: formats 2 and 6 refuse an odd width or height, and formats 4 and 8
  // an odd width. Odd sizes are therefore tried only on the frame side.
  struct Geometry {
    int32_t frameW, frameH, padding, outW, outH, aspect;
  };
  // Odd frames, strides wider than the row, frames smaller than the output,
  // and both aspect crops.
  const Geometry geometries[] = {
      {13, 9, 3, 6, 4, 0}, {5, 3, 1, 8, 6, 0}, {17, 7, 0, 6, 6, 1}, {7, 15, 2, 6, 4, 1}, {6, 4, 0, 6, 4, 0}};
  // The seed also picks the colour matrix. It is read before the frame increments it, so the first
  // pair gets matrices 1, 2, 0, 1, 2 and the next pair starts at 0. Since five geometries is not a
  // multiple of three, a given geometry meets a different matrix with each following pair.
  uint32_t seed = 7;
  for (const Pair& p : pairs) {
    for (const Geometry& g : geometries) {
      Settings s{p.input, g.outW, g.outH, p.output, p.bytes, p.planar, g.aspect, static_cast<int32_t>(seed % 3)};
      // Two bytes a source column need rows of at least two bytes a pixel.
      const int32_t rowBytes = g.frameW * frametest::frameBytesPerPixel(p.input);
      // At one byte a pixel, a 13-pixel row has 13 bytes but output 102 reads 26, so the padding
      // becomes 13 instead of the listed 3. Without it uploadRun would reject the frame.
      const int32_t padding = p.output == 102 && rowBytes < 2 * g.frameW ? 2 * g.frameW - rowBytes : g.padding;
      const Frame f = frametest::randomFrame(p.input, g.frameW, g.frameH, padding, ++seed);
      const frametest::Expected want = frametest::referenceTransform(s, f);
      std::vector<uint8_t> first;
      for (int32_t workers : frametest::kWorkerCounts) {
        // A new transform for each worker count means no cached output or column map from the
        // previous count can hide a difference.
        Ref<InputTransform> t = make(s);
        ASSERT_TRUE(t) << describe(s, f);
        t->setWorkerPool(poolOf(workers));
        Ref<Tensor> out;
        ASSERT_EQ(failureOf([&] { out = upload(*t, f); }), "") << describe(s, f);
        // A planar result is read channels first only when there is no separate chroma tensor;
        // with one, the main tensor is read channels last.
        ASSERT_EQ(valuesAsFloats(*out, t->isPlanar() && !t->getChromaOutput()), want.values)
            << describe(s, f) << " workers " << workers;
        if (!want.chroma.empty()) {
          ASSERT_TRUE(t->getChromaOutput());
          EXPECT_EQ(valuesAsFloats(*t->getChromaOutput(), false), want.chroma) << describe(s, f);
        }
        // The one-worker bytes are the baseline, so that count has to come first in kWorkerCounts.
        // How the work is divided must not change a single byte, padding of the comparison by a
        // tolerance is not allowed.
        if (workers == 1)
          first = bytesOf(*out);
        else
          EXPECT_EQ(bytesOf(*out), first) << describe(s, f) << " workers " << workers;
      }
    }
  }
}

// ---- resampling and cropping

TEST(InputTransform, AspectModeCropsTheCentreAndOtherModesStretch) {
  // The used size is the part of the frame that gets sampled, and the crop is its offset. For
  // 1280x720 into a square with aspect 1, the used part is 720x720 and cropX is (1280 - 720) / 2 =
  // 280. A 640x360 output has the frame's own shape, so nothing is cut.
  struct Case {
    int32_t frameW, frameH, outW, outH, aspect;
    int32_t usedW, usedH, cropX, cropY;
  };
  const Case cases[] = {
      {1280, 720, 640, 640, 1, 720, 720, 280, 0},
      {720, 1280, 640, 640, 1, 720, 720, 0, 280},
      {1280, 720, 640, 360, 1, 1280, 720, 0, 0},
      {1280, 720, 640, 640, 0, 1280, 720, 0, 0},
      {1280, 720, 640, 640, 2, 1280, 720, 0, 0},
  };
  for (const Case& c : cases) {
    Ref<InputTransform> t = make({3, c.outW, c.outH, 100, true, false, c.aspect});
    const Frame f = frametest::randomFrame(3, c.frameW, c.frameH, 0, 3);
    // The crop depends on the frame size, so the getters below are read only after a frame has
    // gone through.
    upload(*t, f);
    EXPECT_EQ(t->usedWidth(), c.usedW);
    EXPECT_EQ(t->usedHeight(), c.usedH);
    EXPECT_EQ(t->cropX(), c.cropX);
    EXPECT_EQ(t->cropY(), c.cropY);
  }
}

// At exactly half size, output pixel (x, y) is source pixel (2x, 2y) with no blending. Output
// (320, 179), for example, must equal source (640, 358). The samples include the first and last
// row and column, where a rounding slip would show.
TEST(InputTransform, StretchTakesEverySecondColumnAndRowWhenHalving) {
  Ref<InputTransform> t = make({3, 640, 360, 3, true, false, 0});
  const Frame f = frametest::randomFrame(3, 1280, 720, 0, 5);
  Ref<Tensor> out = upload(*t, f);
  const uint8_t* o = out->cpuRead<uint8_t>();
  for (int32_t y : {0, 1, 179, 359})
    for (int32_t x : {0, 1, 320, 639})
      for (int32_t k = 0; k < 3; ++k)
        EXPECT_EQ(o[(y * 640 + x) * 3 + k], f.p0[static_cast<size_t>(2 * y * f.stride + 2 * x * 3 + k)]);
}

// The frame has 4 bytes of padding, so source rows start 31 bytes apart while output rows are
// packed at 27. A copy of the whole buffer in one go would drift from the second row on.
TEST(InputTransform, RgbOfTheOutputWidthIsCopiedOrHasRedAndBlueExchanged) {
  const Frame f = frametest::randomFrame(3, 9, 5, 4, 11);
  Ref<InputTransform> same = make({3, 9, 5, 3, true, false, 0});
  Ref<InputTransform> swapped = make({3, 9, 5, 1, true, false, 0});
  const std::vector<uint8_t> a = bytesOf(*upload(*same, f)), b = bytesOf(*upload(*swapped, f));
  for (int32_t y = 0; y < 5; ++y) {
    const uint8_t* row = f.p0.data() + y * f.stride;
    EXPECT_EQ(0, std::memcmp(a.data() + y * 27, row, 27));
    for (int32_t x = 0; x < 9; ++x) {
      EXPECT_EQ(b[static_cast<size_t>((y * 9 + x) * 3)], row[x * 3 + 2]);
      EXPECT_EQ(b[static_cast<size_t>((y * 9 + x) * 3 + 1)], row[x * 3 + 1]);
      EXPECT_EQ(b[static_cast<size_t>((y * 9 + x) * 3 + 2)], row[x * 3]);
    }
  }
}

// The fourth source byte is 99 so that copying it through would be noticed; the output must hold
// 255 there.
TEST(InputTransform, BgrxIntoFormatSevenKeepsTheColoursAndWritesOpaque) {
  const Frame f = uniformFrame(7, 4, 2, {10, 20, 30, 99});
  const std::vector<uint8_t> out = bytesOf(*upload(*make({7, 4, 2, 7, true, false, 0}), f));
  for (size_t i = 0; i < out.size(); i += 4)
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + i, out.begin() + i + 4), (std::vector<uint8_t>{10, 20, 30, 255}));
}

// ---- colour rules

TEST(InputTransform, LumaChromaIntoRgbFollowsTheColourRules) {
  // A negative green or blue means that channel is not checked in that row.
  struct Case {
    int32_t matrix;
    uint8_t y, u, v;
    bool bytes;
    float red, green, blue;  // expected (floats exactly as the rule gives them)
  };
  // With v = 255 the offset from neutral is 127, so red is about 244.758. Float output must equal
  // this exactly, while byte output drops the fraction and gives 244. With v = 0 the sum is about
  // -45.9, which clamps to 0.
  const float r0 = 1.13983f * 127.0f + 100.0f;
  const Case cases[] = {
      {0, 100, 128, 128, true, 100, 100, 100},
      {1, 100, 128, 128, true, 100, 100, 100},
      {2, 100, 128, 128, true, 100, 100, 100},
      {0, 100, 128, 128, false, 100, 100, 100},
      {1, 100, 128, 128, false, 100, 100, 100},
      {2, 100, 128, 128, false, 100, 100, 100},
      {0, 100, 128, 255, true, 244, -1, -1},
      {0, 100, 128, 255, false, r0, -1, -1},
      {0, 100, 128, 0, true, 0, -1, -1},
  };
  for (const Case& c : cases) {
    const Frame f = uniformFrame(2, 4, 2, {c.y}, c.u, c.v);
    Ref<InputTransform> t = make({2, 4, 2, 3, c.bytes, false, 0, c.matrix});
    const std::vector<float> out = valuesAsFloats(*upload(*t, f), false);
    // Pixels 0 and 7 are the first and last of the 4x2 output.
    for (int32_t i : {0, 7}) {
      EXPECT_EQ(out[static_cast<size_t>(i * 3)], c.red) << c.matrix << " " << int(c.v);
      if (c.green >= 0) {
        EXPECT_EQ(out[static_cast<size_t>(i * 3 + 1)], c.green);
      }
      if (c.blue >= 0) {
        EXPECT_EQ(out[static_cast<size_t>(i * 3 + 2)], c.blue);
      }
    }
  }
  EXPECT_NEAR(r0, 244.758f, 1e-3);
}

// Uses grey input, so red, green and blue are equal and the expected chroma sits at or just under
// the neutral 128.
TEST(InputTransform, RgbIntoLumaChromaFollowsTheColourRules) {
  struct Case {
    int32_t output, matrix;
    uint8_t grey;
    uint8_t y, u, v;
  };
  const Case cases[] = {
      {2, 1, 255, 255, 128, 128},  // full range white
      {2, 0, 0, 16, 128, 128},     // video range black
      {2, 0, 255, 235, 127, 127},  // sums just below 128 truncate to 127
      {6, 0, 255, 235, 127, 127},
      {103, 0, 255, 235, 127, 127},
      {5, 1, 255, 255, 128, 128},
  };
  for (const Case& c : cases) {
    const Frame f = uniformFrame(3, 6, 4, {c.grey});
    Ref<InputTransform> t = make({3, 6, 4, c.output, true, false, 0, c.matrix});
    const std::vector<uint8_t> out = bytesOf(*upload(*t, f));
    // Formats 2 and 6 split the result: 6 x 4 = 24 luma bytes in the main tensor and 3 x 2 chroma
    // pairs, 12 bytes, in the chroma tensor. They differ only in which chroma byte of the pair
    // comes first. The other outputs hold y, u and v side by side in each pixel.
    if (c.output == 2 || c.output == 6) {
      EXPECT_EQ(out, std::vector<uint8_t>(24, c.y)) << c.output;
      const std::vector<uint8_t> chroma = bytesOf(*t->getChromaOutput());
      ASSERT_EQ(chroma.size(), 12u);
      EXPECT_EQ(chroma[0], c.output == 2 ? c.u : c.v);
      EXPECT_EQ(chroma[1], c.output == 2 ? c.v : c.u);
    } else {
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3), (std::vector<uint8_t>{c.y, c.u, c.v}));
    }
  }
}

TEST(InputTransform, ChromaPlaneTakesEachBlocksTopLeftPixel) {
  // Each pixel a different colour: chroma pair (bx, by) must be the
  // conversion of pixel (2 bx, 2 by), never a mixture.
  const Frame f = frametest::randomFrame(1, 6, 4, 0, 21);
  Ref<InputTransform> t = make({1, 6, 4, 6, true, false, 0, 2});
  upload(*t, f);
  const std::vector<uint8_t> chroma = bytesOf(*t->getChromaOutput());
  for (int32_t by = 0; by < 2; ++by)
    for (int32_t bx = 0; bx < 3; ++bx) {
      // Pair (2, 1), for instance, comes from source pixel (4, 2). Format 1 stores blue first,
      // hence the reversed indexes on the next line.
      const uint8_t* p = f.p0.data() + 2 * by * f.stride + 2 * bx * 3;
      const float r = p[2], g = p[1], b = p[0];
      const float* U = kRgbToYuv[2].rows[1];
      const float* V = kRgbToYuv[2].rows[2];
      // Output format 6 stores V before U, so the V row of the matrix is checked against the even
      // byte.
      EXPECT_EQ(chroma[static_cast<size_t>((by * 3 + bx) * 2)], frametest::clampByte(weightedSum(V, r, g, b)));
      EXPECT_EQ(chroma[static_cast<size_t>((by * 3 + bx) * 2 + 1)], frametest::clampByte(weightedSum(U, r, g, b)));
    }
}

TEST(InputTransform, PackedYuvIntoPixelPairsTakesChromaFromTheFirstPixel) {
  Frame f = frametest::randomFrame(103, 4, 1, 0, 1);
  // Four pixels of y, u, v. In the first pair, 2 and 3 are the chroma of pixel one, and 5 and 6
  // from pixel two must vanish. Format 4 orders the pair y, u, y, v and gives 1, 2, 4, 3; format 8
  // orders it u, y, v, y and gives 2, 1, 3, 4.
  f.p0 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(bytesOf(*upload(*make({103, 4, 1, 4, true, false, 0}), f)),
            (std::vector<uint8_t>{1, 2, 4, 3, 7, 8, 10, 9}));
  EXPECT_EQ(bytesOf(*upload(*make({103, 4, 1, 8, true, false, 0}), f)),
            (std::vector<uint8_t>{2, 1, 3, 4, 8, 7, 9, 10}));
}

// Input format 0 is accepted by create but has no conversion, so the run succeeds and writes
// nothing. Filling the output with 77 beforehand is what makes that visible.
TEST(InputTransform, UnknownInputLeavesEveryRowAsItWas) {
  Ref<InputTransform> t = make({0, 4, 3, 3, true, false, 0});
  Ref<Tensor> mine(new Tensor(TensorType::u8, Shape{3, 4, 3}));
  std::memset(mine->cpuWrite(), 77, 36);
  t->exchangeOutput(mine);
  const Frame f = frametest::randomFrame(3, 4, 3, 0, 2);
  Ref<Tensor> out = upload(*t, f);
  EXPECT_EQ(out, mine);
  EXPECT_EQ(bytesOf(*out), std::vector<uint8_t>(36, 77));
}

// ---- outputs

TEST(InputTransform, FloatPlanarOutputHoldsThePlanesAndIsTaggedChannelsFirst) {
  const Frame f = uniformFrame(3, 3, 2, {10, 20, 30});
  Ref<InputTransform> t = make({3, 3, 2, 0, false, true, 0});
  Ref<Tensor> out = upload(*t, f);
  // The shape still reads height, width, channels even though the data is stored channels first;
  // only the layout tag tells them apart. Each plane has 3 x 2 = 6 floats, so they start at 0, 6
  // and 12.
  EXPECT_EQ(out->shape(), (Shape{2, 3, 3}));
  EXPECT_EQ(out->data()->cpuLayout(), LayoutNchw);
  const float* planes = out->cpuRead<float>(LayoutNchw);
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(planes[i], 10.0f);
    EXPECT_EQ(planes[6 + i], 20.0f);
    EXPECT_EQ(planes[12 + i], 30.0f);
  }
}

// Format 5 is used because it fills all three plane arguments, and the odd 11x7 frame exercises
// the rounding of the chroma size in both entry points.
TEST(InputTransform, RunTransformGivesUploadRunsBytes) {
  const Frame f = frametest::randomFrame(5, 11, 7, 2, 31);
  const auto tensorOf = [](const std::vector<uint8_t>& v) {
    return Ref<Tensor>(new Tensor(TensorType::u8, Shape{static_cast<int64_t>(v.size())}, v.data()));
  };
  Ref<InputTransform> a = make({5, 6, 4, 3, true, false, 0});
  Ref<InputTransform> b = make({5, 6, 4, 3, true, false, 0});
  const std::vector<uint8_t> fromPointers = bytesOf(*upload(*a, f));
  Ref<Tensor> fromTensors = b->runTransform(tensorOf(f.p0), tensorOf(f.p1), tensorOf(f.p2), 11, 7, f.stride);
  EXPECT_EQ(bytesOf(*fromTensors), fromPointers);
}

// The output's size depends on the settings alone, so frames of any size can share one tensor.
// exchangeOutput hands back the tensor held so far and makes the given one the target of the next
// run, provided its type and shape fit.
TEST(InputTransform, OutputIsKeptExchangedAndReplacedWhenItDoesNotFit) {
  const Frame f = frametest::randomFrame(3, 8, 6, 0, 41);
  Ref<InputTransform> t = make({3, 4, 3, 3, true, false, 0});
  EXPECT_EQ(t->getCachedOutput(), nullptr);
  Ref<Tensor> first = upload(*t, f);
  EXPECT_EQ(t->getCachedOutput(), first);
  EXPECT_EQ(upload(*t, frametest::randomFrame(3, 5, 5, 0, 1)), first);  // kept whatever the frame size

  Ref<Tensor> spare(new Tensor(TensorType::u8, Shape{3, 4, 3}));
  EXPECT_EQ(t->exchangeOutput(spare), first);
  Ref<Tensor> second = upload(*t, f);
  EXPECT_EQ(second, spare);
  EXPECT_EQ(bytesOf(*second), bytesOf(*upload(*make({3, 4, 3, 3, true, false, 0}), f)));

  // A buffer that does not fit is replaced, never written past its end.
  Ref<Tensor> small(new Tensor(TensorType::u8, Shape{1, 1, 3}));
  t->exchangeOutput(small);
  Ref<Tensor> third = upload(*t, f);
  EXPECT_NE(third, small);
  EXPECT_EQ(third->shape(), (Shape{3, 4, 3}));
  // This tensor has the right shape and more than enough bytes, so only its element type can cause
  // the replacement.
  Ref<Tensor> wrongType(new Tensor(TensorType::f32, Shape{3, 4, 3}));
  t->exchangeOutput(wrongType);
  EXPECT_EQ(upload(*t, f)->type(), TensorType::u8);
}

// With a square output, 32x16 uses 16 columns from offset 8, 24x16 uses 16 from 4, and 24x12 uses
// 12 from 6, so each needs a new map. 24x40 uses all 24 columns. 24x48 does too and only moves
// cropY from 8 to (48 - 24) / 2 = 12, so the map is kept.
TEST(InputTransform, ColumnMapIsRebuiltOnlyWhenTheFrameWidthOrCropChanges) {
  Ref<InputTransform> t = make({3, 8, 8, 3, true, false, 1});
  const auto run = [&](int32_t w, int32_t h) { upload(*t, frametest::randomFrame(3, w, h, 0, 1)); };
  run(32, 16);
  EXPECT_EQ(t->columnMapBuilds(), 1);
  run(32, 16);
  EXPECT_EQ(t->columnMapBuilds(), 1);
  run(24, 16);  // another width
  EXPECT_EQ(t->columnMapBuilds(), 2);
  run(24, 12);  // same width, another crop
  EXPECT_EQ(t->columnMapBuilds(), 3);
  run(24, 40);  // taller: no column crop any more
  EXPECT_EQ(t->columnMapBuilds(), 4);
  run(24, 48);  // another row crop: the columns stay
  EXPECT_EQ(t->cropY(), 12);
  EXPECT_EQ(t->columnMapBuilds(), 4);
}

// ---- failures

TEST(InputTransform, CreateRefusesWhatNoInstanceDefines) {
  EXPECT_EQ(InputTransform::create(3, 4, 4, 9, true, false, 0), nullptr);
  EXPECT_EQ(InputTransform::create(3, 4, 4, 0, true, false, 0), nullptr);
  struct Case {
    int32_t input, width, height, output;
    bool planar;
    const char* message;
  };
  const Case cases[] = {
      {2, 4, 4, 2, false, "InputTransform - unsupported conversion 2 to 2"},
      {103, 4, 4, 6, false, "InputTransform - unsupported conversion 103 to 6"},
      {3, 4, 4, 4, false, "InputTransform - unsupported conversion 3 to 4"},
      {2, 4, 4, 8, false, "InputTransform - unsupported conversion 2 to 8"},
      {103, 4, 4, 103, false, "InputTransform - unsupported conversion 103 to 103"},
      {103, 4, 4, 5, false, "InputTransform - unsupported conversion 103 to 5"},
      {3, 4, 4, 103, true, "InputTransform - unsupported conversion 3 to 103"},
      {1, 4, 4, 5, true, "InputTransform - unsupported conversion 1 to 5"},
      {3, 5, 4, 2, false, "InputTransform - output format 2 needs an even width and height"},
      {3, 4, 3, 6, false, "InputTransform - output format 6 needs an even width and height"},
      {103, 3, 4, 4, false, "InputTransform - output format 4 needs an even width"},
      {3, 0, 4, 3, false, "InputTransform - bad output size"},
      {3, 4, -1, 3, false, "InputTransform - bad output size"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureOf([&] { InputTransform::create(c.input, c.width, c.height, c.output, true, c.planar, 0); }),
              c.message);
  // Odd heights are fine for pixel pairs, and the Float32 instance ignores
  // the output format.
  EXPECT_TRUE(Ref<InputTransform>(InputTransform::create(103, 4, 3, 8, true, false, 0)));
  EXPECT_TRUE(Ref<InputTransform>(InputTransform::create(2, 5, 3, 2, false, false, 0)));
}

TEST(InputTransform, BadFramesFailBeforeAnythingIsWritten) {
  // Each row breaks one rule. Format 3 at width 4 needs 12 bytes, so strides 11 and -11 both fall
  // short; format 7 needs 16. Formats 2 and 6 lack their chroma plane, and format 5 lacks one of
  // its two. Format 4 at width 3 reads two pairs of 4 bytes, 8 in all, against a stride of 6.
  struct Case {
    int32_t input, width, height, stride;
    bool plane1, plane2;
  };
  const Case cases[] = {
      {3, 0, 4, 12, false, false},  {3, 4, 0, 12, false, false}, {3, 4, 4, 11, false, false},
      {3, 4, 4, -11, false, false}, {7, 4, 4, 12, false, false}, {2, 4, 4, 4, false, false},
      {6, 4, 4, 4, false, false},   {5, 4, 4, 4, true, false},   {5, 4, 4, 4, false, true},
      {4, 3, 4, 6, false, false},  // a 4:2:2 row reads its last pixel pair whole
  };
  std::vector<uint8_t> bytes(4096, 1);
  for (const Case& c : cases) {
    Ref<InputTransform> t = make({c.input, 2, 2, 100, true, false, 0});
    // This tensor fits the 2x2 one-channel output, so a run that got as far as writing would
    // overwrite the 9s instead of allocating elsewhere.
    Ref<Tensor> mine(new Tensor(TensorType::u8, Shape{2, 2, 1}));
    std::memset(mine->cpuWrite(), 9, 4);
    t->exchangeOutput(mine);
    EXPECT_EQ(failureOf([&] {
                t->uploadRun(bytes.data(), c.plane1 ? bytes.data() : nullptr, c.plane2 ? bytes.data() : nullptr,
                             c.width, c.height, c.stride);
              }),
              "InputTransform - bad frame")
        << c.input << " " << c.width << "x" << c.height << "/" << c.stride;
    EXPECT_EQ(bytesOf(*mine), std::vector<uint8_t>(4, 9));
  }
  // The size and stride are valid here, 2 x 3 = 6, leaving the null first plane as the sole reason
  // to fail.
  EXPECT_EQ(failureOf([&] { make({3, 2, 2, 3, true, false, 0})->uploadRun(nullptr, nullptr, nullptr, 2, 2, 6); }),
            "InputTransform - bad frame");
  // Two bytes a source column read two bytes of a one-byte-a-pixel row.
  EXPECT_EQ(failureOf([&] { make({2, 2, 2, 102, true, false, 0})->uploadRun(bytes.data(), bytes.data(), nullptr, 4, 4, 4); }),
            "InputTransform - bad frame");
}

TEST(InputTransform, BottomUpFramesGiveTheTopDownResult) {
  // The frame's rows stored last first, each plane pointing at its top row
  // (the last in memory), with the stride negated.
  for (int32_t format : {1, 2, 3, 4, 5, 6, 7, 8, 103}) {
    const Frame f = frametest::randomFrame(format, 10, 6, 3, 40 + static_cast<uint32_t>(format));  // odd strides
    // Format 5 chroma rows are half a stride apart. Integer division truncates toward zero, so
    // strides of 13 and -13 give 6 and -6 and step equally far; a right shift would give -7 for
    // the negative one and skew the chroma.
    const int32_t chromaRows = (f.height + 1) / 2, chromaStride = format == 5 ? f.stride / 2 : f.stride;
    std::vector<uint8_t> flipped[3];
    const uint8_t* top[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; ++k) {
      const std::vector<uint8_t>& plane = k == 0 ? f.p0 : k == 1 ? f.p1 : f.p2;
      // Planes the format does not use stay null in top, just as they are absent from the frame.
      if (plane.empty()) continue;
      const int32_t rows = k == 0 ? f.height : chromaRows, stride = k == 0 ? f.stride : chromaStride;
      flipped[k].resize(static_cast<size_t>(rows * stride));
      for (int32_t r = 0; r < rows; ++r)
        std::memcpy(flipped[k].data() + (rows - 1 - r) * stride, plane.data() + r * stride, static_cast<size_t>(stride));
      // Row 0 now lies last in memory, so this points at it, and each step by the negative stride
      // reaches the next row down.
      top[k] = flipped[k].data() + (rows - 1) * stride;
    }
    for (const bool bytes : {true, false}) {
      const Settings s{format, 6, 4, 3, bytes, false};
      Ref<InputTransform> down = make(s), up = make(s);
      const std::vector<float> want = valuesAsFloats(*upload(*down, f), false);
      std::vector<float> got;
      EXPECT_EQ(failureOf([&] {
                  got = valuesAsFloats(*up->uploadRun(top[0], top[1], top[2], f.width, f.height, -f.stride), false);
                }),
                "")
          << describe(s, f);
      EXPECT_EQ(got, want) << describe(s, f);
    }
  }
  // Tensor planes start at their first row: a negative stride would read
  // before them.
  const Frame f = frametest::randomFrame(3, 4, 4, 0, 5);
  Ref<Tensor> plane(new Tensor(TensorType::u8, Shape{static_cast<int64_t>(f.p0.size())}, f.p0.data()));
  // The size of the stride, 12, is right for four 3-byte pixels, so the sign alone must cause the
  // rejection.
  EXPECT_EQ(failureOf([&] { make({3, 4, 4, 3, true, false})->runTransform(plane, nullptr, nullptr, 4, 4, -12); }),
            "InputTransform - bad frame");
}

// An 8x6 frame at stride 8 needs 48 luma bytes and 3 chroma rows of 8, 24 bytes. Planes of 47 and
// 23 are each one byte short, and the exact sizes must pass. The same transform is used
// throughout, so a rejected frame must also leave it usable.
TEST(InputTransform, RunTransformChecksThatEachPlaneHoldsItsBytes) {
  const Frame f = frametest::randomFrame(2, 8, 6, 0, 3);
  const auto tensorOf = [](const std::vector<uint8_t>& v, size_t n) {
    return Ref<Tensor>(new Tensor(TensorType::u8, Shape{static_cast<int64_t>(n)}, v.data()));
  };
  Ref<InputTransform> t = make({2, 4, 4, 3, true, false, 0});
  EXPECT_EQ(failureOf([&] { t->runTransform(tensorOf(f.p0, 47), tensorOf(f.p1, f.p1.size()), nullptr, 8, 6, 8); }),
            "InputTransform - bad frame");
  EXPECT_EQ(failureOf([&] { t->runTransform(tensorOf(f.p0, 48), tensorOf(f.p1, 23), nullptr, 8, 6, 8); }),
            "InputTransform - bad frame");
  EXPECT_EQ(failureOf([&] { t->runTransform(tensorOf(f.p0, 48), nullptr, nullptr, 8, 6, 8); }),
            "InputTransform - bad frame");
  EXPECT_TRUE(t->runTransform(tensorOf(f.p0, 48), tensorOf(f.p1, 24), nullptr, 8, 6, 8));
  EXPECT_EQ(t->getCachedOutput()->shape(), (Shape{4, 4, 3}));
}

// Matrix numbers run from 0 to 2. A rejected number must leave the earlier choice in place, which
// is why the last check still expects 2.
TEST(InputTransform, RunTwoAndBadColourMatricesFail) {
  Ref<InputTransform> t = make({3, 2, 2, 3, true, false, 0});
  EXPECT_EQ(failureOf([&] { t->run2(nullptr, nullptr, nullptr); }), "InputTransform - use uploadRun");
  EXPECT_EQ(t->getName(), "InputTransform");
  t->setImageFormat(2);
  EXPECT_EQ(failureOf([&] { t->setImageFormat(3); }), "InputTransform - bad colour matrix 3");
  EXPECT_EQ(failureOf([&] { t->setImageFormat(-1); }), "InputTransform - bad colour matrix -1");
  EXPECT_EQ(t->colourMatrix(), 2);
}
