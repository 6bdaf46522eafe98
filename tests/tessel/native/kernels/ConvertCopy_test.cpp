// Converting copies of host values into tensor storage.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "tessel/native/kernels/ConvertCopy.h"

namespace tessel {
namespace {

// A value of one element type, held as its bit pattern.
struct Value {
  TensorType type;
  // The value sits in the low bytes and the bytes above it are zero. The comparison with the
  // masked destination relies on that.
  uint64_t bits;
};
// Signed values pass through the unsigned type of the same width, because widening them directly
// would copy the sign into the upper bytes. S8(-1) must give 0xFF, not 64 set bits.
Value S8(int8_t v) { return {TensorType::s8, static_cast<uint8_t>(v)}; }
Value U8(uint8_t v) { return {TensorType::u8, v}; }
Value S16(int16_t v) { return {TensorType::s16, static_cast<uint16_t>(v)}; }
Value U16(uint16_t v) { return {TensorType::u16, v}; }
Value S32(int32_t v) { return {TensorType::s32, static_cast<uint32_t>(v)}; }
Value U32(uint32_t v) { return {TensorType::u32, v}; }
Value S64(int64_t v) { return {TensorType::s64, static_cast<uint64_t>(v)}; }
Value U64(uint64_t v) { return {TensorType::u64, v}; }
Value F16(uint16_t bits) { return {TensorType::f16, bits}; }
Value F32(float v) { return {TensorType::f32, std::bit_cast<uint32_t>(v)}; }
Value F64(double v) { return {TensorType::f64, std::bit_cast<uint64_t>(v)}; }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Expected for a u64 destination when the source is NaN or too large, as with 1e20.
constexpr uint64_t kTwo63 = uint64_t{1} << 63;

std::string describe(const Value& from, const Value& to) {
  char text[96];
  std::snprintf(text, sizeof text, "%08x:%016llx -> %08x", static_cast<unsigned>(typeCode(from.type)),
                static_cast<unsigned long long>(from.bits), static_cast<unsigned>(typeCode(to.type)));
  return text;
}

// Narrow results are the low bits of a wider truncation: 300.7 becomes 300 = 0x12C, whose low byte
// is 44. 3e9 does not fit the signed 32-bit step, which then yields INT32_MIN, so its low 16 bits
// are 0.
TEST(ConvertCopy, PlainConversionPerDestination) {
  const struct {
    Value from, to;
  } cases[] = {
      {F32(300.7f), S8(44)},
      {F32(300.7f), U8(44)},
      {F32(-1.5f), U8(255)},
      {F32(-1.5f), S8(-1)},
      {F32(3e9f), S32(INT32_MIN)},
      {F32(3e9f), U32(3000000000u)},
      {F32(3e9f), S16(0)},
      {F32(3e9f), U16(0)},
      {F64(40000.0), S16(-25536)},
      {F64(-1.0), U32(4294967295u)},
      {F64(-1.0), U64(UINT64_MAX)},
      {F64(kNaN), S8(0)},
      {F64(kNaN), U16(0)},
      {F64(kNaN), U32(0)},
      {F64(kNaN), S32(INT32_MIN)},
      {F64(kNaN), S64(INT64_MIN)},
      {F64(kNaN), U64(kTwo63)},
      {F64(1e20), U64(kTwo63)},
      {F64(1e20), S64(INT64_MIN)},
      {F64(1.8e19), U64(18000000000000000000ull)},
      {F64(9223372036854775808.0), U64(kTwo63)},
      {U32(4294967295u), F32(4294967296.0f)},
      {U32(4294967295u), S64(4294967295)},
      {U32(4294967295u), S32(-1)},
      {S16(-2), U32(4294967294u)},
      {U16(65534), S32(65534)},
      {U64(UINT64_MAX), F64(18446744073709551616.0)},
      {S64(-1), U8(255)},
      {S8(-3), F64(-3.0)},
      {F32(0.1f), F64(static_cast<double>(0.1f))},
      {F64(1e300), F32(std::numeric_limits<float>::infinity())},
      // Float16 both ways, through single precision.
      {F16(0x3E00), S32(1)},  // 1.5 truncates
      {F16(0xC100), U8(254)},  // -2.5 -> -2
      {F64(2.5), F16(0x4100)},
      {S32(-2), F16(0xC000)},
      {F16(0x7E01), F16(0x7E01)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.from, c.to));
    const int32_t size = elementSizeOf(c.to.type);
    uint64_t src = c.from.bits;  // little-endian: the low bytes are the value
    // A filled 8-byte slot shows both a missing write and one wider than the element.
    uint64_t dst = 0xA5A5A5A5A5A5A5A5ull;
    ASSERT_TRUE(convertCopy(c.to.type, &dst, c.from.type, &src, 1));
    // Shifting a 64-bit value by 64 is undefined, so 8-byte elements take the full mask
    // separately. For size 2 the mask is 0xFFFF.
    uint64_t mask = size == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
    EXPECT_EQ(dst & mask, c.to.bits);
    EXPECT_EQ(dst & ~mask, 0xA5A5A5A5A5A5A5A5ull & ~mask);  // nothing past the element
  }
}

TEST(ConvertCopy, RunsInOrderAndRejectsUnknownSources) {
  const double src[] = {1.9, -7.5, 65536.0 + 3};
  int16_t dst[4] = {9, 9, 9, 9};
  // One 16-bit kernel serves signed and unsigned destinations, since both receive the same low
  // bits. 65539 stores 3, and the fourth slot guards the end of the run.
  ASSERT_TRUE(ConvertCopy<b16>::run(reinterpret_cast<uint16_t*>(dst), TensorType::f64, src, 3));
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[1], -7);
  EXPECT_EQ(dst[2], 3);
  EXPECT_EQ(dst[3], 9);

  float out = 5.0f;
  // An unknown type code on either side must return false and leave the destination as it was.
  EXPECT_FALSE(convertCopy(TensorType::f32, &out, tensorTypeFromCode(0x1000018), src, 1));
  EXPECT_FALSE(convertCopy(tensorTypeFromCode(0x3000020), &out, TensorType::f64, src, 1));
  EXPECT_EQ(out, 5.0f);
}

}  // namespace
}  // namespace tessel
