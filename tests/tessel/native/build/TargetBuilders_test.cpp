// Point maps, object-position maps, masked planes and plane copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/InProcessNative.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/core/Transform.h"

namespace tessel {
namespace {

using testhost::failureOf;
// Points given in the tests are already target pixel positions under this transform, so the
// expected windows can be read straight off the coordinates.
constexpr Transform kIdentity{1, 0, 0, 1, 0, 0};

// Builds a Float32 tensor with every element equal to `v`; the tests choose fills that their
// builders do not write, so a kept element can be told from a cleared or written one.
Ref<Tensor> filled(Shape s, float v) {
  Ref<Tensor> t = new Tensor(TensorType::f32, std::move(s));
  float* p = t->cpuWrite<float>();
  for (int64_t i = 0; i < t->elementCount(); ++i) p[i] = v;
  return t;
}
// Reads a rank-4 Float32 tensor as item, row, column, channel with channels interleaved. In the
// {1, 20, 20, 2} tensor, y 3, x 3, c 1 is element (3 * 20 + 3) * 2 + 1 = 127. No index is
// range-checked.
float at(const Tensor& t, int64_t y, int64_t x, int64_t c = 0, int64_t item = 0) {
  const auto& s = t.shape();
  return t.cpuRead<float>()[((item * s[1] + y) * s[2] + x) * s[3] + c];
}

class TargetBuilders : public ::testing::Test {
 protected:
  void SetUp() override { testhost::connectInProcess(); }
};

TEST_F(TargetBuilders, PointsChecksClearAndWindow) {
  Ref<Tensor> t = filled({1, 20, 20, 2}, 0.5f);
  // The kernel must have rank 2: {3, 3, 1} is refused although it holds the same nine elements as
  // {3, 3}.
  EXPECT_EQ(failureOf([&] { t->buildPoints(0, 0, filled({3, 3, 1}, 1), kIdentity, nullptr, 0, 1.0f); }),
            "buildPoints - invalid kernel dimension");
  Ref<Tensor> u8k = new Tensor(TensorType::u8, {3, 3});
  EXPECT_EQ(failureOf([&] { t->buildPoints(0, 0, u8k, kIdentity, nullptr, 0, 1.0f); }),
            "buildPoints - kernel should be Float32");
  EXPECT_EQ(failureOf([&] { t->buildPoints(1, 0, filled({3, 3}, 1), kIdentity, nullptr, 0, 1.0f); }),
            "buildPoints - item out of range");
  // Channel 2 of a two-channel target gives the same message as a bad item.
  EXPECT_EQ(failureOf([&] { t->buildPoints(0, 2, filled({3, 3}, 1), kIdentity, nullptr, 0, 1.0f); }),
            "buildPoints - item out of range");
  EXPECT_EQ(at(*t, 0, 0), 0.5f) << "nothing written before the checks";

  t->buildPoints(0, 1, filled({3, 3}, 1), kIdentity, nullptr, 0, 0.5f);
  EXPECT_EQ(at(*t, 3, 3, 1), 0.5f);
  // Points are x, y pairs. The second one's centre lands on column 0, so its 3-wide window covers
  // -1 to 1 and is clipped to columns 0 and 1; a centre at -1 would reach column 0 only.
  const double pts[] = {10, 10, -0.7, 5};
  t->buildPoints(0, 1, filled({3, 3}, 0.75f), kIdentity, pts, 2, 1.0f);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool first = y >= 9 && y <= 11 && x >= 9 && x <= 11;
      const bool second = y >= 4 && y <= 6 && x <= 1;
      EXPECT_EQ(at(*t, y, x, 1), first || second ? 0.75f : 0.f) << x << "," << y;
      // The other channel keeps its fill, so clearing is confined to the channel being built.
      EXPECT_EQ(at(*t, y, x, 0), 0.5f);
    }
  // Overlaps keep the maximum, never the sum.
  Ref<Tensor> k = filled({3, 3}, 1.0f);
  // Element 4 is the centre of the 3 x 3 kernel. At column 10 the first point's centre (2) meets
  // the second's left edge (1): the maximum is 2, a sum would be 3. Column 12 is reached by the
  // second point alone and reads 1.
  k->cpuUpdate<float>()[4] = 2.0f;
  const double two[] = {10, 10, 11, 10};
  t->buildPoints(0, 1, k, kIdentity, two, 2, 1.0f);
  EXPECT_EQ(at(*t, 10, 10, 1), 2.0f);
  EXPECT_EQ(at(*t, 10, 11, 1), 2.0f);
  EXPECT_EQ(at(*t, 10, 12, 1), 1.0f);
}

TEST_F(TargetBuilders, ObjectPositions) {
  for (double R : {2.0, 2.5}) {
    Ref<Tensor> t = filled({1, 12, 12, 1}, 9);
    const double pt[] = {6, 6};
    t->buildObjsPos(0, 0, kIdentity, pt, 1, R, R, 0);
    // The window is K pixels wide from the truncated 6 - R, and distances run from offset R inside
    // it. R = 2 gives columns 4 to 7 around 6, so column 8 stays 0 although it is 2 away. R = 2.5
    // gives columns 3 to 7 around 5.5, not 6.
    const int64_t K = static_cast<int64_t>(2 * R + 0.99999);
    EXPECT_EQ(K, R == 2.0 ? 4 : 5);
    const int64_t c0 = static_cast<int64_t>(6 - R);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) {
        const bool inWin = x >= c0 && x < c0 + K && y >= c0 && y < c0 + K;
        const double d = std::hypot(R - (x - c0), R - (y - c0));
        EXPECT_EQ(at(*t, y, x), inWin && d <= R ? 1.0f : 0.0f) << R << " " << x << "," << y;
      }
  }
  Ref<Tensor> t = filled({1, 12, 12, 1}, 9);
  const double pt[] = {6, 6};
  // Between the radii the value falls as (R - d) / (R - r), so d = 2 gives (3 - 2) / (3 - 1) =
  // 0.5. Pixel 3, 3 is inside the window but about 4.24 from the centre, beyond R, hence 0.
  t->buildObjsPos(0, 0, kIdentity, pt, 1, 3.0, 1.0, 0);  // r = 1, R = 3, window from 3
  EXPECT_EQ(at(*t, 6, 6), 1.0f);                          // d = 0
  EXPECT_EQ(at(*t, 6, 5), 1.0f);                          // d = 1 (exp(0))
  EXPECT_EQ(at(*t, 6, 4), 0.5f);                          // d = 2
  EXPECT_EQ(at(*t, 6, 8), static_cast<float>((3.0 - 2.0) / 2.0));  // d = 2
  EXPECT_EQ(at(*t, 3, 3), 0.0f);
  // Two coincident points leave the whole map 0, even at the centre where one point alone gives 1.
  const double twin[] = {6, 6, 6, 6};
  t->buildObjsPos(0, 0, kIdentity, twin, 2, 2.0, 2.0, 0);
  for (int i = 0; i < 144; ++i) EXPECT_EQ(t->cpuRead<float>()[i], 0.0f);
  EXPECT_EQ(failureOf([&] { t->buildObjsPos(0, 0, kIdentity, pt, 1, INFINITY, 1, 0); }), "buildObjsPos - bad radius");
  // A finite radius can be refused too, not just infinity and NaN.
  EXPECT_EQ(failureOf([&] { t->buildObjsPos(0, 0, kIdentity, pt, 1, 1e6, 1, 0); }), "buildObjsPos - bad radius");
  EXPECT_EQ(failureOf([&] { t->buildObjsPos(0, 0, kIdentity, pt, 1, NAN, 1, 0); }), "buildObjsPos - bad radius");
}

