// Tensor members: transform, clip, threshold, the conversions to Float32,
// Float16 and UInt8, and the affine record's inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "CoreTestSupport.h"
#include "MockAccelerator.h"
#include "support/NativeTensors.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/core/Transform.h"

namespace tessel {
namespace {

using coretest::failureOf;

using testhost::tensorOf;

using testhost::elementsOf;

// A tensor whose newest contents are `values` on a mock accelerator (the CPU
// copy holds zeros).
template <class T>
Ref<Tensor> onAccelerator(TensorType type, const std::vector<T>& values, Ref<coretest::MockAccelerator>& acc) {
  // Each call puts a new accelerator into the caller's `acc`. A tensor made by an earlier call
  // keeps its own, because its data block holds a reference to it.
  acc = new coretest::MockAccelerator();
  Ref<Tensor> t = new Tensor(type, {static_cast<int64_t>(values.size())});
  // Zeroing first gives the CPU copy known contents that differ from `values`, so an operation
  // that reads the stale copy shows up as results computed from zeros.
  t->zero();
  // The flags ask for a buffer without its contents but for writing, so nothing is uploaded and
  // the CPU copy stops being current.
  AcceleratorBuffer b = t->data()->getAccelerator(t.get(), acc.get(), false, true, LayoutNhwc);
  std::memcpy(acc->bytes(b).data(), values.data(), values.size() * sizeof(T));
  return t;
}

const TensorType kOwnType = tensorTypeFromCode(-1);

TEST(TensorConversionOps, Transform) {
  auto f = tensorOf<float>(TensorType::f32, {0.2f, -1.0f}, {1, 2});
  // The offset is added before scaling: (0.2 + 0.5) * 2 = 1.4 truncates to 1, and (-1 + 0.5) * 2 =
  // -1 saturates to 0.
  Ref<Tensor> u8 = f->transform(0.5, 2.0, false, TensorType::u8);
  EXPECT_NE(u8.get(), f.get());
  EXPECT_EQ(u8->type(), TensorType::u8);
  EXPECT_EQ(u8->shape(), (Shape{1, 2}));
  EXPECT_EQ(elementsOf<uint8_t>(*u8), (std::vector<uint8_t>{1, 0}));
  // The source must be unchanged here, since the in-place case below starts from the same two
  // values.
  EXPECT_EQ(elementsOf<float>(*f), (std::vector<float>{0.2f, -1.0f}));

  auto h = tensorOf<uint16_t>(TensorType::f16, {0x5CB0});  // 300
  // 300 lies above the int8 range, so it saturates to 127 rather than wrapping to 44.
  EXPECT_EQ(elementsOf<int8_t>(*h->transform(0.0, 1.0, false, TensorType::s8)), (std::vector<int8_t>{127}));

  // A negative type is the tensor's own; in place only with that type.
  Ref<Tensor> same = f->transform(1.0, 10.0, true, kOwnType);
  // From here on `f` holds {12, 0}: (0.2 + 1) * 10 and (-1 + 1) * 10. The two cases that follow
  // build on these values.
  EXPECT_EQ(same.get(), f.get());
  EXPECT_EQ(elementsOf<float>(*f), (std::vector<float>{12.0f, 0.0f}));
  // In place is requested, but Int32 differs from the Float32 of `f`, so the result has to be a
  // separate tensor and `f` keeps its contents.
  Ref<Tensor> other = f->transform(0.0, 1.0, true, TensorType::s32);
  EXPECT_NE(other.get(), f.get());
  EXPECT_EQ(elementsOf<int32_t>(*other), (std::vector<int32_t>{12, 0}));
  Ref<Tensor> copy = f->transform(0.0, 0.5, false, kOwnType);
  EXPECT_NE(copy.get(), f.get());
  EXPECT_EQ(elementsOf<float>(*copy), (std::vector<float>{6.0f, 0.0f}));

  // A NaN offset through the saturating path.
  auto i = tensorOf<int32_t>(TensorType::s32, {1, 2});
  // NaN has no integer value. The expected result is the most negative int32 for each element,
  // whatever the element was.
  EXPECT_EQ(elementsOf<int32_t>(*i->transform(std::nan(""), 1.0, true, kOwnType)),
            (std::vector<int32_t>{INT32_MIN, INT32_MIN}));
}

TEST(TensorConversionOps, InPlaceWorksOnNewerAcceleratorData) {
  Ref<coretest::MockAccelerator> acc;
  auto t = onAccelerator<float>(TensorType::f32, {1.0f, 2.0f}, acc);
  // Transforming in place has to fetch the accelerator's data first: (1 + 1) * 2 = 4 and (2 + 1) *
  // 2 = 6. The zeros in the CPU copy would give {2, 2}. Afterwards the CPU copy is the newest, so
  // the accelerator's must be marked stale.
  t->transform(1.0, 2.0, true, kOwnType);
  EXPECT_FALSE(t->data()->acceleratorCurrent());
  EXPECT_EQ(elementsOf<float>(*t), (std::vector<float>{4.0f, 6.0f}));

  auto c = onAccelerator<int16_t>(TensorType::s16, {-9, 9}, acc);
  // The stale zeros already lie within [-1, 1] and would come out as {0, 0}, so the expected {-1,
  // 1} proves that the download happened.
  c->clip(-1.0, 1.0, true);
  EXPECT_FALSE(c->data()->acceleratorCurrent());
  EXPECT_EQ(elementsOf<int16_t>(*c), (std::vector<int16_t>{-1, 1}));

  // New outputs read the newer data and leave the accelerator copy valid.
  auto s = onAccelerator<float>(TensorType::f32, {0.7f, 0.2f}, acc);
  EXPECT_EQ(elementsOf<uint8_t>(*s->threshold(0.5, 1)), (std::vector<uint8_t>{1, 0}));
  EXPECT_TRUE(s->data()->acceleratorCurrent());
  EXPECT_EQ(elementsOf<float>(*s->toFloat32(nullptr)), (std::vector<float>{0.7f, 0.2f}));
  // Reusing the tensor itself converts its newest contents.
  auto r = onAccelerator<float>(TensorType::f32, {0.7f, 0.2f}, acc);
  // Source and destination are one tensor here. A write view does not fetch, so taking it before
  // the read view would drop the accelerator's contents and leave the zeros.
  Ref<Tensor> self = r->toFloat32(r);
  EXPECT_EQ(self.get(), r.get());
  EXPECT_EQ(elementsOf<float>(*r), (std::vector<float>{0.7f, 0.2f}));
}

TEST(TensorConversionOps, Clip) {
  auto t = tensorOf<int8_t>(TensorType::s8, {-10, 3, 10});
  // For an integer tensor the bounds lose their fraction toward zero, so -5.5 and 5.5 act as -5
  // and 5.
  Ref<Tensor> out = t->clip(-5.5, 5.5, false);
  EXPECT_NE(out.get(), t.get());
  EXPECT_EQ(elementsOf<int8_t>(*out), (std::vector<int8_t>{-5, 3, 5}));
  EXPECT_EQ(elementsOf<int8_t>(*t), (std::vector<int8_t>{-10, 3, 10}));
  // The comparison comes before the narrowing: all three values are below 200, become 200, and are
  // stored in int8 as 200 - 256 = -56. Bounds narrowed first would be -56 and 44, and would leave
  // the values as they were.
  EXPECT_EQ(t->clip(200, 300, true).get(), t.get());
  EXPECT_EQ(elementsOf<int8_t>(*t), (std::vector<int8_t>{-56, -56, -56}));  // the bound truncated and narrowed
}

TEST(TensorConversionOps, Threshold) {
  auto t = tensorOf<float>(TensorType::f32, {0.2f, 0.5f, 0.7f}, {3, 1});
  // The threshold itself counts as on: 0.5 is exact in binary, so the middle element equals it and
  // gets 255.
  Ref<Tensor> out = t->threshold(0.5, 255);
  EXPECT_EQ(out->type(), TensorType::u8);
  EXPECT_EQ(out->shape(), (Shape{3, 1}));
  EXPECT_EQ(elementsOf<uint8_t>(*out), (std::vector<uint8_t>{0, 255, 255}));
  // The on value is the low 8 bits of the argument.
  EXPECT_EQ(elementsOf<uint8_t>(*t->threshold(0.5, 257)), (std::vector<uint8_t>{0, 1, 1}));
  // 256 has no bits set in its low byte, so elements that pass get 0, just like those that fail.
  // -1 has all eight set and gives 255.
  EXPECT_EQ(elementsOf<uint8_t>(*t->threshold(0.5, 256)), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(elementsOf<uint8_t>(*t->threshold(0.5, -1)), (std::vector<uint8_t>{0, 255, 255}));
}

TEST(TensorConversionOps, ToFloat32Reuse) {
  auto t = tensorOf<int32_t>(TensorType::s32, {1, -2, 3, 4}, {2, 2});
  Ref<Tensor> wrongType = new Tensor(TensorType::s32, {2, 2});
  // An output of the wrong type is ignored rather than refused, and the caller gets a new tensor.
  // Callers must therefore use the returned tensor, not the one they passed.
  Ref<Tensor> out = t->toFloat32(wrongType);
  EXPECT_NE(out.get(), wrongType.get());
  EXPECT_EQ(out->type(), TensorType::f32);
  EXPECT_EQ(elementsOf<float>(*out), (std::vector<float>{1, -2, 3, 4}));
  Ref<Tensor> right = new Tensor(TensorType::f32, {2, 2});
  EXPECT_EQ(t->toFloat32(right).get(), right.get());
  EXPECT_EQ(elementsOf<float>(*right), (std::vector<float>{1, -2, 3, 4}));
  Ref<Tensor> flat = new Tensor(TensorType::f32, {4});  // same count, other shape
  EXPECT_NE(t->toFloat32(flat).get(), flat.get());
  EXPECT_EQ(t->toFloat32(nullptr)->shape(), (Shape{2, 2}));
}

TEST(TensorConversionOps, ToFloat16AndUInt8) {
  auto h = tensorOf<uint16_t>(TensorType::f16, {0x3800, 0x4000, 0xBC00});  // 0.5, 2, -1
  // The factor is applied before the conversion, which truncates and saturates: 0.5 * 255 = 127.5
  // gives 127, 2 * 255 = 510 gives 255, and -255 gives 0.
  Ref<Tensor> u8 = h->toUInt8(255.0f);
  EXPECT_EQ(u8->type(), TensorType::u8);
  EXPECT_EQ(elementsOf<uint8_t>(*u8), (std::vector<uint8_t>{127, 255, 0}));
  EXPECT_EQ(elementsOf<uint8_t>(*h->toUInt8(1.0f)), (std::vector<uint8_t>{0, 2, 0}));
  auto d = tensorOf<double>(TensorType::f64, {2.9, -3.0, 300.0});
  EXPECT_EQ(elementsOf<uint8_t>(*d->toUInt8(1.0f)), (std::vector<uint8_t>{2, 0, 255}));
  // A NaN factor makes each product NaN, which this conversion turns into 0, unlike the Int32
  // transform above.
  EXPECT_EQ(elementsOf<uint8_t>(*d->toUInt8(std::nanf(""))), (std::vector<uint8_t>{0, 0, 0}));
  Ref<Tensor> f16 = d->toFloat16();
  EXPECT_EQ(f16->type(), TensorType::f16);
  // Conversion to Float16 rounds to nearest: 2.9 is 2 * (1 + 460.8 / 1024), so the fraction bits
  // become 461 (0x1CD), where truncation would give 0x1CC.
  EXPECT_EQ(elementsOf<uint16_t>(*f16), (std::vector<uint16_t>{0x41CD, 0xC200, 0x5CB0}));
}

TEST(TensorConversionOps, EmptyTensorsAndUnsupportedTypes) {
  // One zero dimension is enough to leave no elements, while the other one must still survive into
  // the shape of the result.
  Ref<Tensor> empty = new Tensor(TensorType::s16, {2, 0});
  EXPECT_EQ(empty->transform(1.0, 2.0, false, TensorType::f16)->shape(), (Shape{2, 0}));
  EXPECT_EQ(empty->transform(1.0, 2.0, true, kOwnType).get(), empty.get());
  EXPECT_EQ(empty->clip(0, 1, false)->elementCount(), 0);
  EXPECT_EQ(empty->threshold(0, 1)->elementCount(), 0);
  EXPECT_EQ(empty->toFloat32(nullptr)->elementCount(), 0);
  EXPECT_EQ(empty->toFloat16()->elementCount(), 0);
  EXPECT_EQ(empty->toUInt8(2.0f)->elementCount(), 0);

  // A code that passes the kind check but is none of the eleven types.
  const TensorType odd = tensorTypeFromCode(0x1000018);
  Ref<Tensor> t = new Tensor(odd, {2});
  auto f = tensorOf<float>(TensorType::f32, {1.0f});
  // The unsupported type is tried as the destination first and then as the source, since both
  // sides of the conversion need a known type.
  EXPECT_EQ(failureOf([&] { f->transform(0, 1, false, odd); }), "transform - unsupported type");
  EXPECT_EQ(failureOf([&] { t->transform(0, 1, false, TensorType::f32); }), "transform - unsupported type");
  EXPECT_EQ(failureOf([&] { t->clip(0, 1, true); }), "clip - unsupported type");
  EXPECT_EQ(failureOf([&] { t->threshold(0, 1); }), "threshold - unsupported type");
  EXPECT_EQ(failureOf([&] { t->toFloat32(nullptr); }), "toFloat32 - unsupported type");
  EXPECT_EQ(failureOf([&] { t->toFloat16(); }), "toFloat16 - unsupported type");
  EXPECT_EQ(failureOf([&] { t->toUInt8(2.0f); }), "toUInt8 - unsupported type");
}

TEST(TransformRecord, Inverse) {
  // Entries are in the order m00, m01, m10, m11, tx, ty. In the first case the determinant is 2 *
  // 4 = 8, so the diagonal is 4/8 and 2/8, and the translation is -(0.5 * 10) and -(0.25 * 20).
  // With a zero determinant the matrix part is zero and the translation is only negated.
  const struct {
    Transform t;
    Transform expected;
  } cases[] = {
      {{2, 0, 0, 4, 10, 20}, {0.5f, 0, 0, 0.25f, -5, -5}},
      {{0, 0, 0, 0, 3, 4}, {0, 0, 0, 0, -3, -4}},
      // Singular but not zero: still the zero matrix.
      {{1, 2, 2, 4, 1, -1}, {0, 0, 0, 0, -1, 1}},
      {{0, 1, 1, 0, 5, 7}, {-0.0f, 1, 1, -0.0f, -7, -5}},
      // Entries formed in float64, rounded once: 1/3 of 1.
      {{3, 0, 0, 1, 0, 0}, {static_cast<float>(1.0 / 3.0), 0, 0, 1, -0.0f, -0.0f}},
  };
  for (const auto& c : cases) {
    const Transform r = c.t.inverse();
    const float got[] = {r.m00, r.m01, r.m10, r.m11, r.tx, r.ty};
    const float want[] = {c.expected.m00, c.expected.m01, c.expected.m10,
                          c.expected.m11, c.expected.tx,  c.expected.ty};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], want[i]) << "entry " << i << " of inverse of m00=" << c.t.m00;
  }
  // A NaN determinant is not zero: everything becomes NaN.
  const Transform n = Transform{std::nanf(""), 0, 0, 1, 0, 0}.inverse();
  EXPECT_TRUE(std::isnan(n.m00) && std::isnan(n.m11) && std::isnan(n.tx));
  // The round trip of a well-conditioned map.
  const Transform m{1.5f, 0.5f, -0.25f, 2.0f, 3.0f, -4.0f};
  const Transform i = m.inverse();
  const float x = 2.0f, y = 1.0f;
  const float u = m.m00 * x + m.m01 * y + m.tx, v = m.m10 * x + m.m11 * y + m.ty;
  // The point (2, 1) maps to (6.5, -2.5) and must come back. A tolerance is needed because inverse
  // entries such as 2 / 3.125 = 0.64 are not exact in float.
  EXPECT_NEAR(i.m00 * u + i.m01 * v + i.tx, x, 1e-5);
  EXPECT_NEAR(i.m10 * u + i.m11 * v + i.ty, y, 1e-5);
}

}  // namespace
}  // namespace tessel
