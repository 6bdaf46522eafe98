// Tensor members: single elements, runs of host values, whole-tensor
// transfers, fills and the conditional set.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "CoreTestSupport.h"
#include "MockAccelerator.h"
#include "support/NativeTensors.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {
namespace {

using coretest::failureOf;

using testhost::tensorOf;

using testhost::elementsOf;

// Integers keep their low 32 bits, so 2^32 + 1 reads as 1 and UINT64_MAX as -1. Floating values
// are cut towards zero, and those that do not fit, NaN included, give INT32_MIN. An unknown
// element type reads as 0 instead of failing.
TEST(TensorAccess, GetAsInt) {
  const struct {
    Ref<Tensor> t;
    int32_t expected;
  } cases[] = {
      {tensorOf<float>(TensorType::f32, {-2.7f}), -2},
      {tensorOf<uint32_t>(TensorType::u32, {4294967295u}), -1},
      {tensorOf<int64_t>(TensorType::s64, {(int64_t{1} << 32) + 1}), 1},
      {tensorOf<uint64_t>(TensorType::u64, {UINT64_MAX}), -1},
      {tensorOf<int8_t>(TensorType::s8, {-5}), -5},
      {tensorOf<uint16_t>(TensorType::u16, {65535}), 65535},
      {tensorOf<uint16_t>(TensorType::f16, {0xC100}), -2},  // -2.5
      {tensorOf<double>(TensorType::f64, {1e10}), INT32_MIN},
      {tensorOf<double>(TensorType::f64, {std::nan("")}), INT32_MIN},
      {new Tensor(tensorTypeFromCode(0x1000018), {1}), 0},  // no such element type
  };
  for (const auto& c : cases) EXPECT_EQ(c.t->getAsInt(0), c.expected) << typeCode(c.t->type());
}

TEST(TensorAccess, WriteValues) {
  // Plain conversion into another type; a byte copy for the same type.
  auto s32 = tensorOf<int32_t>(TensorType::s32, {9, 9, 9, 9});
  // Written from element 1 on, so the 9 in element 0 must survive. 1.9 and -2.9 lose their
  // fractions, and 3e9 is past the int32 range and becomes INT32_MIN.
  const double f64[] = {1.9, -2.9, 3e9};
  s32->writeValues(TensorType::f64, f64, 1, 3);
  EXPECT_EQ(elementsOf<int32_t>(*s32), (std::vector<int32_t>{9, 1, -2, INT32_MIN}));
  const int32_t same[] = {-7};
  s32->writeValues(TensorType::s32, same, 0, 1);
  EXPECT_EQ(s32->cpuRead<int32_t>()[0], -7);

  // Float16 tensors take Float16 values as they are and others through
  // single precision.
  auto f16 = tensorOf<uint16_t>(TensorType::f16, {0, 0, 0});
  // A Float16 NaN with an extra payload bit. A trip through another type could change that bit, so
  // comparing the raw pattern shows that the value was copied.
  const uint16_t halves[] = {0x7E01};
  f16->writeValues(TensorType::f16, halves, 0, 1);
  const float floats[] = {1.5f, -2.0f};
  f16->writeValues(TensorType::f32, floats, 1, 2);
  EXPECT_EQ(elementsOf<uint16_t>(*f16), (std::vector<uint16_t>{0x7E01, 0x3E00, 0xC000}));
  // ...and other tensors take Float16 values through single precision.
  auto u8 = tensorOf<uint8_t>(TensorType::u8, {0});
  // 0xC000 is -2.0 in Float16; stored in an unsigned byte it wraps to 256 - 2 = 254.
  const uint16_t minusTwo[] = {0xC000};
  u8->writeValues(TensorType::f16, minusTwo, 0, 1);
  EXPECT_EQ(u8->cpuRead<uint8_t>()[0], 254);

  EXPECT_EQ(failureOf([&] { s32->writeValues(tensorTypeFromCode(0x1000018), f64, 0, 1); }),
            "writeValues - unsupported type");
  // Four elements: a run of 3 from element 2 would end at 5.
  EXPECT_EQ(failureOf([&] { s32->writeValues(TensorType::f64, f64, 2, 3); }), "writeValues - out of bounds");
  EXPECT_EQ(failureOf([&] { s32->writeValues(TensorType::f64, f64, -1, 1); }), "writeValues - out of bounds");
  EXPECT_EQ(failureOf([&] { s32->writeValues(TensorType::f64, f64, 0, -1); }), "writeValues - out of bounds");
  // Start plus count overflows int64 here, so a bounds check that simply added the two could be
  // fooled by the wrapped sum.
  EXPECT_EQ(failureOf([&] { s32->writeValues(TensorType::f64, f64, INT64_MAX, 2); }), "writeValues - out of bounds");
  // The refused calls changed nothing: these are still the results of the two successful writes.
  EXPECT_EQ(elementsOf<int32_t>(*s32), (std::vector<int32_t>{-7, 1, -2, INT32_MIN}));
  EXPECT_EQ(failureOf([&] { s32->writeValues(TensorType::f64, f64, 4, 0); }), "");  // empty run at the end
}

TEST(TensorAccess, WholeTensorReads) {
  // Both values exceed INT32_MAX, so the signed reads show the same 32 bits reinterpreted.
  auto u32 = tensorOf<uint32_t>(TensorType::u32, {4294967295u, 2147483648u});
  int32_t ints[2];
  u32->readInt32s(ints, 2);
  EXPECT_EQ(ints[0], -1);
  EXPECT_EQ(ints[1], INT32_MIN);

  auto s16 = tensorOf<int16_t>(TensorType::s16, {-3, 300});
  float floats[2];
  s16->readFloat32s(floats, 2);
  EXPECT_EQ(floats[0], -3.0f);
  EXPECT_EQ(floats[1], 300.0f);

  auto f64 = tensorOf<double>(TensorType::f64, {0.1, -0.0});
  // The 42 sits past the tensor's two elements and marks whether the read goes too far.
  double doubles[3] = {0, 0, 42};
  f64->readFloat64s(doubles, 3);  // a longer array keeps its tail
  EXPECT_EQ(doubles[0], 0.1);
  EXPECT_TRUE(std::signbit(doubles[1]));
  EXPECT_EQ(doubles[2], 42);
  uint8_t bools[2];
  // The test is against zero, not a cast to an integer: 0.1 counts as true although it would
  // truncate to 0, and -0.0 counts as false.
  f64->readBools(bools, 2);
  EXPECT_EQ(bools[0], 1);
  EXPECT_EQ(bools[1], 0);

  // The given length must cover the whole tensor; one slot for two elements is refused, with each
  // method naming itself in the message.
  EXPECT_EQ(failureOf([&] { f64->readFloat64s(doubles, 1); }), "readFloat64s - array too short");
  EXPECT_EQ(failureOf([&] { f64->readInt32s(ints, 1); }), "readInt32s - array too short");
  EXPECT_EQ(failureOf([&] { f64->readFloat32s(floats, 1); }), "readFloat32s - array too short");
  EXPECT_EQ(failureOf([&] { f64->readBools(bools, 1); }), "readBools - array too short");
}

TEST(TensorAccess, WholeTensorWrites) {
  auto u32 = tensorOf<uint32_t>(TensorType::u32, {0, 0});
  const int32_t ints[] = {-1, 5};
  u32->writeInt32s(ints, 2);
  EXPECT_EQ(elementsOf<uint32_t>(*u32), (std::vector<uint32_t>{4294967295u, 5}));

  auto u8 = tensorOf<uint8_t>(TensorType::u8, {0, 0});
  // Narrowing keeps the low byte: 300 - 256 = 44, and -1 becomes 255.
  const int32_t wide[] = {300, -1};
  u8->writeInt32s(wide, 2);
  EXPECT_EQ(elementsOf<uint8_t>(*u8), (std::vector<uint8_t>{44, 255}));

  auto f32 = tensorOf<float>(TensorType::f32, {0, 0});
  // 1e300 is beyond the float range and turns into infinity, while 0.1 is rounded to the nearest
  // float.
  const double doubles[] = {0.1, 1e300};
  f32->writeFloat64s(doubles, 2);
  EXPECT_EQ(elementsOf<float>(*f32), (std::vector<float>{0.1f, std::numeric_limits<float>::infinity()}));
  const float floats[] = {2.5f, -0.5f};
  f32->writeFloat32s(floats, 2);
  EXPECT_EQ(elementsOf<float>(*f32), (std::vector<float>{2.5f, -0.5f}));

  auto s8 = tensorOf<int8_t>(TensorType::s8, {0, 0, 0});
  // Bytes are not reduced to 0 or 1 on the way in: 255 arrives in a signed byte as -1.
  const uint8_t bytes[] = {0, 1, 255};
  s8->writeBools(bytes, 3);
  EXPECT_EQ(elementsOf<int8_t>(*s8), (std::vector<int8_t>{0, 1, -1}));

  EXPECT_EQ(failureOf([&] { s8->writeBools(bytes, 2); }), "writeBools - array too short");
  EXPECT_EQ(failureOf([&] { f32->writeFloat32s(floats, 1); }), "writeFloat32s - array too short");
  EXPECT_EQ(failureOf([&] { f32->writeFloat64s(doubles, 0); }), "writeFloat64s - array too short");
  EXPECT_EQ(failureOf([&] { u32->writeInt32s(ints, 1); }), "writeInt32s - array too short");

  // With no elements to move, a null array of length 0 is accepted in both directions.
  Ref<Tensor> empty = new Tensor(TensorType::f32, {0});
  empty->writeFloat32s(nullptr, 0);
  empty->readFloat32s(nullptr, 0);
}

TEST(TensorAccess, FillRange) {
  const double nan = std::nan("");
  // Expected results are bit patterns, so one loop can check all element sizes. Conversion depends
  // on the target: 3e9 fits u32 exactly, but goes to INT32_MIN for s32, and s16 then keeps only
  // the low 16 bits of that, which are 0. In the 64-bit types NaN and 1e20 give the pattern with
  // only the top bit set.
  const struct {
    TensorType type;
    double value;
    uint64_t bits;  // of the filled elements
  } cases[] = {
      {TensorType::s32, 1.5, 1},
      {TensorType::u8, 300.0, 44},
      {TensorType::s8, -1.5, 0xFF},
      {TensorType::s16, 3e9, 0},  // low bits of INT32_MIN
      {TensorType::u32, 3e9, 3000000000u},
      {TensorType::s32, 3e9, 0x80000000u},
      {TensorType::s64, nan, 0x8000000000000000ull},
      {TensorType::u64, 1e20, 0x8000000000000000ull},
      {TensorType::u64, -1.0, UINT64_MAX},
      {TensorType::f32, 0.1, std::bit_cast<uint32_t>(0.1f)},
      {TensorType::f64, nan, std::bit_cast<uint64_t>(nan)},
      {TensorType::f16, 1.5, 0x3E00},
      {TensorType::f16, 0.0, 0},
      {TensorType::f32, -0.0, 0},  // equal to 0: the bytes are cleared
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(typeCode(c.type));
    SCOPED_TRACE(c.value);
    Ref<Tensor> t = new Tensor(c.type, {4});
    const int32_t size = t->elementSize();
    // A non-zero pattern in all four elements makes a stray write to element 0 or 3 visible, and
    // also shows that filling with 0 really clears.
    std::memset(t->cpuWrite(), 0xA5, static_cast<size_t>(t->byteSize()));
    t->fillRange(c.value, 1, 2);
    const unsigned char* p = t->cpuRead<unsigned char>();
    for (int i = 0; i < 4; ++i) {
      uint64_t bits = 0;
      // Copies one element into the low bytes of a zeroed 64-bit word; this matches the table's
      // numbers on a little-endian machine.
      std::memcpy(&bits, p + i * size, static_cast<size_t>(size));
      uint64_t untouched = 0;
      std::memset(&untouched, 0xA5, static_cast<size_t>(size));
      EXPECT_EQ(bits, i == 1 || i == 2 ? c.bits : untouched) << i;
    }
  }
}

TEST(TensorAccess, FillRangeIntZeroAndSetIf) {
  auto u64 = tensorOf<uint64_t>(TensorType::u64, {1, 1});
  // The value is sign-extended to 64 bits, so -1 sets every bit of a u64 element.
  u64->fillRangeInt(-1, 0, 2);
  EXPECT_EQ(elementsOf<uint64_t>(*u64), (std::vector<uint64_t>{UINT64_MAX, UINT64_MAX}));
  auto u16 = tensorOf<uint16_t>(TensorType::u16, {1, 1});
  // 70000 - 65536 = 4464; element 0 lies before the range and stays 1.
  u16->fillRangeInt(70000, 1, 1);
  EXPECT_EQ(elementsOf<uint16_t>(*u16), (std::vector<uint16_t>{1, 4464}));
  auto f16 = tensorOf<uint16_t>(TensorType::f16, {1, 1});
  f16->fillRangeInt(-2, 0, 1);
  EXPECT_EQ(elementsOf<uint16_t>(*f16), (std::vector<uint16_t>{0xC000, 1}));
  auto f32 = tensorOf<float>(TensorType::f32, {1, 1, 1});
  // 16777217 is 2^24 + 1, the first whole number a float cannot hold, and it rounds to 16777216.
  f32->fillRangeInt(16777217, 0, 1);
  f32->fillRangeInt(0, 2, 1);
  EXPECT_EQ(elementsOf<float>(*f32), (std::vector<float>{16777216.0f, 1, 0}));

  f32->zeroRange(0, 1);
  EXPECT_EQ(elementsOf<float>(*f32), (std::vector<float>{0, 1, 0}));
  f32->zero();
  EXPECT_EQ(elementsOf<float>(*f32), (std::vector<float>{0, 0, 0}));

  EXPECT_EQ(failureOf([&] { f32->fillRange(1.0, 2, 2); }), "fillRange - out of bounds");
  EXPECT_EQ(failureOf([&] { f32->fillRangeInt(1, -1, 1); }), "fillRangeInt - out of bounds");
  EXPECT_EQ(failureOf([&] { f32->zeroRange(3, 1); }), "zeroRange - out of bounds");
  Ref<Tensor> odd = new Tensor(tensorTypeFromCode(0x1000018), {2});
  EXPECT_EQ(failureOf([&] { odd->fillRange(1.0, 0, 2); }), "fillRange - unsupported type");
  EXPECT_EQ(failureOf([&] { odd->fillRange(0.0, 0, 2); }), "");  // clearing needs no element type

  // Every element that is not equal to zero is replaced. NaN is not equal to zero, so it is
  // replaced as well.
  auto setIf = tensorOf<float>(TensorType::f32, {0, -1, 0.5f, std::nanf("")});
  setIf->setIf(7);
  EXPECT_EQ(elementsOf<float>(*setIf), (std::vector<float>{0, 7, 7, 7}));
  auto u32 = tensorOf<uint32_t>(TensorType::u32, {0, 1});
  u32->setIf(3e9);  // through a 32-bit truncation
  EXPECT_EQ(elementsOf<uint32_t>(*u32), (std::vector<uint32_t>{0, 0x80000000u}));
  auto s64 = tensorOf<int64_t>(TensorType::s64, {0, 1});
  // Unlike the u32 case above, a 64-bit target receives the full value.
  s64->setIf(-3e9);
  EXPECT_EQ(elementsOf<int64_t>(*s64), (std::vector<int64_t>{0, -3000000000}));
  // 0x8000 is negative zero: it compares equal to zero and so keeps its sign bit. 0x3C00 is 1.0
  // and becomes 0x3800, which is 0.5.
  auto h = tensorOf<uint16_t>(TensorType::f16, {0x8000, 0x3C00});
  h->setIf(0.5);
  EXPECT_EQ(elementsOf<uint16_t>(*h), (std::vector<uint16_t>{0x8000, 0x3800}));
}

// Operations that write part of a tensor work on the accelerator's newer
// contents: the elements they leave alone keep the accelerator's values.
TEST(TensorAccess, PartialWritesKeepNewerAcceleratorData) {
  // The elements left alone are all non-zero, so they differ from a cleared CPU copy and a missing
  // download would show up.
  const float kept[] = {0, 0, 0, 4, 5, 6, 7, 8};
  const float values[] = {0.5f};
  const int32_t classes[] = {1};
  const struct {
    const char* name;
    std::function<void(Tensor&)> write;
    // For setIf this is 8, so no element is compared: it may change any non-zero element, and its
    // row checks only that the accelerator copy stops being current.
    int firstKept;  // elements firstKept .. 7 are left alone
  } cases[] = {
      {"fillRange 0", [](Tensor& t) { t.fillRange(0.0, 0, 3); }, 3},
      {"fillRange", [](Tensor& t) { t.fillRange(2.0, 0, 3); }, 3},
      {"fillRangeInt 0", [](Tensor& t) { t.fillRangeInt(0, 0, 3); }, 3},
      {"fillRangeInt", [](Tensor& t) { t.fillRangeInt(2, 0, 3); }, 3},
      {"zeroRange", [](Tensor& t) { t.zeroRange(0, 3); }, 3},
      {"writeValues", [](Tensor& t) { const double v[] = {1, 2, 3}; t.writeValues(TensorType::f64, v, 0, 3); }, 3},
      {"setIf", [](Tensor& t) { t.setIf(1.0); }, 8},
      {"setColumn", [&](Tensor& t) { t.setColumn(values, 1, 0, 3, 1.0, 0.0, 0); }, 3},
      {"setHot", [&](Tensor& t) { t.setHot(classes, 1, 0, 3); }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<coretest::MockAccelerator> acc = new coretest::MockAccelerator();
    // Two axes of Float32, since setColumn and setHot accept nothing else. Their one row of three
    // columns covers elements 0 to 2, the same ones as the flat ranges.
    Ref<Tensor> t = new Tensor(TensorType::f32, {2, 4});
    AcceleratorBuffer b = t->data()->getAccelerator(t.get(), acc.get(), false, true, LayoutNhwc);
    std::memcpy(acc->bytes(b).data(), kept, sizeof kept);  // newer than the CPU copy
    c.write(*t);
    // After the write the CPU holds the newest data. Were the accelerator still marked current, a
    // later read could bring back the old values.
    EXPECT_FALSE(t->data()->acceleratorCurrent());
    const float* p = t->cpuRead<float>();
    for (int i = c.firstKept; i < 8; ++i) EXPECT_EQ(p[i], kept[i]) << i;
  }

  // A write of the whole tensor fetches nothing.
  Ref<coretest::MockAccelerator> acc = new coretest::MockAccelerator();
  Ref<Tensor> t = new Tensor(TensorType::f32, {3});
  t->data()->getAccelerator(t.get(), acc.get(), false, true, LayoutNhwc);
  const double all[] = {1, 2, 3};
  t->writeValues(TensorType::f64, all, 0, 3);
  t->fillRange(0.0, 0, 3);
  t->zero();
  // All three elements are overwritten, so nothing of the accelerator's contents is needed and a
  // download would be wasted work.
  EXPECT_EQ(acc->downloads, 0);
}

}  // namespace
}  // namespace tessel
