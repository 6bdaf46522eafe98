/*
 * Checks how a tensor derives its strides, element count and byte size from a type and a shape,
 * and which shapes it refuses. Further tests cover where the bytes live: copied from initial
 * values, or in a reference-counted block that several tensors share. The rest read elements back
 * as doubles, compare error texts and reshape in place, where a refused shape must leave the old
 * one standing.
 */
#include "tessel/native/core/Tensor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "CoreTestSupport.h"

namespace tessel {
namespace {

using coretest::failureOf;

TEST(Tensor, EmptyShapeBecomesOneElement) {
  Ref<Tensor> t = new Tensor(TensorType::f32, {});
  EXPECT_EQ(t->typeId(), RefTensor);
  EXPECT_EQ(t->shape(), Shape{1});
  EXPECT_EQ(t->strides(), Shape{1});
  EXPECT_EQ(t->elementCount(), 1);
  EXPECT_EQ(t->byteSize(), 4);
}

TEST(Tensor, DenseRowMajorStrides) {
  Ref<Tensor> t = new Tensor(TensorType::s16, {2, 3, 4});
  // Strides count elements, not bytes: 3*4 = 12, then 4, then 1. The element size enters only in
  // byteSize, 24*2 = 48.
  EXPECT_EQ(t->strides(), (Shape{12, 4, 1}));
  EXPECT_EQ(t->elementCount(), 24);
  EXPECT_EQ(t->elementSize(), 2);
  EXPECT_EQ(t->byteSize(), 48);
  EXPECT_EQ(t->dims(), 3);
  EXPECT_EQ(t->data()->byteSize(), 48);
  EXPECT_FALSE(t->data()->hasCpuBytes());  // allocated on the first view
  EXPECT_EQ(t->quantization(), nullptr);
}

TEST(Tensor, ZeroLengthAxesAreLegal) {
  Ref<Tensor> t = new Tensor(TensorType::f64, {3, 0, 5});
  EXPECT_EQ(t->elementCount(), 0);
  EXPECT_EQ(t->byteSize(), 0);
  // A stride is the product of the lengths further in, so the zero axis clears only the strides
  // outside it: 0*5 = 0, then 5, then 1.
  EXPECT_EQ(t->strides(), (Shape{0, 5, 1}));
  EXPECT_NE(t->cpuWrite(), nullptr);
  t->setShape({0});
  EXPECT_EQ(t->shape(), Shape{0});
}

TEST(Tensor, BadShapesAndSizesFail) {
  struct Case {
    TensorType type;
    Shape shape;
    const char* message;
  };
  // 2^62 times 4 is 2^64, which wraps to 0 in 64 bits; an unchecked product would pass for an
  // empty tensor. The 2^61 doubles below wrap the same way.
  const int64_t big = int64_t{1} << 62;
  const Case cases[] = {
      {TensorType::f32, {2, -1}, "Shape has a negative dimension"},
      {TensorType::f32, {0, -3}, "Shape has a negative dimension"},  // even with no elements
      {TensorType::u8, {big, 4}, "Error creating tensor - bad size"},  // element count beyond 2^63
      {TensorType::f32, {big}, "Error creating tensor - bad size"},   // byte size beyond 2^63
      {TensorType::f64, {int64_t{1} << 61}, "Error creating tensor - bad size"},
      // Beyond the machine's memory (terabytes; asking for them would end
      // the process), though the byte count fits in 64 bits.
      {TensorType::f32, {int64_t{1} << 20, int64_t{1} << 20, 3}, "Error creating tensor - bad size"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf([&] { Tensor t(c.type, c.shape); }), c.message);
}

TEST(Tensor, InitialBytesAreCopied) {
  const int32_t values[] = {1, -2, 3, -4, 5, -6};
  Ref<Tensor> t = new Tensor(TensorType::s32, {2, 3}, values);
  EXPECT_EQ(std::memcmp(t->cpuRead(), values, sizeof values), 0);
  EXPECT_TRUE(t->data()->cpuCurrent());
}

TEST(Tensor, SharedBlock) {
  // 24 bytes hold six floats or 4x6 single bytes, so both tensors fit exactly.
  Ref<TensorData> block = new TensorData(24);
  Ref<Tensor> a = new Tensor(TensorType::f32, {6}, block);
  Ref<Tensor> b = new Tensor(TensorType::u8, {4, 6}, block);
  EXPECT_EQ(a->data(), b->data());
  // One reference is held here and one by each tensor.
  EXPECT_EQ(block->refCount(), 3);
  a->cpuWrite<float>()[0] = 1.5f;
  // 1.5f is 0x3FC00000, stored little-endian as 00 00 C0 3F, so byte 0 reads 0 and byte 3 reads
  // 0x3F.
  EXPECT_EQ(b->getAsDouble(0), 0.0);  // low byte of 1.5f
  EXPECT_EQ(b->getAsDouble(3), 0x3F);
  // A tensor larger than the block it is given would run past the block.
  EXPECT_EQ(failureOf([&] { Tensor t(TensorType::f32, {7}, block); }), "Error creating tensor - data block too small");
  EXPECT_EQ(block->refCount(), 3);
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(block->refCount(), 1);
}

// The list's backing array lasts only for the caller's full expression, so the tensor must copy
// the values.
template <class T>
Ref<Tensor> tensorOf(TensorType type, std::initializer_list<T> values) {
  return new Tensor(type, {static_cast<int64_t>(values.size())}, std::data(values));
}

TEST(Tensor, GetAsDoubleReadsEveryType) {
  EXPECT_EQ(tensorOf<int8_t>(TensorType::s8, {0, -128})->getAsDouble(1), -128.0);
  EXPECT_EQ(tensorOf<int16_t>(TensorType::s16, {-32768})->getAsDouble(0), -32768.0);
  EXPECT_EQ(tensorOf<int32_t>(TensorType::s32, {-7})->getAsDouble(0), -7.0);
  EXPECT_EQ(tensorOf<int64_t>(TensorType::s64, {std::numeric_limits<int64_t>::min()})->getAsDouble(0), -0x1p63);
  EXPECT_EQ(tensorOf<uint8_t>(TensorType::u8, {255})->getAsDouble(0), 255.0);
  EXPECT_EQ(tensorOf<uint16_t>(TensorType::u16, {65535})->getAsDouble(0), 65535.0);
  EXPECT_EQ(tensorOf<uint32_t>(TensorType::u32, {0xFFFFFFFFu})->getAsDouble(0), 4294967295.0);
  // A double has 53 significant bits, so 2^64 - 1 rounds up to 2^64, and 2^63 + 1 in the next
  // check rounds down to 2^63.
  EXPECT_EQ(tensorOf<uint64_t>(TensorType::u64, {~uint64_t{0}})->getAsDouble(0), 0x1p64);
  EXPECT_EQ(tensorOf<uint64_t>(TensorType::u64, {(uint64_t{1} << 63) + 1})->getAsDouble(0), 0x1p63);
  // 0xC100 has the sign bit set, exponent 16 - 15 = 1 and fraction 256/1024, giving -(1.25 * 2) =
  // -2.5.
  EXPECT_EQ(tensorOf<uint16_t>(TensorType::f16, {0x3C00, 0xC100})->getAsDouble(1), -2.5);
  // Widening a float is exact, so the result is the double nearest to 0.1f's own value, which
  // differs from 0.1.
  EXPECT_EQ(tensorOf<float>(TensorType::f32, {0.1f})->getAsDouble(0), static_cast<double>(0.1f));
  EXPECT_EQ(tensorOf<double>(TensorType::f64, {0.1})->getAsDouble(0), 0.1);
  // A type outside the eleven reads as 0.
  Ref<Tensor> odd = new Tensor(tensorTypeFromCode(0x8000000 | 0x1000020), {1});
  *odd->cpuWrite<int32_t>() = 9;
  // The stored 9 is nonzero, so the 0 must come from the type and not from the memory.
  EXPECT_EQ(odd->getAsDouble(0), 0.0);
}

TEST(Tensor, BoundsAndShapeErrors) {
  Ref<Tensor> t = new Tensor(TensorType::f32, {2, 3});
  // The 3 in the message is the length of axis 1; shapeError instead reports the number of axes,
  // here 2.
  EXPECT_EQ(failureOf([&] { t->boundsError(1, 7); }), "BoundsError - component 1 - requested element 7 of 3");
  EXPECT_EQ(failureOf([&] { t->shapeError(3); }), "ShapeError requested shape 3, but has 2");
}

TEST(Tensor, SetShape) {
  Ref<Tensor> t = new Tensor(TensorType::f32, {2, 3});
  t->setShape({3, 2});
  EXPECT_EQ(t->strides(), (Shape{2, 1}));
  // An empty shape flattens to one axis of all six elements, unlike in the constructor, where it
  // means a single element.
  t->setShape({});
  EXPECT_EQ(t->shape(), Shape{6});
  EXPECT_EQ(t->strides(), Shape{1});
  EXPECT_EQ(failureOf([&] { t->setShape({4, 2}); }), "setShape - sizes do not match");
  // The negative check comes first: -2 x -3 would otherwise match.
  EXPECT_EQ(failureOf([&] { t->setShape({-2, -3}); }), "Shape has a negative dimension");
  EXPECT_EQ(failureOf([&] { t->setShape({int64_t{1} << 62, 8}); }), "setShape - sizes do not match");
  EXPECT_EQ(t->shape(), Shape{6});  // failures leave the shape alone
}

}  // namespace
}  // namespace tessel
