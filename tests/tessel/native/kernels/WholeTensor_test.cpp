// ReadAllAs, WriteAllFrom and SetNonZero over every element type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tessel/native/core/MockAccelerator.h"
#include "tessel/native/kernels/WholeTensor.h"

namespace tessel {
namespace {

// Quiet NaNs for the conversion cases: depending on the target type they become INT32_MIN, true or
// 2^63 below.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tensor is one-dimensional, with as many elements as the vector. T must have the element
// width of the given type, since the constructor gets a bare pointer; f16 tensors are therefore
// built from uint16_t bit patterns.
template <class T>
Ref<Tensor> tensorOf(TensorType type, const std::vector<T>& values) {
  return new Tensor(type, {static_cast<int64_t>(values.size())}, values.data());
}

template <class T>
std::vector<T> elementsOf(const Tensor& t) {
  const T* p = t.cpuRead<T>();
  return std::vector<T>(p, p + t.elementCount());
}

// The kernel takes the cursor by reference and must leave it one past the last element of the
// tensor. The spare element keeps the buffer non-empty even for an empty tensor, and is dropped
// before the result is compared.
template <class H>
std::vector<HostElem<H>> readAll(const Tensor& t) {
  std::vector<HostElem<H>> out(static_cast<size_t>(t.elementCount()) + 1, HostElem<H>{});
  HostElem<H>* cursor = out.data();
  ReadAllAs<H>::run(t, cursor);
  EXPECT_EQ(cursor, out.data() + t.elementCount());
  out.pop_back();
  return out;
}

// The kernel is given no length, so the vector must hold at least elementCount() values.
template <class H>
void writeAll(const Tensor& t, const std::vector<HostElem<H>>& in) {
  const HostElem<H>* cursor = in.data();
  WriteAllFrom<H>::run(t, cursor);
  EXPECT_EQ(cursor, in.data() + t.elementCount());
}

TEST(ReadAllAs, IntoInt32) {
  // Floats truncate toward zero, so -2.7 gives -2. NaN and 3e9, which is above INT32_MAX, both
  // give INT32_MIN.
  EXPECT_EQ(readAll<s32>(*tensorOf<float>(TensorType::f32, {2.7f, -2.7f, kNaNf, 3e9f})),
            (std::vector<int32_t>{2, -2, INT32_MIN, INT32_MIN}));
  EXPECT_EQ(readAll<s32>(*tensorOf<uint32_t>(TensorType::u32, {4294967295u, 7})), (std::vector<int32_t>{-1, 7}));
  // 64-bit integers keep their low 32 bits: 2^32 + 5 becomes 5.
  EXPECT_EQ(readAll<s32>(*tensorOf<int64_t>(TensorType::s64, {(int64_t{1} << 32) + 5, -1})),
            (std::vector<int32_t>{5, -1}));
  EXPECT_EQ(readAll<s32>(*tensorOf<int8_t>(TensorType::s8, {-128, 127})), (std::vector<int32_t>{-128, 127}));
  EXPECT_EQ(readAll<s32>(*tensorOf<uint16_t>(TensorType::u16, {65535})), (std::vector<int32_t>{65535}));
  EXPECT_EQ(readAll<s32>(*tensorOf<uint16_t>(TensorType::f16, {0xC100, 0x7C00})),  // -2.5, +inf
            (std::vector<int32_t>{-2, INT32_MIN}));
  // Both values leave the int32 range by their fraction alone, so truncation lands exactly on the
  // limits.
  EXPECT_EQ(readAll<s32>(*tensorOf<double>(TensorType::f64, {-2147483648.9, 2147483647.9})),
            (std::vector<int32_t>{INT32_MIN, INT32_MAX}));
}

TEST(ReadAllAs, IntoFloatsAndBools) {
  EXPECT_EQ(readAll<f32>(*tensorOf<int16_t>(TensorType::s16, {-3, 300})), (std::vector<float>{-3.0f, 300.0f}));
  // 2^24 + 1 lies halfway between two floats and rounds to the even one, 16777216.
  EXPECT_EQ(readAll<f32>(*tensorOf<int32_t>(TensorType::s32, {16777217})), (std::vector<float>{16777216.0f}));
  EXPECT_EQ(readAll<f32>(*tensorOf<uint64_t>(TensorType::u64, {UINT64_MAX})),
            (std::vector<float>{18446744073709551616.0f}));
  EXPECT_EQ(readAll<f32>(*tensorOf<double>(TensorType::f64, {1e300})),
            (std::vector<float>{std::numeric_limits<float>::infinity()}));
  EXPECT_EQ(readAll<f64>(*tensorOf<uint32_t>(TensorType::u32, {4294967295u})), (std::vector<double>{4294967295.0}));
  EXPECT_EQ(readAll<f64>(*tensorOf<uint16_t>(TensorType::f16, {0x3555})),
            (std::vector<double>{static_cast<double>(halfToFloat(uint16_t{0x3555}))}));

  // The test is "not equal to zero": -0 compares equal to 0 and gives 0, while NaN compares
  // unequal and gives 1.
  EXPECT_EQ(readAll<bool>(*tensorOf<float>(TensorType::f32, {0.0f, -0.0f, kNaNf, 0.1f})),
            (std::vector<uint8_t>{0, 0, 1, 1}));
  EXPECT_EQ(readAll<bool>(*tensorOf<uint16_t>(TensorType::f16, {0x8000, 0x0001})), (std::vector<uint8_t>{0, 1}));
  // The low 32 bits of 2^40 are all zero, so narrowing to int32 before the test would turn this
  // true into false.
  EXPECT_EQ(readAll<bool>(*tensorOf<int64_t>(TensorType::s64, {int64_t{1} << 40, 0})), (std::vector<uint8_t>{1, 0}));
}

TEST(WriteAllFrom, ConvertsIntoEveryType) {
  auto u8 = tensorOf<uint8_t>(TensorType::u8, {0, 0});
  writeAll<s32>(*u8, {300, -1});
  EXPECT_EQ(elementsOf<uint8_t>(*u8), (std::vector<uint8_t>{44, 255}));

  auto u8b = tensorOf<uint8_t>(TensorType::u8, {0, 0, 0});
  // Truncation comes first, then the wrap to 8 bits: 256 becomes 0, and -1.5 becomes -1 and then
  // 255.
  writeAll<f32>(*u8b, {255.9f, 256.0f, -1.5f});
  EXPECT_EQ(elementsOf<uint8_t>(*u8b), (std::vector<uint8_t>{255, 0, 255}));

  auto u32 = tensorOf<uint32_t>(TensorType::u32, {0, 0});
  // 4e9 fits uint32 but not int32, so the conversion cannot pass through a 32-bit signed value.
  writeAll<f32>(*u32, {-1.0f, 4e9f});
  EXPECT_EQ(elementsOf<uint32_t>(*u32), (std::vector<uint32_t>{4294967295u, 4000000000u}));

  auto u64a = tensorOf<uint64_t>(TensorType::u64, {0});
  writeAll<s32>(*u64a, {-1});
  EXPECT_EQ(elementsOf<uint64_t>(*u64a), (std::vector<uint64_t>{UINT64_MAX}));

  auto u64b = tensorOf<uint64_t>(TensorType::u64, {0, 0, 0, 0});
  // 1.8e19 is above 2^63 but below 2^64 and converts exactly. 2e19 is above 2^64 and gives 2^63,
  // as NaN does, while -1 wraps to all ones.
  writeAll<f64>(*u64b, {1.8e19, 2e19, -1.0, kNaN});
  EXPECT_EQ(elementsOf<uint64_t>(*u64b),
            (std::vector<uint64_t>{18000000000000000000ull, uint64_t{1} << 63, UINT64_MAX, uint64_t{1} << 63}));

  auto s8 = tensorOf<int8_t>(TensorType::s8, {5, 5, 5});
  // Bool input is written as the number in its byte, not reduced to 0 or 1: 255 becomes -1 in int8
  // and stays 255 in int32.
  writeAll<bool>(*s8, {0, 1, 255});
  EXPECT_EQ(elementsOf<int8_t>(*s8), (std::vector<int8_t>{0, 1, -1}));
  auto s32 = tensorOf<int32_t>(TensorType::s32, {5, 5, 5});
  writeAll<bool>(*s32, {0, 1, 255});
  EXPECT_EQ(elementsOf<int32_t>(*s32), (std::vector<int32_t>{0, 1, 255}));

  auto f16 = tensorOf<uint16_t>(TensorType::f16, {0, 0, 0});
  // The largest finite half is 65504, so 1e6 becomes infinity, 0x7C00.
  writeAll<f64>(*f16, {1.5, -2.0, 1e6});
  EXPECT_EQ(elementsOf<uint16_t>(*f16), (std::vector<uint16_t>{0x3E00, 0xC000, 0x7C00}));
  writeAll<bool>(*f16, {1, 0, 2});
  EXPECT_EQ(elementsOf<uint16_t>(*f16), (std::vector<uint16_t>{0x3C00, 0x0000, 0x4000}));

  auto s16 = tensorOf<int16_t>(TensorType::s16, {0});
  // 40000 wraps in 16 bits: 40000 - 65536 = -25536.
  writeAll<f64>(*s16, {40000.0});
  EXPECT_EQ(elementsOf<int16_t>(*s16), (std::vector<int16_t>{-25536}));
}

TEST(WholeTensorKernels, EmptyAndUnknownTypesLeaveTheCursor) {
  Ref<Tensor> empty = new Tensor(TensorType::f32, {0, 3});
  Ref<Tensor> odd = new Tensor(tensorTypeFromCode(0x1000018), {2});  // a 24-bit integer type: no kernel
  // The shape {0, 3} holds 0 * 3 = 0 elements. In both cases each cursor must still point at the
  // start of buf after the call.
  for (Tensor* t : {empty.get(), odd.get()}) {
    int32_t buf[2] = {};
    int32_t* cursor = buf;
    ReadAllAs<s32>::run(*t, cursor);
    EXPECT_EQ(cursor, buf);
    const int32_t* in = buf;
    WriteAllFrom<s32>::run(*t, in);
    EXPECT_EQ(in, buf);
  }
}

TEST(SetNonZero, ReplacesOnlyNonZeroElements) {
  auto f32t = tensorOf<float>(TensorType::f32, {0.0f, -0.0f, kNaNf, 2.0f});
  SetNonZero<f64>::run(*f32t, 7.5);
  auto f = elementsOf<float>(*f32t);
  // Compared by bits, because -0.0f == 0.0f would hide a lost sign.
  EXPECT_EQ(std::bit_cast<uint32_t>(f[1]), 0x80000000u);  // -0 is zero and stays -0
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[2], 7.5f);
  EXPECT_EQ(f[3], 7.5f);

