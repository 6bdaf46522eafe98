// Tensor operations through the real library.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <utility>

#include "TensorTestSupport.h"

namespace {

using namespace tensortest;
using tessel::DataType;

// Runs tensor operations through the bound library and compares shapes, element types and values
// with small results that can be checked by hand. A test builds its inputs from float or int
// lists, calls the operation, and reads the result back as doubles in storage order. The fixture
// notes the live-tensor count before the test body and compares it after the body's local tensors
// are gone, so a tensor that is never given back also fails the test. Comparing a result with the
// receiver by == tells an in-place call from one that made a new tensor. Refused calls are checked
// through the text of the error they throw.
class TensorOperations : public LibraryTest {};

// Element i holds the value i, so a result shows which storage position each value came from. In
// shape {2, 3, 4}, for example, position (1, 2, 3) holds 1*12 + 2*4 + 3 = 23.
std::vector<float> ramp(int n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}

TEST_F(TensorOperations, Arithmetic) {
  Tensor a = f32({1, 2, 3}, {3});
  Tensor b = f32({4, 5, 6}, {3});
  Tensor sum = a.add(b);
  EXPECT_FALSE(sum == a);
  EXPECT_EQ(sum.type(), DataType::Float32);
  EXPECT_EQ(values(sum), (std::vector<double>{5, 7, 9}));
  // The two trailing factors weight the receiver and the argument: 0.5*1 + 0.5*4 = 2.5.
  EXPECT_EQ(values(a.add(b, false, 0.5, 0.5)), (std::vector<double>{2.5, 3.5, 4.5}));
  EXPECT_EQ(values(a.mult(b)), (std::vector<double>{4, 10, 18}));
  EXPECT_EQ(values(b.div(a)), (std::vector<double>{4, 2.5, 2}));
  Tensor counts = Tensor::create(ints({1, 2, 3}));
  // An in-place sum keeps the receiver's element type, so the Float32 argument is added into Int32
  // storage: 1 + 4 = 5.
  Tensor same = counts.add(b, true);
  EXPECT_TRUE(same == counts);
  EXPECT_EQ(counts.type(), DataType::Int32);
  EXPECT_EQ(values(counts), (std::vector<double>{5, 7, 9}));
  EXPECT_TRUE(counts.mult(a, true) == counts);
  EXPECT_TRUE(counts.div(a, true) == counts);
  EXPECT_EQ(values(a.clip(1.5, 2.5)), (std::vector<double>{1.5, 2, 2.5}));
  EXPECT_TRUE(a.clip(1.5, 2.5, true) == a);
  Tensor flags = f32({0, -1, 2}, {3});
  // Without a condition argument the elements that differ from zero are replaced, negative ones
  // included: -1 and 2 become 7, and 0 stays.
  EXPECT_TRUE(flags.setIf(7) == flags);
  EXPECT_EQ(values(flags), (std::vector<double>{0, 7, 7}));
}

TEST_F(TensorOperations, MaxOfAWindow) {
  Tensor big = f32(ramp(80), {8, 10});
  // A single number together with a shape fills the whole tensor, here 20 elements of 40.
  Tensor other = Tensor::create(hostrt::makeFloat(40), DataType::Float32, ints({4, 5}));
  // The last argument is the window's origin in the receiver, and the argument's shape gives the
  // window's size.
  Tensor window = big.maxOf(other, false, ints({2, 3}));
  EXPECT_EQ(window.shape(), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(window.type(), DataType::Float32);
  std::vector<double> expected;
  // Window element (r, c) comes from row 2 + r, column 3 + c of a ramp with 10 columns. The first
  // two window rows hold 23 to 27 and 33 to 37 and are lifted to 40; the rows from 43 and 53 on
  // keep their own values, so both outcomes of the maximum occur.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) expected.push_back(std::max(40, 10 * (2 + r) + 3 + c));
  EXPECT_EQ(values(window), expected);
  Tensor bytes = Tensor::create(ints({1, 9, 3}), DataType::UInt8);
  // The result takes the receiver's type, not the Float32 of the argument.
  Tensor m = bytes.maxOf(f32({5, 5, 5}, {3}));
  EXPECT_EQ(m.type(), DataType::UInt8);
  EXPECT_EQ(values(m), (std::vector<double>{5, 9, 5}));
  EXPECT_TRUE(bytes.maxOf(f32({5, 5, 5}, {3}), true) == bytes);
}

TEST_F(TensorOperations, ThresholdTransformAndAstype) {
  Tensor t = f32({0.2f, 0.5f, 0.9f}, {3});
  // An element equal to the threshold is marked, as the middle 0.5 shows. The mark is stored in a
  // byte, so 256, whose low byte is 0, leaves the whole mask zero.
  struct Case {
    int mark;
    std::vector<double> out;
  } cases[] = {{1, {0, 1, 1}}, {255, {0, 255, 255}}, {256, {0, 0, 0}}};
  for (const Case& c : cases) {
    Tensor m = t.threshold(0.5, c.mark);
    EXPECT_EQ(m.type(), DataType::UInt8);
    EXPECT_EQ(values(m), c.out) << c.mark;
  }
  EXPECT_EQ(values(t.threshold(0.5)), (std::vector<double>{0, 1, 1}));
  // The offset is added before the factor is applied: (1 - 0.5) * 2 = 1, while the other order
  // would give 1.5.
  EXPECT_EQ(values(f32({1}, {1}).transform(-0.5, 2)), (std::vector<double>{1}));
  // Conversion to bytes clamps to 0..255 and drops the fraction: 300.7 becomes 255, -3.2 becomes 0
  // and 12.9 becomes 12.
  Tensor bytes = f32({300.7f, -3.2f, 12.9f}, {3}).astype(DataType::UInt8);
  EXPECT_EQ(bytes.type(), DataType::UInt8);
  EXPECT_EQ(values(bytes), (std::vector<double>{255, 0, 12}));
  // The refusal must come before any element changes, because the values checked at the end start
  // from the original ones: (0.2 + 1) * 2 = 2.4. Naming the type the tensor already has is
  // accepted in place.
  EXPECT_EQ(errorOf([&] { t.transform(0, 1, true, DataType::UInt8); }), "transform - can't set type when inplace");
  EXPECT_TRUE(t.transform(1, 2, true, DataType::Float32) == t);
  EXPECT_EQ(values(t), (std::vector<double>{2.4f, 3, 3.8f}));
}

TEST_F(TensorOperations, Reductions) {
  Tensor t = f32(ramp(6), {2, 3});
  Tensor rows = t.sumOverAxis(1);
  EXPECT_EQ(rows.shape(), (std::vector<int32_t>{2}));
  EXPECT_EQ(rows.type(), DataType::Float32);
  EXPECT_EQ(values(rows), (std::vector<double>{3, 12}));
  // With the keep flag the summed axis stays with size 1 instead of being dropped.
  EXPECT_EQ(t.sumOverAxis(1, true).shape(), (std::vector<int32_t>{2, 1}));
  // Summing the sole axis of a line leaves shape {1}, not an empty shape.
  EXPECT_EQ(f32(ramp(5), {5}).sumOverAxis(0).shape(), (std::vector<int32_t>{1}));
  EXPECT_EQ(values(t.maxOverAxis(0)), (std::vector<double>{3, 4, 5}));
  // On a tie the first position wins: the 3 at index 1, not the one at index 2.
  Tensor pos = f32({1, 3, 3, 2}, {4}).argMaxOverAxis(0);
  EXPECT_EQ(pos.type(), DataType::Int32);
  EXPECT_EQ(values(pos), (std::vector<double>{1}));
  Tensor line = f32({1, 3, 2, 5, 4}, {5});
  // Works in place and zeroes an element that has a larger neighbour along the axis. The 4 at the
  // end falls to the 5 beside it, although it has one neighbour.
  EXPECT_TRUE(line.suppressNonMaxOverAxis(0) == line);
  EXPECT_EQ(values(line), (std::vector<double>{0, 3, 0, 5, 0}));
  // Of two equal neighbours the later one survives, so the row {2, 2} becomes {0, 2}.
  Tensor pairs = f32({2, 2, 3, 1}, {2, 2});
  pairs.suppressNonMaxOverAxis(1);
  EXPECT_EQ(values(pairs), (std::vector<double>{0, 2, 3, 0}));
  // An axis at or past the rank is refused, not read outside the tensor.
  EXPECT_NE(errorOf([&] { t.sumOverAxis(2); }), "");
  EXPECT_NE(errorOf([&] { t.suppressNonMaxOverAxis(3); }), "");
}

TEST_F(TensorOperations, PositionsOfExtremes) {
  Tensor t = f32({11, 1, 2, 3, 9, 5, 6, 7, 8, 4, 10, 2}, {3, 4});
  EXPECT_EQ(t.argMax(), (std::vector<int32_t>{0, 0}));
  // The search starts at row 1 and finds 10, but the answer is counted from the tensor's origin:
  // {2, 2}, not {1, 2}.
  EXPECT_EQ(t.argMax(ints({1})), (std::vector<int32_t>{2, 2}));
  // This box covers column 1 of rows 1 and 2, the values 5 and 4.
  EXPECT_EQ(t.argMax(ints({1, 1}), ints({2, 1})), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(t.argMin(), (std::vector<int32_t>{0, 1}));
  // The result is a column within the row. The tie between the two 5s goes to the first, and the 9
  // in the next row is not looked at.
  EXPECT_EQ(f32({1, 5, 5, 9, 0, 0}, {2, 3}).argMaxRow(0), 1);
  // Boxes and rows outside the tensor are refused.
  EXPECT_NE(errorOf([&] { t.argMax(nullptr, ints({4, 4})); }), "");
  EXPECT_NE(errorOf([&] { t.argMax(ints({-1, 0})); }), "");
  EXPECT_NE(errorOf([&] { t.argMaxRow(3); }), "");
  EXPECT_NE(errorOf([&] { t.argMaxRow(-1); }), "");
}

TEST_F(TensorOperations, LayoutAndShape) {
  Tensor hwc = f32(ramp(24), {2, 3, 4});
  // Entry i of the order names the source axis that becomes result axis i, so result (3, 1, 2)
  // reads source (1, 2, 3), which holds 23.
  Tensor chw = hwc.reorder(ints({2, 0, 1}));
  EXPECT_EQ(chw.shape(), (std::vector<int32_t>{4, 2, 3}));
  EXPECT_EQ(chw.get(3, 1, 2), hwc.get(1, 2, 3));
  // The flag asks for the source to be released once the reorder succeeds. A rejected order must
  // leave the source alive, as the call after this one needs it.
  EXPECT_EQ(errorOf([&] { hwc.reorder(ints({0, 1}), true); }), "Wrong number of coordinates in reorder 2!=3");
  EXPECT_EQ(hwc.elementCount(), 24);  // still usable
  Tensor moved = hwc.reorder(ints({1, 0, 2}), true);
  EXPECT_TRUE(hwc.isReleased());
  EXPECT_EQ(moved.shape(), (std::vector<int32_t>{3, 2, 4}));

  Tensor rows = f32({1, 2, 3, 4, 5, 6, 7, 8}, {4, 2});
  // The last argument shifts the old rows within the new size. Growing from 4 to 6 puts one zero
  // row before them and one after; shrinking to 2 with the same shift skips the first row and
  // keeps the next two.
  Tensor grown = rows.resizeAxis(0, 6, 1);
  EXPECT_EQ(grown.shape(), (std::vector<int32_t>{6, 2}));
  EXPECT_EQ(values(grown), (std::vector<double>{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0}));
  EXPECT_EQ(values(rows.resizeAxis(0, 2, 1)), (std::vector<double>{3, 4, 5, 6}));

  EXPECT_TRUE(rows.setShape(ints({2, 4})) == rows);
  EXPECT_EQ(rows.shape(), (std::vector<int32_t>{2, 4}));
  // Nine elements cannot cover the eight stored, and the tensor stays usable after the refusal, as
  // the flattening below relies on.
  EXPECT_EQ(errorOf([&] { rows.setShape(ints({3, 3})); }), "setShape - sizes do not match");
  rows.setFlat();
  EXPECT_EQ(rows.shape(), (std::vector<int32_t>{8}));

  Tensor image = f32(ramp(6), {2, 3});
  // This call must leave the image as it was; otherwise the in-place turn below would bring back 0
  // to 5.
  EXPECT_EQ(values(image.rotate180()), (std::vector<double>{5, 4, 3, 2, 1, 0}));
  EXPECT_TRUE(image.rotate180(true) == image);
  EXPECT_EQ(values(image), (std::vector<double>{5, 4, 3, 2, 1, 0}));
}

TEST_F(TensorOperations, CropAndScale) {
  Tensor image = f32(ramp(48), {4, 4, 3});
  // Halving both sides picks every second row and column without averaging. Pixel (r, c) starts at
  // 12r + 3c, so the picked pixels start at 0, 6, 24 and 30.
  const std::vector<double> picked{0, 1, 2, 6, 7, 8, 24, 25, 26, 30, 31, 32};
  Tensor small = image.cropAndScale(2, 2);
  EXPECT_EQ(small.shape(), (std::vector<int32_t>{2, 2, 3}));
  EXPECT_EQ(values(small), picked);

  Tensor fitting = Tensor::zeros(DataType::Float32, ints({2, 2, 3}));
  // An output tensor of the right shape and type is filled and returned, even with the flag that
  // allows its release.
  EXPECT_TRUE(image.cropAndScale(2, 2, fitting, true) == fitting);
  EXPECT_FALSE(fitting.isReleased());
  EXPECT_EQ(values(fitting), picked);

  // An output tensor of the wrong shape is not written to; a new one is made. The flag then
  // decides the fate of the misfit: kept without it, released with it.
  Tensor kept = Tensor::empty(DataType::Float32, ints({3, 3, 3}));
  Tensor made = image.cropAndScale(2, 2, kept);
  EXPECT_FALSE(made == kept);
  EXPECT_FALSE(kept.isReleased());
  Tensor dropped = Tensor::empty(DataType::Float32, ints({3, 3, 3}));
  EXPECT_FALSE(image.cropAndScale(2, 2, dropped, true) == dropped);
  EXPECT_TRUE(dropped.isReleased());
}

TEST_F(TensorOperations, Downscale) {
  // Sides are halved rounding up, 5 to 3 and 7 to 4, and a channel axis keeps its size.
  EXPECT_EQ(Tensor::empty(DataType::Float32, ints({5, 7})).downscale().shape(), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(Tensor::empty(DataType::UInt8, ints({5, 7, 2})).downscale().shape(), (std::vector<int32_t>{3, 4, 2}));
  // With odd sides the last row and column have no partner. A constant image must stay constant
  // there, which would fail if missing pixels were averaged in as zeros.
  Tensor flat = Tensor::create(hostrt::makeFloat(8), DataType::Float32, ints({3, 3}));
  EXPECT_EQ(values(flat.downscale()), (std::vector<double>{8, 8, 8, 8}));
  for (auto shape : {std::vector<int32_t>{5}, std::vector<int32_t>{1, 5, 7, 3}})
    EXPECT_EQ(errorOf([&] { Tensor::empty(DataType::Float32, ints(shape)).downscale(); }),
              "downscale is for images only");
}

TEST_F(TensorOperations, LocalMaxima) {
  struct Case {
    const char* name;
    std::vector<float> v;
    std::vector<int32_t> shape;
    // Held as a double, so the float elements are widened for comparison. The case at the
    // threshold therefore uses 0.7f on both sides; a plain 0.7 is slightly larger than 0.7f and
    // would reject the peak.
    double threshold;
    std::vector<std::pair<int, int>> found;
  } cases[] = {
      {"centre peak", {0, 0, 0, 0, 1, 0, 0, 0, 0}, {3, 3}, 0.5, {{1, 1}}},
      {"flat", std::vector<float>(9, 1), {3, 3}, 0.5, {}},
      {"two rows", {0, 1, 0, 1, 0, 1, 0, 1}, {2, 4}, 0.5, {}},
      {"equal neighbours", {0, 0, 0, 0, 0, 5, 5, 0, 0, 0, 0, 0}, {3, 4}, 0.5, {{1, 1}}},
      {"at the threshold", {0, 0, 0, 0, 0.7f, 0, 0, 0, 0}, {3, 3}, 0.7f, {{1, 1}}},
      {"below the threshold", {0, 0, 0, 0, 0.6f, 0, 0, 0, 0}, {3, 3}, 0.7, {}},
      {"one channel", {0, 0, 0, 0, 1, 0, 0, 0, 0}, {3, 3, 1}, 0.5, {{1, 1}}},
  };
  // Border pixels are not reported, so the image of two rows yields nothing. Of two equal
  // neighbours one is reported, (1,1), while a flat image has no peak at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int, int>> found;
    f32(c.v, c.shape).findLocalMaxima([&](int x, int y) { found.emplace_back(x, y); }, c.threshold);
    EXPECT_EQ(found, c.found);
  }
  EXPECT_EQ(errorOf([] { Tensor::empty(DataType::Float32, ints({3, 3, 2})).findLocalMaxima([](int, int) {}, 0); }),
            "findLocalMaxima - expects image");
}

TEST_F(TensorOperations, ACallbackMayReleaseTheTensor) {
  // Two separate peaks, in rows 1 and 4, leave the search with work to do after the first callback
  // has released the tensor. The test accepts one call or more, so it does not fix whether the
  // second peak is still reported.
  Tensor t = f32({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, {6, 3});
  int calls = 0;
  t.findLocalMaxima([&](int, int) {
    ++calls;
    t.release();
  }, 0.5);
  EXPECT_GE(calls, 1);
  EXPECT_TRUE(t.isReleased());
  EXPECT_EQ(errorOf([&] { t.min(); }), "object not a tensor");
}

TEST_F(TensorOperations, BytesAndMemory) {
  const std::vector<float> v{1.5f, -2, 3.25f, 0, 1e6f, -0.125f};
  Tensor t = f32(v, {2, 3});
  Dyn bytes = t.getBytes();
  // The bytes arrive in an object with the array in field b and its size in length; six floats
  // make 24 bytes, bit for bit those of the input.
  const auto& b = items<hostrt::ByteArrayValue>(hostrt::getField(bytes, "b"));
  ASSERT_EQ(b.size(), 24u);
  EXPECT_EQ(std::memcmp(b.data(), v.data(), 24), 0);
  EXPECT_EQ(hostrt::toInt(hostrt::getField(bytes, "length")), 24);

  Tensor copy = Tensor::zeros(DataType::Float32, ints({6}));
  // The two numbers are the low and high 32 bits of a byte offset into the target tensor, not into
  // the buffer.
  copy.writeBytes(bytes, 0, 0);
  EXPECT_EQ(values(copy), values(t));
  Tensor part = Tensor::zeros(DataType::Float32, ints({6}));
  part.writeBytes(bytes, 8, 0, 4);  // element 2 from the buffer's first element
  EXPECT_EQ(values(part), (std::vector<double>{0, 0, 1.5, 0, 0, 0}));
  part.writeBytes(bytes, 24, 0);  // at the end: nothing
  part.writeBytes(bytes, 0, 1);   // 4 GiB in: nothing
  EXPECT_EQ(values(part), (std::vector<double>{0, 0, 1.5, 0, 0, 0}));

  Dyn data = t.data();
  EXPECT_FALSE(data.isNull());
}

TEST_F(TensorOperations, ImageData) {
  Tensor pixels = Tensor::create(ints({0, 64, 128, 255, 1, 2}), DataType::UInt8, ints({2, 3}));
  Tensor asFloats = Tensor::empty(DataType::Float32, ints({2, 3}));
  // Bytes become floats without scaling: 255 stays 255.
  asFloats.setImageData(pixels.data(), 0);
  EXPECT_EQ(values(asFloats), (std::vector<double>{0, 64, 128, 255, 1, 2}));
  Tensor back = Tensor::zeros(DataType::UInt8, ints({2, 3}));
  Tensor unit = f32({0, 0.5f, 1, 2, -1, 0.25f}, {2, 3});
  // Going out, floats are multiplied by 255, clamped and cut to whole numbers: 0.5 gives 127.5 and
  // so 127, 2 gives 255, -1 gives 0. The pixels are written through the memory that data() hands
  // out, so they show up in the tensor itself.
  unit.getImageData(back.data(), 0, false);
  EXPECT_EQ(values(back), (std::vector<double>{0, 127, 255, 255, 0, 63}));
  // Pixel memory too small for the image is refused.
  EXPECT_NE(errorOf([&] { Tensor::empty(DataType::UInt8, ints({64, 64})).setImageData(hostrt::makeBytes({1, 2}), 0); }),
            "");
  EXPECT_NE(errorOf([&] { unit.getImageData(nullptr, 0, false); }), "");
}

TEST_F(TensorOperations, FailuresPassTheLibrarysMessage) {
  Tensor a = f32(ramp(6), {2, 3});
  struct Case {
    const char* name;
    // Tensors made inside the closure are destroyed while the error unwinds, so a failing
    // operation must not leave one behind in the live count either.
    std::function<void()> op;
    const char* message;
  } cases[] = {
      {"rank", [&] { a.add(f32(ramp(6), {6})); }, "Tensor dimension mismatch"},
      {"two broadcast axes", [&] { f32(ramp(12), {2, 3, 2}).add(f32({1}, {1, 1, 1})); },
       "Only one broadcast dimension supported"},
      {"axis size", [&] { a.add(f32(ramp(4), {2, 2})); }, "axis size mismatch"},
      {"rotate a line", [&] { f32(ramp(3), {3}).rotate180(); }, "rotate180 - must be 2 or 3 dimensions"},
      {"crop a plane", [&] { a.cropAndScale(1, 1); }, "cropAndScale - only images of dim 3 are supported"},
      {"null", [&] { Tensor().add(a); }, "object not a tensor"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.op), c.message) << c.name;
}

}  // namespace
