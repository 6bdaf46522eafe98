// Tensor shape and layout operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "MockAccelerator.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {
namespace {

using coretest::failureOf;
using coretest::MockAccelerator;

// A tensor holding `values` (converted to T).
template <class T>
Ref<Tensor> make(TensorType type, Shape shape, const std::vector<T>& values) {
  // The copy length comes from the tensor, not from the vector, so `values` must hold at least as
  // many elements as the shape asks for, and T must be as wide as `type`.
  Ref<Tensor> t = new Tensor(type, std::move(shape));
  std::memcpy(t->cpuWrite(), values.data(), static_cast<size_t>(t->byteSize()));
  return t;
}
// Reads through a CPU view, which downloads first when the accelerator holds newer data. The
// result is a copy, so it can be compared after the tensor has changed.
template <class T>
std::vector<T> values(const Tensor& t) {
  const T* p = t.cpuRead<T>();
  return std::vector<T>(p, p + t.elementCount());
}
// Consecutive values give each element a distinct value (as long as T can hold them), so an
// element that lands in the wrong place is noticed.
template <class T>
std::vector<T> iotaOf(size_t n, T first = T{0}) {
  std::vector<T> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}
// Takes the first reference of an unowned result.
Ref<Tensor> own(Tensor* t) { return Ref<Tensor>(t); }

TEST(TensorLayout, ReuseKeepsOnlyAnExactMatch) {
  Ref<Tensor> t2 = new Tensor(TensorType::u8, {3, 4});
  // The size arguments are width then height, while the shape lists rows first: 4, 3 matches {3,
  // 4}. A match returns the very tensor passed in.
  EXPECT_EQ(Tensor::reuse2D(t2.get(), 4, 3, TensorType::u8), t2.get());
  Ref<Tensor> otherShape = own(Tensor::reuse2D(t2.get(), 3, 4, TensorType::u8));
  EXPECT_EQ(otherShape->shape(), (Shape{4, 3}));
  EXPECT_EQ(otherShape->refCount(), 1);  // it came unowned
  Ref<Tensor> otherType = own(Tensor::reuse2D(t2.get(), 4, 3, TensorType::s8));
  EXPECT_EQ(otherType->type(), TensorType::s8);
  Ref<Tensor> none = own(Tensor::reuse2D(nullptr, 4, 3, TensorType::u8));
  EXPECT_EQ(none->shape(), (Shape{3, 4}));
  Ref<Tensor> t3 = new Tensor(TensorType::f32, {2, 3, 4});
  EXPECT_EQ(Tensor::reuse3D(t3.get(), 3, 2, 4, TensorType::f32), t3.get());
  // The element count and type agree, but {3, 4} has two dimensions and {3, 4, 1} has three, so
  // the tensor is not reused.
  Ref<Tensor> fresh = own(Tensor::reuse3D(t2.get(), 4, 3, 1, TensorType::u8));
  EXPECT_EQ(fresh->shape(), (Shape{3, 4, 1}));
  EXPECT_EQ(t2->refCount(), 1);  // the existing tensor is left to its owner
}

TEST(TensorLayout, SwapContentsExchangesStorage) {
  Ref<Tensor> a = make<int16_t>(TensorType::s16, {2, 3}, {1, 2, 3, 4, 5, 6});
  Ref<Tensor> b = make<double>(TensorType::f64, {4}, {9, 8, 7, 6});
  // Holding both blocks keeps them alive through the swaps, so the pointer comparisons below
  // cannot be fooled by a freed block whose address was used again.
  Ref<TensorData> aData = a->data(), bData = b->data();
  // Without create, type and shape need not match: the two tensors trade type, shape, strides,
  // element size and block, and the other tensor is returned.
  Ref<Tensor> got = a->swapContents(b, false);
  EXPECT_EQ(got.get(), b.get());
  EXPECT_EQ(a->type(), TensorType::f64);
  EXPECT_EQ(a->shape(), Shape{4});
  EXPECT_EQ(a->strides(), Shape{1});
  EXPECT_EQ(a->elementSize(), 8);
  EXPECT_EQ(a->data(), bData);
  EXPECT_EQ(b->shape(), (Shape{2, 3}));
  EXPECT_EQ(b->elementCount(), 6);
  EXPECT_EQ(values<int16_t>(*b), (std::vector<int16_t>{1, 2, 3, 4, 5, 6}));

  // With create, a mismatching other is replaced by fresh storage.
  Ref<Tensor> c = make<float>(TensorType::f32, {2}, {1.5f, 2.5f});
  // `c` is Float32 {2} and `a` is Float64 {4}, so `c` cannot take part. The old contents leave in
  // the returned tensor, and `a` gets a new block with its type and shape kept.
  Ref<Tensor> old = a->swapContents(c, true);
  EXPECT_NE(old.get(), c.get());
  EXPECT_EQ(values<double>(*old), (std::vector<double>{9, 8, 7, 6}));
  EXPECT_EQ(a->type(), TensorType::f64);
  EXPECT_EQ(a->shape(), Shape{4});
  EXPECT_NE(a->data(), bData);
  EXPECT_EQ(values<float>(*c), (std::vector<float>{1.5f, 2.5f}));  // untouched

  // A null partner with create works like a mismatching one. Only the size is checked, because
  // nothing has been written to the block `a` received in the previous swap.
  Ref<Tensor> held = a->swapContents(nullptr, true);
  EXPECT_EQ(values<double>(*held).size(), 4u);
  EXPECT_EQ(held->refCount(), 1);
  EXPECT_EQ(failureOf([&] { a->swapContents(nullptr, false); }), "swapContents - no tensor to swap with");
}

TEST(TensorLayout, CloneCopiesNewestDataAndSharesQuantisation) {
  Ref<MockAccelerator> acc = new MockAccelerator();
  Ref<Tensor> t = make<float>(TensorType::f32, {2, 2}, {1, 2, 3, 4});
  t->setQuantization(new QuantizationData({0.5f}, {0.0f}));
  // Asking for contents and for writing uploads {1, 2, 3, 4} and then makes the accelerator copy
  // the newest. Only the fourth float, at byte 12, is changed there, so the other three show that
  // the upload took place.
  AcceleratorBuffer b = t->data()->getAccelerator(t.get(), acc.get(), true, true, LayoutNhwc);
  const float v = 40.0f;
  std::memcpy(acc->bytes(b).data() + 12, &v, 4);  // newest data on the accelerator

  Ref<Tensor> c = t->clone();
  EXPECT_EQ(c->refCount(), 1);
  EXPECT_NE(c->data(), t->data());
  EXPECT_EQ(c->shape(), t->shape());
  // The stale CPU copy still ends in 4, so 40 proves that the clone was taken from downloaded
  // data.
  EXPECT_EQ(values<float>(*c), (std::vector<float>{1, 2, 3, 40}));
  EXPECT_EQ(acc->downloads, 1);
  EXPECT_TRUE(t->data()->acceleratorCurrent());  // read, not taken over
  EXPECT_EQ(c->quantization(), t->quantization());
}

// Both copies current in different layouts: the clone's bytes carry the tag
// of the copy they came from.
TEST(TensorLayout, CloneKeepsTheLayoutItRead) {
  Ref<MockAccelerator> acc = new MockAccelerator();
  Ref<Tensor> t = make<float>(TensorType::f32, {1, 2, 2}, {1, 2, 3, 4});
  // Asking for contents without writing leaves the CPU copy current, so two valid copies now
  // exist, tagged with different layouts.
  t->data()->getAccelerator(t.get(), acc.get(), true, false, LayoutNchw);
  ASSERT_TRUE(t->data()->cpuCurrent());
  ASSERT_TRUE(t->data()->acceleratorCurrent());
  Ref<Tensor> c = t->clone();
  EXPECT_EQ(c->data()->cpuLayout(), LayoutNhwc);
  EXPECT_EQ(values<float>(*c), (std::vector<float>{1, 2, 3, 4}));
}

TEST(TensorLayout, ReorderPermutesAndChecks) {
  Ref<Tensor> t = make<int32_t>(TensorType::s32, {2, 3}, {1, 2, 3, 4, 5, 6});
  // Axis i of the result is axis order[i] of the source. Here that is a transpose, so the first
  // result row {1, 4} is the first source column.
  Ref<Tensor> r = own(t->reorder({1, 0}));
  EXPECT_EQ(r->refCount(), 1);
  EXPECT_EQ(r->shape(), (Shape{3, 2}));
  EXPECT_EQ(values<int32_t>(*r), (std::vector<int32_t>{1, 4, 2, 5, 3, 6}));

  // The order must name each axis once. Both {0, 0} and {0, 5} leave out axis 1, so a repeated and
  // an out-of-range axis give the same message.
  EXPECT_EQ(failureOf([&] { t->reorder({0, 0}); }), "Missing coordinate in reorder");
  EXPECT_EQ(failureOf([&] { t->reorder({0, 5}); }), "Missing coordinate in reorder");
  EXPECT_EQ(failureOf([&] { t->reorder({0, 1, 2}); }), "Wrong number of coordinates in reorder 3!=2");
  Ref<Tensor> six = new Tensor(TensorType::u8, {1, 1, 1, 1, 1, 1});
  // The order is a valid permutation of six axes, so only the limit on the number of dimensions
  // can refuse it.
  EXPECT_EQ(failureOf([&] { six->reorder({5, 4, 3, 2, 1, 0}); }), "reorder - not implemented with this many coordinates");

  // Float16 moves as 16-bit patterns (a NaN payload included).
  Ref<Tensor> h = make<uint16_t>(TensorType::f16, {2, 1, 2}, {0x3C00, 0x7E01, 0x8000, 0xFC00});
  Ref<Tensor> hr = own(h->reorder({2, 1, 0}));
  EXPECT_EQ(hr->shape(), (Shape{2, 1, 2}));
  EXPECT_EQ(values<uint16_t>(*hr), (std::vector<uint16_t>{0x3C00, 0x8000, 0x7E01, 0xFC00}));

  Ref<Tensor> empty = new Tensor(TensorType::f64, {2, 0, 3});
  // Unlike the orders used above, {2, 0, 1} is not its own inverse, so it settles the direction:
  // sizes {2, 0, 3} become {3, 2, 0}, where the opposite reading would give {0, 3, 2}.
  Ref<Tensor> er = own(empty->reorder({2, 0, 1}));
  EXPECT_EQ(er->shape(), (Shape{3, 2, 0}));
}

TEST(TensorLayout, ChannelsFirstRoundTrip) {
  for (const Shape& shape : {Shape{3, 4, 5}, Shape{2, 3, 4, 5}}) {
    SCOPED_TRACE(::testing::PrintToString(shape));
    Ref<Tensor> t = new Tensor(TensorType::u16, shape);
    const auto src = iotaOf<uint16_t>(static_cast<size_t>(t->elementCount()));
    std::vector<uint16_t> nchw(src.size()), back(src.size());
    // These conversions work on plain buffers, destination first. The tensor supplies only shape
    // and element type, so both buffers must hold all its elements.
    t->convertToNchw(nchw.data(), src.data());
    t->convertToNhwc(back.data(), nchw.data());
    EXPECT_EQ(back, src);
    // A shape of three dimensions is treated as a batch of one, and counting the others from the
    // end lets one check serve both ranks.
    const int64_t n = shape.size() == 4 ? shape[0] : 1;
    const int64_t H = shape[shape.size() - 3], W = shape[shape.size() - 2], C = shape.back();
    // For shape {3, 4, 5}, the element at y = 1, x = 2, c = 3 sits at (1 * 4 + 2) * 5 + 3 = 33
    // with channels last and at (3 * 3 + 1) * 4 + 2 = 42 with channels first. The round trip alone
    // would also pass if both conversions did nothing.
    for (int64_t b = 0; b < n; ++b)
      for (int64_t c = 0; c < C; ++c)
        for (int64_t y = 0; y < H; ++y)
          for (int64_t x = 0; x < W; ++x)
            ASSERT_EQ(nchw[static_cast<size_t>(((b * C + c) * H + y) * W + x)],
                      src[static_cast<size_t>(((b * H + y) * W + x) * C + c)]);
  }
  Ref<Tensor> flat = new Tensor(TensorType::f32, {2, 3});
  float a[6] = {}, b[6] = {};
  EXPECT_EQ(failureOf([&] { flat->convertToNchw(a, b); }), "NCHW conversion - bad size");
  EXPECT_EQ(failureOf([&] { flat->convertToNhwc(a, b); }), "NHWC conversion - bad size");
}

TEST(TensorLayout, ResizeAxis) {
  Ref<Tensor> abc = make<float>(TensorType::f32, {3}, {1, 2, 3});
  struct Case {
    uint64_t length, offset;
    std::vector<float> want;
  } cases[] = {
      {5, 1, {0, 1, 2, 3, 0}}, {5, 0, {1, 2, 3, 0, 0}}, {5, 9, {0, 0, 1, 2, 3}},
      {2, 1, {2, 3}},          {2, 5, {2, 3}},          {2, 0, {1, 2}},
      {3, 7, {1, 2, 3}},       {0, 0, {}},
  };
  // When growing, the offset is the number of zeros placed in front; when shrinking, it is the
  // number of leading elements dropped. Either way it is limited to the difference in length: 3 to
  // 5 with offset 9 puts 2 zeros in front, and 3 to 2 with offset 5 drops 1 element. With equal
  // lengths it has no effect.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " offset " << c.offset);
    Ref<Tensor> r = own(abc->resizeAxis(0, c.length, c.offset));
    EXPECT_EQ(r->shape(), Shape{static_cast<int64_t>(c.length)});
    EXPECT_EQ(values<float>(*r), c.want);
  }
  // A middle axis: every outer block is resized alike.
  Ref<Tensor> t = make<int16_t>(TensorType::s16, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
  // Axis 1 grows from 2 to 3 with offset 1, so each of the two outer blocks gets one zero row of
  // two elements in front of its own four values.
  Ref<Tensor> grown = own(t->resizeAxis(1, 3, 1));
  EXPECT_EQ(grown->shape(), (Shape{2, 3, 2}));
  EXPECT_EQ(values<int16_t>(*grown), (std::vector<int16_t>{0, 0, 1, 2, 3, 4, 0, 0, 5, 6, 7, 8}));
  // The temporary Ref keeps the source alive until the end of the full expression, by which time
  // `own` holds the result.
  Ref<Tensor> fromEmpty = own(Ref<Tensor>(new Tensor(TensorType::u8, {2, 0}))->resizeAxis(1, 2, 0));
  EXPECT_EQ(values<uint8_t>(*fromEmpty), (std::vector<uint8_t>{0, 0, 0, 0}));

  EXPECT_EQ(failureOf([&] { abc->resizeAxis(1, 2, 0); }), "resizeAxis - axis out of bounds");
  // Negative axes are refused; they do not count from the end.
  EXPECT_EQ(failureOf([&] { abc->resizeAxis(-1, 2, 0); }), "resizeAxis - axis out of bounds");
  // As an unsigned value, -2 is 2^64 - 2, more than a signed 64-bit dimension can hold.
  EXPECT_EQ(failureOf([&] { abc->resizeAxis(0, static_cast<uint64_t>(-2), 0); }), "resizeAxis - bad size");
}

TEST(TensorLayout, Rotate180) {
  // 2 x 2 pixels of 2 channels: pixel (0,0) = {1,2} moves to (1,1).
  const std::vector<uint8_t> px{1, 2, 3, 4, 5, 6, 7, 8};
  // The order of pixels is reversed but the channels inside each pixel are not: {7, 8} comes
  // first, not {8, 7}.
  const std::vector<uint8_t> turned{7, 8, 5, 6, 3, 4, 1, 2};
  Ref<Tensor> t = make<uint8_t>(TensorType::u8, {2, 2, 2}, px);
  Ref<Tensor> out = t->rotate180(false);
  EXPECT_NE(out.get(), t.get());
  EXPECT_EQ(values<uint8_t>(*out), turned);
  EXPECT_EQ(values<uint8_t>(*t), px);
  Ref<Tensor> same = t->rotate180(true);
  EXPECT_EQ(same.get(), t.get());
  EXPECT_EQ(values<uint8_t>(*t), turned);

  // Odd pixel counts keep the middle pixel; in place equals out of place.
  Ref<Tensor> odd = make<double>(TensorType::f64, {3, 3}, iotaOf<double>(9));
  // The copy must be made before the in-place call, which overwrites the values it is computed
  // from.
  Ref<Tensor> copy = odd->rotate180(false);
  odd->rotate180(true);
  EXPECT_EQ(values<double>(*odd), values<double>(*copy));
  EXPECT_EQ(values<double>(*odd), (std::vector<double>{8, 7, 6, 5, 4, 3, 2, 1, 0}));

  Ref<Tensor> line = new Tensor(TensorType::f32, {4});
  EXPECT_EQ(failureOf([&] { line->rotate180(true); }), "rotate180 - must be 2 or 3 dimensions");
  Ref<Tensor> none = new Tensor(TensorType::f32, {0, 3, 2});
  EXPECT_EQ(none->rotate180(false)->elementCount(), 0);
  // Pixels without channels: six of them, each of no bytes, in both forms.
  Ref<Tensor> hollow = new Tensor(TensorType::u8, {2, 3, 0});
  EXPECT_EQ(hollow->rotate180(false)->shape(), (Shape{2, 3, 0}));
  EXPECT_EQ(hollow->rotate180(true).get(), hollow.get());
  EXPECT_EQ(hollow->shape(), (Shape{2, 3, 0}));
}

TEST(TensorLayout, CropAndScaleSamplesNearest) {
  Ref<Tensor> img = make<float>(TensorType::f32, {4, 4, 1}, iotaOf<float>(16));
  // Each output pixel takes one source pixel without averaging: rows and columns 0 and 2 are
  // sampled, giving 0, 2, 2 * 4 + 0 = 8 and 2 * 4 + 2 = 10. Averaging the first 2 x 2 block would
  // give 2.5.
  Ref<Tensor> down = own(img->cropAndScale(2, 2, nullptr));
  EXPECT_EQ(down->shape(), (Shape{2, 2, 1}));
  EXPECT_EQ(values<float>(*down), (std::vector<float>{0, 2, 8, 10}));

  Ref<Tensor> small = make<float>(TensorType::f32, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
  // Doubling both sides repeats each source pixel twice along a row and each row twice, and the
  // two channels of a pixel stay together.
  Ref<Tensor> up = own(small->cropAndScale(4, 4, nullptr));
  EXPECT_EQ(values<float>(*up), (std::vector<float>{1, 2, 1, 2, 3, 4, 3, 4, 1, 2, 1, 2, 3, 4, 3, 4,
                                                    5, 6, 5, 6, 7, 8, 7, 8, 5, 6, 5, 6, 7, 8, 7, 8}));

  Ref<Tensor> reuse = new Tensor(TensorType::f32, {2, 2, 1});
  EXPECT_EQ(img->cropAndScale(2, 2, reuse.get()), reuse.get());
  EXPECT_EQ(values<float>(*reuse), (std::vector<float>{0, 2, 8, 10}));
  Ref<Tensor> wrongShape = new Tensor(TensorType::f32, {2, 3, 1});
  // Width 2 and height 2 need {2, 2, 1}. The {2, 3, 1} tensor does not match, so a new output is
  // made instead of an error being raised.
  Ref<Tensor> made = own(img->cropAndScale(2, 2, wrongShape.get()));
  EXPECT_NE(made.get(), wrongShape.get());

  Ref<Tensor> bytes = new Tensor(TensorType::u8, {4, 4, 1});
  EXPECT_EQ(failureOf([&] { bytes->cropAndScale(2, 2, nullptr); }), "cropAndScale - only Float32 supported");
  Ref<Tensor> flat = new Tensor(TensorType::f32, {4, 4});
  EXPECT_EQ(failureOf([&] { flat->cropAndScale(2, 2, nullptr); }),
            "cropAndScale - only images of dim 3 are supported");
  // A target height of 0 is accepted and gives an empty result.
  Ref<Tensor> nothing = own(img->cropAndScale(3, 0, nullptr));
  EXPECT_EQ(nothing->elementCount(), 0);
}

// An image with no rows or no columns has no pixel to sample: every output
// pixel is zero, in a new output and in a reused one that held other values.
TEST(TensorLayout, CropAndScaleOfAnImageWithoutPixelsGivesZeros) {
  // The three shapes lack rows, columns, and both. For each, the requested output of 3 by 2 still
  // has six pixels to fill.
  const Shape empties[] = {{0, 3, 40}, {3, 0, 40}, {0, 0, 2}};
  for (const Shape& shape : empties) {
    SCOPED_TRACE(testing::PrintToString(shape));
    Ref<Tensor> img = new Tensor(TensorType::f32, shape);
    const int64_t channels = shape[2];
    Ref<Tensor> made = own(img->cropAndScale(3, 2, nullptr));
    EXPECT_EQ(made->shape(), (Shape{2, 3, channels}));
    EXPECT_EQ(values<float>(*made), std::vector<float>(static_cast<size_t>(6 * channels), 0.0f));

    Ref<Tensor> reuse = make<float>(TensorType::f32, {2, 3, channels},
                                    std::vector<float>(static_cast<size_t>(6 * channels), 7.0f));
    EXPECT_EQ(img->cropAndScale(3, 2, reuse.get()), reuse.get());
    EXPECT_EQ(values<float>(*reuse), std::vector<float>(static_cast<size_t>(6 * channels), 0.0f));
  }
}

TEST(TensorLayout, GetChannel) {
  Ref<Tensor> img = make<int16_t>(TensorType::s16, {2, 2, 3}, iotaOf<int16_t>(12));
  Ref<Tensor> g = img->getChannel(1, false);
  EXPECT_EQ(g->shape(), (Shape{2, 2}));
  // With three channels, channel 1 of pixel p is at 3 * p + 1, hence 1, 4, 7 and 10.
  EXPECT_EQ(values<int16_t>(*g), (std::vector<int16_t>{1, 4, 7, 10}));
  // The flag keeps the channel axis with size 1, where the call above drops it.
  Ref<Tensor> kept = img->getChannel(2, true);
  EXPECT_EQ(kept->shape(), (Shape{2, 2, 1}));
  EXPECT_EQ(values<int16_t>(*kept), (std::vector<int16_t>{2, 5, 8, 11}));

  // 2^64 - 1 has no exact float64 value, so it survives only if elements are moved without passing
  // through floating point.
  Ref<Tensor> wide = make<uint64_t>(TensorType::u64, {1, 2, 2}, {~0ull, 1, 2, 3});
  EXPECT_EQ(values<uint64_t>(*wide->getChannel(0, false)), (std::vector<uint64_t>{~0ull, 2}));

  EXPECT_EQ(failureOf([&] { img->getChannel(3, false); }), "getChannel - channel out of range");
  EXPECT_EQ(failureOf([&] { img->getChannel(-1, false); }), "getChannel - channel out of range");
  Ref<Tensor> flat = new Tensor(TensorType::s16, {2, 3});
  EXPECT_EQ(failureOf([&] { flat->getChannel(0, false); }), "getChannel - not an image");
  Ref<Tensor> noChannels = new Tensor(TensorType::s16, {2, 2, 0});
  // With no channels, even index 0 is out of range.
  EXPECT_EQ(failureOf([&] { noChannels->getChannel(0, false); }), "getChannel - channel out of range");
}

TEST(TensorLayout, KeepOneChannel) {
  Ref<Tensor> rgb = make<uint8_t>(TensorType::u8, {1, 2, 3}, {10, 20, 30, 40, 50, 60});
  Ref<Tensor> k = rgb->keepOneChannel(2);
  EXPECT_EQ(k->shape(), rgb->shape());
  EXPECT_EQ(values<uint8_t>(*k), (std::vector<uint8_t>{0, 0, 30, 0, 0, 60}));
  // The last axis is the channel axis at any rank tried here. Shape {4} is therefore one pixel of
  // four channels, not two pixels of two, and only the element at index 1 survives.
  Ref<Tensor> pairs = make<float>(TensorType::f32, {4}, {1, 2, 3, 4});
  EXPECT_EQ(values<float>(*pairs->keepOneChannel(1)), (std::vector<float>{0, 2, 0, 0}));

  EXPECT_EQ(failureOf([&] { rgb->keepOneChannel(3); }), "keepOneChannel - channel out of range");
  Ref<Tensor> noChannels = new Tensor(TensorType::u8, {2, 0});
  EXPECT_EQ(failureOf([&] { noChannels->keepOneChannel(0); }), "keepOneChannel - channel out of range");
  // Channel 1 is valid because the last axis has size 3; having no pixels is not an error.
  Ref<Tensor> noPixels = new Tensor(TensorType::u8, {0, 3});
  EXPECT_EQ(noPixels->keepOneChannel(1)->elementCount(), 0);
}

TEST(TensorLayout, SetSliceCompletesEmptyLists) {
  Ref<Tensor> src = make<float>(TensorType::f32, {2, 3}, {1, 2, 3, 4, 5, 6});
  // Replaces the fifth value with a NaN that carries a payload. The comparison below is by bytes
  // because NaN never equals itself, and because a copy between equal types must keep the payload.
  uint32_t nanBits = 0x7FC0BEEF;
  std::memcpy(src->cpuUpdate<float>() + 4, &nanBits, 4);
  Ref<Tensor> dst = new Tensor(TensorType::f32, {2, 3});
  dst->setSlice({}, {}, src, {});
  EXPECT_EQ(std::memcmp(dst->cpuRead(), src->cpuRead(), 24), 0);

  // The completed end is the largest block fitting both tensors.
  Ref<Tensor> big = make<int32_t>(TensorType::s32, {3, 4}, std::vector<int32_t>(12, -1));
  // From {1, 2} the destination has room for 2 x 2, and the source offers 2 x 3, so a 2 x 2 block
  // is copied: 1, 2 into the second row and 4, NaN into the third.
  big->setSlice({1, 2}, {}, src, {});
  // (the NaN truncates to the most negative value)
  EXPECT_EQ(values<int32_t>(*big), (std::vector<int32_t>{-1, -1, -1, -1, -1, -1, 1, 2, -1, -1, 4, INT32_MIN}));
  Ref<Tensor> small = make<int32_t>(TensorType::s32, {1, 2}, {0, 0});
  // The offset applies to the source: from {1, 2} only its last element, 6, remains, so one
  // element is written and the other stays 0.
  small->setSlice({}, {}, src, {1, 2});
  EXPECT_EQ(values<int32_t>(*small), (std::vector<int32_t>{6, 0}));
}

TEST(TensorLayout, SetSliceOverlapWithinOneTensor) {
  Ref<Tensor> t = make<int32_t>(TensorType::s32, {6}, {0, 1, 2, 3, 4, 5});
  // Elements are copied in ascending order straight from the shared storage: t[1] takes 0 from
  // t[0], then t[2] takes the 0 just written to t[1], and so on. Copying through a buffer would
  // give {0, 0, 1, 2, 3, 4}, so changing the order or buffering changes this result.
  t->setSlice({1}, {6}, t, {0});
  EXPECT_EQ(values<int32_t>(*t), (std::vector<int32_t>{0, 0, 0, 0, 0, 0}));
}

TEST(TensorLayout, SetSliceFloat16) {
  Ref<Tensor> h = make<uint16_t>(TensorType::f16, {3}, {0x3E00 /* 1.5 */, 0x7E01 /* NaN */, 0xC000 /* -2 */});
  Ref<Tensor> hh = new Tensor(TensorType::f16, {3});
  // Between two Float16 tensors the bit patterns are kept, including that of the NaN, while the
  // Float32 and Int8 cases below convert values.
  hh->setSlice({}, {}, h, {});
  EXPECT_EQ(values<uint16_t>(*hh), (std::vector<uint16_t>{0x3E00, 0x7E01, 0xC000}));
  Ref<Tensor> f = new Tensor(TensorType::f32, {3});
  f->setSlice({}, {}, h, {});
  EXPECT_EQ(values<float>(*f)[0], 1.5f);
  EXPECT_EQ(values<float>(*f)[2], -2.0f);
  Ref<Tensor> back = new Tensor(TensorType::f16, {2});
  back->setSlice({}, {}, make<int8_t>(TensorType::s8, {2}, {3, -1}), {});
  EXPECT_EQ(values<uint16_t>(*back), (std::vector<uint16_t>{0x4200, 0xBC00}));
}

struct SliceFailure {
  Shape dstShape, srcShape, start, end, offset;
  const char* message;
  const char* printed;  // diagnostic lines, or "" for none
};

TEST(TensorLayout, SetSliceChecks) {
  // Each of the three lists must be empty or have one entry per dimension. The bounds cover both
  // tensors: offset 1 plus length 2 exceeds a source of 2 although the destination has room. In
  // the last case dimension 3 fails, yet the printout shows only the first three dimensions.
  const SliceFailure cases[] = {
      {{2, 3}, {6}, {}, {}, {}, "setSlice - mismatching dimensions", ""},
      {{2, 3}, {2, 3}, {0}, {}, {}, "setSlice - invalid start dimension", ""},
      {{2, 3}, {2, 3}, {}, {}, {0, 0, 0}, "setSlice - bad offset dimension", ""},
      {{2, 3}, {2, 3}, {0, 0}, {1}, {}, "setSlice - bad end dimension", ""},
      {{2, 3}, {2, 3}, {1, 2}, {1, 1}, {}, "setSlice - negative overlay", ""},
      {{2, 3}, {2, 3}, {0, 0}, {2, 4}, {}, "setSlice - out of bounds",
       "Index 1\nstart: 0 0\nend  : 2 4\nshape  : 2 3\noffset : 0 0\nsrc shape : 2 3\n"},
      {{4}, {2}, {0}, {2}, {1}, "setSlice - out of bounds",
       "Index 0\nstart: 0\nend  : 2\nshape  : 4\noffset : 1\nsrc shape : 2\n"},
      // A negative offset is a huge unsigned value, never wrapped back in range.
      {{4}, {4}, {0}, {2}, {-1}, "setSlice - out of bounds",
       "Index 0\nstart: 0\nend  : 2\nshape  : 4\noffset : -1\nsrc shape : 4\n"},
      {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {}, {}, {}, "setSlice - only supports dimensions <= 4", ""},
      {{5, 2, 2, 2}, {5, 2, 2, 2}, {}, {1, 2, 2, 9}, {}, "setSlice - out of bounds",
       "Index 3\nstart: 0 0 0\nend  : 1 2 2\nshape  : 5 2 2\noffset : 0 0 0\nsrc shape : 5 2 2\n"},
  };
  for (const SliceFailure& c : cases) {
    SCOPED_TRACE(c.message);
    Ref<Tensor> dst = new Tensor(TensorType::u8, c.dstShape);
    Ref<Tensor> src = new Tensor(TensorType::u8, c.srcShape);
    // Different fill values for destination and source make any copied element visible afterwards.
    std::memset(dst->cpuWrite(), 7, static_cast<size_t>(dst->byteSize()));
    std::memset(src->cpuWrite(), 9, static_cast<size_t>(src->byteSize()));
    ::testing::internal::CaptureStdout();
    // The diagnostic lines go to standard output, apart from the failure message, so output is
    // captured around this call and both are compared.
    const std::string failure = failureOf([&] { dst->setSlice(c.start, c.end, src, c.offset); });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(failure, c.message);
    // The destination still holds only 7s, so a refused call must finish its checks before it
    // writes the first element.
    EXPECT_EQ(values<uint8_t>(*dst), std::vector<uint8_t>(static_cast<size_t>(dst->elementCount()), 7));
  }
  Ref<Tensor> t = new Tensor(TensorType::u8, {2});
  EXPECT_EQ(failureOf([&] { t->setSlice({}, {}, nullptr, {}); }), "setSlice - no source tensor");
}

}  // namespace
}  // namespace tessel