  auto f16t = tensorOf<uint16_t>(TensorType::f16, {0x0000, 0x3C00});
  SetNonZero<f64>::run(*f16t, -2.0);
  EXPECT_EQ(elementsOf<uint16_t>(*f16t), (std::vector<uint16_t>{0x0000, 0xC000}));

  auto u8t = tensorOf<uint8_t>(TensorType::u8, {0, 1, 200});
  // The new value is converted to the element type as in a write: 300 - 256 = 44.
  SetNonZero<s32>::run(*u8t, 300);
  EXPECT_EQ(elementsOf<uint8_t>(*u8t), (std::vector<uint8_t>{0, 44, 44}));

  auto u64t = tensorOf<uint64_t>(TensorType::u64, {0, 9});
  SetNonZero<s64>::run(*u64t, -1);
  EXPECT_EQ(elementsOf<uint64_t>(*u64t), (std::vector<uint64_t>{0, UINT64_MAX}));

  // A member leaves the types it does not serve alone.
  auto s64t = tensorOf<int64_t>(TensorType::s64, {3});
  SetNonZero<s32>::run(*s64t, 1);
  SetNonZero<f64>::run(*s64t, 1.0);
  EXPECT_EQ(elementsOf<int64_t>(*s64t), (std::vector<int64_t>{3}));
}

TEST(WholeTensorKernels, InPlaceWritesFetchAndInvalidateTheAccelerator) {
  Ref<coretest::MockAccelerator> acc = new coretest::MockAccelerator();
  auto t = tensorOf<float>(TensorType::f32, {0, 0, 0});
  // After this call the accelerator holds the current copy, so the values placed in its buffer
  // below count as newer than the zeros on the CPU side.
  AcceleratorBuffer b = t->data()->getAccelerator(t.get(), acc.get(), true, true, LayoutNhwc);
  const float onAcc[] = {0.0f, 4.0f, 5.0f};
  std::memcpy(acc->bytes(b).data(), onAcc, sizeof onAcc);

  SetNonZero<f64>::run(*t, 1.0);  // works on the accelerator's newer values
  // The one download is what makes the result right: the CPU copy was all zeros, and without
  // fetching 4 and 5 there would be nothing to replace.
  EXPECT_EQ(acc->downloads, 1);
  EXPECT_FALSE(t->data()->acceleratorCurrent());
  b = t->data()->getAccelerator(t.get(), acc.get(), true, false, LayoutNhwc);
  float back[3];
  std::memcpy(back, acc->bytes(b).data(), sizeof back);
  EXPECT_EQ(back[0], 0.0f);
  EXPECT_EQ(back[1], 1.0f);
  EXPECT_EQ(back[2], 1.0f);

  writeAll<f64>(*t, {9.0, 8.0, 7.0});
  EXPECT_FALSE(t->data()->acceleratorCurrent());
  // Asking for the buffer again has to bring the CPU's values over, so reading the accelerator's
  // bytes shows whether the write marked them stale.
  b = t->data()->getAccelerator(t.get(), acc.get(), true, false, LayoutNhwc);
  std::memcpy(back, acc->bytes(b).data(), sizeof back);
  EXPECT_EQ(back[2], 7.0f);
}

}  // namespace
}  // namespace tessel