TEST_F(TargetBuilders, PlanesAndChecks) {
  Ref<Tensor> t = filled({2, 2, 3, 2}, 9);
  // With no source the constant itself is written. Each item holds 12 elements and a plane is 2 *
  // 3 = 6 consecutive ones, so item 1 at offset 0 covers elements 12 to 17.
  t->buildMaskedValue(1, 0, nullptr, 0.25, 0);
  const float* p = t->cpuRead<float>();
  for (int i = 0; i < 24; ++i) EXPECT_EQ(p[i], i >= 12 && i < 18 ? 0.25f : 9.f) << i;
  std::vector<float> sv(2 * 6 * 3);
  // Each source value equals its own index, so an expected value names the element that was read.
  for (size_t i = 0; i < sv.size(); ++i) sv[i] = static_cast<float>(i);
  Ref<Tensor> src = new Tensor(TensorType::f32, {2, 2, 3, 3}, sv.data());
  // The second argument is both the element offset in the target item and the source channel:
  // target elements 1 to 6 take source elements 1, 4, 7 and so on, a stride of three channels.
  t->buildDuplicate(0, 1, src, 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(t->cpuRead<float>()[1 + k], static_cast<float>(1 + 3 * k));
  // The first argument picks the item in the source as well, whose items are 18 elements long, so
  // reading starts at 18. The product replaces the earlier 0.25: the first element becomes 18 *
  // 0.5 = 9.
  t->buildMaskedValue(1, 0, src, 0.5, 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(t->cpuRead<float>()[12 + k], static_cast<float>(18 + 3 * k) * 0.5f);

  EXPECT_EQ(failureOf([&] { t->buildDuplicate(2, 0, src, 0); }), "buildDuplicate - item out of range");
  // Six elements from offset 7 would end at 13, past the item's 12.
  EXPECT_EQ(failureOf([&] { t->buildDuplicate(0, 7, src, 0); }), "buildDuplicate - item out of range");
  // Offset 3 still fits the target, but the source has only channels 0 to 2.
  EXPECT_EQ(failureOf([&] { t->buildMaskedValue(1, 3, src, 1, 0); }), "buildMaskedValue - bad source");
  Ref<Tensor> u8 = new Tensor(TensorType::u8, {2, 2, 3, 3});
  EXPECT_EQ(failureOf([&] { t->buildDuplicate(0, 0, u8, 0); }), "buildDuplicate - bad source");
  EXPECT_EQ(failureOf([&] { u8->buildMaskedValue(0, 0, nullptr, 1, 0); }), "buildMaskedValue - bad target");
}

// The plane copy moves 4-byte words unconverted, so a target of any 4-byte
// element type takes a plane of any 4-byte source (a label plane into an
// Int32 target, say); other element sizes are refused.
TEST_F(TargetBuilders, DuplicateCopiesWordsIntoAnyTargetOfFourByteElements) {
  std::vector<int32_t> labels(2 * 2 * 3 * 2);
  // Negative labels make a conversion visible: -1 copied as a word is 0xFFFFFFFF, while -1 as a
  // Float32 is 0xBF800000.
  for (size_t i = 0; i < labels.size(); ++i) labels[i] = -7 * static_cast<int32_t>(i) - 1;
  Ref<Tensor> src = new Tensor(TensorType::s32, {2, 2, 3, 2}, labels.data());
  for (TensorType targetType : {TensorType::s32, TensorType::u32, TensorType::f32}) {
    Ref<Tensor> t = new Tensor(targetType, {2, 2, 3, 2});
    std::memset(t->cpuWrite(), 0x5A, static_cast<size_t>(t->elementCount()) * 4);
    t->buildDuplicate(1, 1, src, 0);  // item 1, channel 1 of a two-channel source
    const auto* words = static_cast<const uint32_t*>(t->cpuRead());
    // The plane fills words 13 to 18 from labels 13, 15, up to 23; the first is -7 * 13 - 1 = -92.
    for (int k = 0; k < 6; ++k)
      EXPECT_EQ(words[12 + 1 + k], static_cast<uint32_t>(labels[12 + 1 + 2 * k])) << static_cast<int>(targetType) << " " << k;
    EXPECT_EQ(words[12], 0x5A5A5A5Au) << "the element before the plane is kept";
    EXPECT_EQ(words[19], 0x5A5A5A5Au) << "the element after the plane is kept";
  }
  for (TensorType targetType : {TensorType::u8, TensorType::s16, TensorType::f64}) {
    Ref<Tensor> t = new Tensor(targetType, {2, 2, 3, 2});
    EXPECT_EQ(failureOf([&] { t->buildDuplicate(0, 0, src, 0); }), "buildDuplicate - bad target");
  }
  // The masked value writes Float32 elements and keeps its Float32 target.
  Ref<Tensor> ints = new Tensor(TensorType::s32, {2, 2, 3, 2});
  EXPECT_EQ(failureOf([&] { ints->buildMaskedValue(0, 0, nullptr, 1, 0); }), "buildMaskedValue - bad target");
}

}  // namespace
}  // namespace tessel
