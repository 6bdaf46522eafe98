// Slice copies: the pair table, the conversions, the walk over the block and
// the order of overlapping copies.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "tessel/native/core/MockAccelerator.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/Convert.h"
#include "tessel/native/kernels/SliceCopy.h"

namespace tessel {
namespace {

using I64 = std::vector<int64_t>;

// The pair tests below walk all 121 ordered pairs of these eleven types, so a type left out here
// would drop out of both the routine count and the bit comparison.
const TensorType kAllTypes[] = {TensorType::s8,  TensorType::u8,  TensorType::s16, TensorType::u16,
                                TensorType::s32, TensorType::u32, TensorType::s64, TensorType::u64,
                                TensorType::f16, TensorType::f32, TensorType::f64};

// Looks the routine up by destination type first and source type second, then runs it once.
// `start` and `end` bound a half-open box in destination coordinates, and destination coordinate c
// reads source coordinate c - start + offset. The ASSERT returns from this helper only, so after a
// null lookup the calling test goes on with its destination uncopied.
void runCopy(const Tensor& dst, const Tensor& src, const I64& start, const I64& end, const I64& offset) {
  SliceCopyFn fn = findSliceCopy(dst.type(), src.type());
  ASSERT_NE(fn, nullptr);
  fn(SliceCopyArgs{src, dst, start, end, offset});
}

// Element i of `t` as the bits of its width.
uint64_t bitsAt(const Tensor& t, int64_t i) {
  // Zeroed first because an element narrower than eight bytes fills just the leading bytes. On a
  // little-endian machine these are the low ones, so an s8 of -1 comes back as 0xFF.
  uint64_t v = 0;
  std::memcpy(&v, t.cpuRead<unsigned char>() + i * t.elementSize(), static_cast<size_t>(t.elementSize()));
  return v;
}
// Stores the leading elementSize() bytes of `v`, so on a little-endian machine a wide pattern is
// cut to its low bits: 0x7E01 put into a u8 element leaves 0x01.
void setBits(Tensor& t, int64_t i, uint64_t v) {
  std::memcpy(t.cpuUpdate<unsigned char>() + i * t.elementSize(), &v, static_cast<size_t>(t.elementSize()));
}

TEST(SliceCopy, PairTableSharesRoutinesOnlyWhereBitsCannotDiffer) {
  // Distinct function pointers are counted. The 54 add up as 6 routines into the 8-bit types, 7
  // into the 16-bit, 10 into the 32-bit and 11 into the 64-bit integers, and 10 each into f32 and
  // f64. Out of Float16, s8 shares with u8 and s16 with u16, which leaves 8.
  std::set<SliceCopyFn> routines;
  for (TensorType d : kAllTypes)
    for (TensorType s : kAllTypes) {
      SliceCopyFn fn = findSliceCopy(d, s);
      ASSERT_NE(fn, nullptr);
      routines.insert(fn);
    }
  // 54 routines over the ten non-half types, 11 into Float16, 8 out of it.
  EXPECT_EQ(routines.size(), 73u);
  // Narrowing keeps the low byte whatever the signs, so neither side's signedness matters.
  EXPECT_EQ(findSliceCopy(TensorType::s8, TensorType::s32), findSliceCopy(TensorType::u8, TensorType::u32));
  EXPECT_EQ(findSliceCopy(TensorType::s16, TensorType::f64), findSliceCopy(TensorType::u16, TensorType::f64));
  // Widening depends on the source's sign alone; the destination's does not change the bits.
  EXPECT_EQ(findSliceCopy(TensorType::s64, TensorType::u16), findSliceCopy(TensorType::u64, TensorType::u16));
  // 3e9 becomes 0x80000000 as s32 but 3000000000 as u32, so these two cannot share a routine.
  EXPECT_NE(findSliceCopy(TensorType::s32, TensorType::f32), findSliceCopy(TensorType::u32, TensorType::f32));
  // The byte 0xFF widens to 0xFFFFFFFF from s8 but to 0x000000FF from u8.
  EXPECT_NE(findSliceCopy(TensorType::s32, TensorType::s8), findSliceCopy(TensorType::s32, TensorType::u8));
  EXPECT_NE(findSliceCopy(TensorType::f32, TensorType::s32), findSliceCopy(TensorType::f32, TensorType::u32));
  // A code outside the table gives null on either side of the pair, which callers must check
  // before calling.
  EXPECT_EQ(findSliceCopy(tensorTypeFromCode(0x3000020), TensorType::f32), nullptr);
  EXPECT_EQ(findSliceCopy(TensorType::f32, tensorTypeFromCode(0)), nullptr);
}

// Every pair against the plain per-element conversion between the pair's own
// element types: the shared routines must give the same bits.
TEST(SliceCopy, EveryPairMatchesPlainConversion) {
  // Each pattern is cut to the source's width, so one entry means different things to different
  // types: the last one is -128 as s8 and 128 as u8, and 0x8000000000000000 is the s64 minimum,
  // -0.0 as f64 and plain 0 for the narrower types.
  const uint64_t patterns[] = {0,
                               1,
                               0xFFFFFFFFFFFFFFFFull,
                               0x8000000000000000ull,
                               0x7FC0000000012345ull,
                               0x3FF8000000000000ull,  // f64 1.5
                               0x4F32D05E4F32D05Eull,
                               0x00000000C7435000ull,  // f32 -50000
                               0x000000007F800000ull,  // f32 +inf
                               0x0000000043963333ull,  // f32 300.4
                               0x000000000000BC00ull,  // f16 -1
                               0x0000000000007E01ull,  // f16 NaN with payload
                               0xC1E0000000000000ull,  // f64 -2^31
                               0x43F0000000000000ull,  // f64 2^64
                               0x12345678ABCDEF01ull,
                               0x0000000000000080ull};
  const int64_t n = static_cast<int64_t>(std::size(patterns));
  for (TensorType dt : kAllTypes)
    for (TensorType st : kAllTypes) {
      Ref<Tensor> src = new Tensor(st, {n});
      // Two elements longer than the source, so that the box from 1 to n + 1 leaves one element
      // untouched at each end.
      Ref<Tensor> dst = new Tensor(dt, {n + 2});
      for (int64_t i = 0; i < n; ++i) setBits(*src, i, patterns[i]);
      for (int64_t i = 0; i < n + 2; ++i) setBits(*dst, i, 0x5A5A5A5A5A5A5A5Aull);
      runCopy(*dst, *src, {1}, {n + 1}, {0});
      // The callback receives a tag object for the runtime type; nesting the two calls makes both
      // element types known at compile time, as convertValue needs.
      withElementType(dt, [&](auto d) {
        withElementType(st, [&](auto s) {
          using DE = typename decltype(d)::Elem;
          using SE = typename decltype(s)::Elem;
          const uint64_t keep = bitsAt(*dst, 0);
          EXPECT_EQ(bitsAt(*dst, n + 1), keep);
          for (int64_t i = 0; i < n; ++i) {
            SE v;
            // Takes the same leading bytes of the pattern that setBits stored in the source.
            std::memcpy(&v, &patterns[i], sizeof v);
            const DE want = convertValue<DE>(v);
            uint64_t wantBits = 0;
            std::memcpy(&wantBits, &want, sizeof want);
            // Comparing bits rather than values lets NaN match itself and still tells -0 from +0
            // and one NaN payload from another.
            ASSERT_EQ(bitsAt(*dst, i + 1), wantBits)
                << decltype(d)::name << " <- " << decltype(s)::name << " pattern " << i;
          }
        });
      });
    }
}

// Both bit fields are zero-extended to 64 bits to match bitsAt, so an expected s8 of -1 is written
// 0xFF and not as a sign-extended number.
struct ConversionCase {
  TensorType dst, src;
  uint64_t srcBits, want;
};
uint64_t f32Bits(float f) { return std::bit_cast<uint32_t>(f); }
uint64_t f64Bits(double f) { return std::bit_cast<uint64_t>(f); }

TEST(SliceCopy, Conversions) {
  using T = TensorType;
  const float nanF = std::numeric_limits<float>::quiet_NaN();
  const float infF = std::numeric_limits<float>::infinity();
  // Floats going to 8 or 16 bits are truncated and then wrap: 300.7 becomes 300, less 256 is 44,
  // and 70000 - 65536 is 4464. From f64 to u32 the wrap is modulo 2^32, so 5e9 gives 705032704.
  // Results beyond s32 or u64, and NaN for u64, give the pattern with just the top bit set.
  // 16777217 lies halfway between two f32 values and goes to the even one.
  const ConversionCase cases[] = {
      {T::s16, T::s8, 0xFF, 0xFFFF},
      {T::u16, T::s8, 0xFF, 0xFFFF},
      {T::s16, T::u8, 0xFF, 0x00FF},
      {T::u32, T::s32, 0xFFFFFFFF, 0xFFFFFFFF},
      {T::s8, T::f32, f32Bits(300.7f), 44},
      {T::u8, T::f32, f32Bits(300.7f), 44},
      {T::u8, T::f32, f32Bits(-1.5f), 255},
      {T::s8, T::f32, f32Bits(-1.5f), 0xFF},
      {T::s16, T::f32, f32Bits(40000.0f), 0x9C40},  // -25536
      {T::u16, T::f32, f32Bits(40000.0f), 40000},
      {T::u16, T::f32, f32Bits(70000.0f), 4464},
      {T::s8, T::f32, f32Bits(nanF), 0},
      {T::u16, T::f32, f32Bits(nanF), 0},
      {T::s32, T::f32, f32Bits(3000000000.0f), 0x80000000},
      {T::u32, T::f32, f32Bits(3000000000.0f), 3000000000u},
      {T::s64, T::f32, f32Bits(3000000000.0f), 3000000000u},
      {T::u32, T::f64, f64Bits(5e9), 705032704},
      {T::u32, T::f64, f64Bits(-1.0), 0xFFFFFFFF},
      {T::u64, T::f64, f64Bits(-1.0), 0xFFFFFFFFFFFFFFFFull},
      {T::u32, T::f64, f64Bits(-0.7), 0},
      {T::u8, T::f64, f64Bits(-0.7), 0},
      {T::u64, T::f32, f32Bits(18446744073709551616.0f), 0x8000000000000000ull},
      {T::u64, T::f32, f32Bits(nanF), 0x8000000000000000ull},
      {T::u64, T::f32, f32Bits(infF), 0x8000000000000000ull},
      {T::u64, T::f64, f64Bits(1e19), 10000000000000000000ull},
      {T::f32, T::s32, 16777217, f32Bits(16777216.0f)},
      {T::f32, T::u32, 0xFFFFFFFF, f32Bits(4294967296.0f)},
      {T::f32, T::u64, 0xFFFFFFFFFFFFFFFFull, f32Bits(18446744073709551616.0f)},
      {T::f64, T::u64, 0xFFFFFFFFFFFFFFFFull, f64Bits(18446744073709551616.0)},
      {T::f32, T::f64, f64Bits(1e39), f32Bits(infF)},
      {T::f64, T::f32, f32Bits(0.1f), f64Bits(static_cast<double>(0.1f))},
      {T::f32, T::f32, 0x7FC12345, 0x7FC12345},  // NaN payload kept
      {T::f16, T::f16, 0x7E01, 0x7E01},
      {T::s32, T::f16, 0xBE00, 0xFFFFFFFF},  // -1.5 truncates to -1
      {T::f16, T::s32, 3, 0x4200},
      {T::f32, T::f16, 0x3E00, f32Bits(1.5f)},
      {T::f16, T::f32, f32Bits(65520.0f), 0x7C00},  // rounds up to infinity
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << typeCode(c.dst) << " <- " << typeCode(c.src) << " bits "
                                      << c.srcBits);
    Ref<Tensor> src = new Tensor(c.src, {1});
    Ref<Tensor> dst = new Tensor(c.dst, {1});
    setBits(*src, 0, c.srcBits);
    runCopy(*dst, *src, {0}, {1}, {0});
    EXPECT_EQ(bitsAt(*dst, 0), c.want);
  }
}

TEST(SliceCopy, NarrowingIntoTheMiddleKeepsTheRest) {
  Ref<Tensor> dst = new Tensor(TensorType::u8, {4});
  Ref<Tensor> src = new Tensor(TensorType::s32, {2});
  const uint8_t before[] = {7, 8, 9, 10};
  std::memcpy(dst->cpuWrite(), before, 4);
  // Only the low byte survives: 300 is 0x12C and leaves 0x2C, which is 44, and -1 leaves 255. The
  // box covers elements 1 and 2, so 7 and 10 must stay although the source elements are four times
  // as wide.
  const int32_t values[] = {300, -1};
  std::memcpy(src->cpuWrite(), values, 8);
  runCopy(*dst, *src, {1}, {3}, {0});
  const uint8_t* d = dst->cpuRead<uint8_t>();
  EXPECT_EQ((std::vector<int>(d, d + 4)), (std::vector<int>{7, 44, 255, 10}));
}

TEST(SliceCopy, FourAxisBlock) {
  Ref<Tensor> src = new Tensor(TensorType::s16, {2, 3, 4, 5});
  Ref<Tensor> dst = new Tensor(TensorType::s32, {1, 2, 2, 6});
  int16_t* s = src->cpuWrite<int16_t>();
  // Each source element holds its own flat index, so a wrong value in the destination shows
  // directly which element was read.
  for (int i = 0; i < 120; ++i) s[i] = static_cast<int16_t>(i);
  int32_t* d = dst->cpuWrite<int32_t>();
  for (int i = 0; i < 24; ++i) d[i] = -1;
  // The box spans 1 x 2 x 2 x 5 elements. The source steps by 60, 20, 5 and 1 and the destination
  // by 24, 12, 6 and 1. Destination (0, 1, 1, 1), flat 19, reads source (1, 2, 3, 0), which is 60
  // + 40 + 15 = 115.
  runCopy(*dst, *src, {0, 0, 0, 1}, {1, 2, 2, 6}, {1, 1, 2, 0});
  d = dst->cpuWrite<int32_t>();
  for (int b = 0; b < 2; ++b)
    for (int c = 0; c < 2; ++c) {
      // Column 0 lies before the box in each row and keeps its fill.
      EXPECT_EQ(d[b * 12 + c * 6], -1);
      for (int e = 0; e < 5; ++e)
        EXPECT_EQ(d[b * 12 + c * 6 + 1 + e], 60 + (1 + b) * 20 + (2 + c) * 5 + e) << b << c << e;
    }
}

TEST(SliceCopy, TwoAxisBlockBetweenDifferentWidths) {
  Ref<Tensor> src = new Tensor(TensorType::u8, {3, 4});
  Ref<Tensor> dst = new Tensor(TensorType::f64, {2, 5});
  uint8_t* s = src->cpuWrite<uint8_t>();
  for (int i = 0; i < 12; ++i) s[i] = static_cast<uint8_t>(200 + i);
  double* d = dst->cpuWrite<double>();
  for (int i = 0; i < 10; ++i) d[i] = -1;
  // Destination (0, 2) reads source (1, 1), flat 5, which holds 205; the next row starts at source
  // flat 9 with 209. The gaps between rows differ on the two sides, in elements and in bytes.
  runCopy(*dst, *src, {0, 2}, {2, 5}, {1, 1});
  const double* r = dst->cpuRead<double>();
  EXPECT_EQ((std::vector<double>(r, r + 10)), (std::vector<double>{-1, -1, 205, 206, 207, -1, -1, 209, 210, 211}));
}

// Within one tensor each element is read after the one before it was
// written, whatever the pair.
TEST(SliceCopy, OverlappingCopiesRunForward) {
  Ref<Tensor> t = new Tensor(TensorType::s32, {6});
  int32_t* p = t->cpuWrite<int32_t>();
  for (int i = 0; i < 6; ++i) p[i] = i;
  // Element i takes element i - 1, which has just been overwritten, so the leading 0 spreads to
  // the end. A copy that buffered the source, as memmove does in effect, would give 0, 0, 1, 2, 3,
  // 4.
  runCopy(*t, *t, {1}, {6}, {0});
  const int32_t* r = t->cpuRead<int32_t>();
  EXPECT_EQ((std::vector<int32_t>(r, r + 6)), (std::vector<int32_t>{0, 0, 0, 0, 0, 0}));

  p = t->cpuWrite<int32_t>();
  for (int i = 0; i < 6; ++i) p[i] = i;
  // Here element i takes element i + 1, which has not been written yet, so the values shift down
  // intact and the last 5 stays.
  runCopy(*t, *t, {0}, {5}, {1});
  r = t->cpuRead<int32_t>();
  EXPECT_EQ((std::vector<int32_t>(r, r + 6)), (std::vector<int32_t>{1, 2, 3, 4, 5, 5}));

  // Two tensors of different types over one block: s32 written from f32.
  Ref<Tensor> floats = new Tensor(TensorType::f32, {6});
  // Passing the other tensor's data makes both tensors use one block, so each s32 write replaces
  // the f32 at the same index.
  Ref<Tensor> ints = new Tensor(TensorType::s32, {6}, floats->data());
  float* f = floats->cpuWrite<float>();
  for (int i = 0; i < 6; ++i) f[i] = 2.5f + static_cast<float>(i);
  // Element 1 becomes 2, truncated from 2.5. The next step reads those bits as a tiny subnormal
  // float, which truncates to 0, and 0 then carries on to the end. Element 0 is outside the box
  // and keeps the bits of 2.5f.
  runCopy(*ints, *floats, {1}, {6}, {0});
  const int32_t* q = ints->cpuRead<int32_t>();
  EXPECT_EQ(std::bit_cast<float>(q[0]), 2.5f);
  EXPECT_EQ(q[1], 2);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(q[i], 0) << i;  // the float read back from the bits of 2
}

TEST(SliceCopy, EmptyBlockWritesNothingButTakesBothViews) {
  Ref<coretest::MockAccelerator> acc = new coretest::MockAccelerator();
  Ref<Tensor> src = new Tensor(TensorType::f32, {2, 3});
  Ref<Tensor> dst = new Tensor(TensorType::f32, {2, 3});
  float* d = dst->cpuWrite<float>();
  for (int i = 0; i < 6; ++i) d[i] = 1.0f;
  dst->data()->getAccelerator(dst.get(), acc.get(), true, false, LayoutNhwc);
  src->data()->getAccelerator(src.get(), acc.get(), false, true, LayoutNhwc);  // newest on the accelerator
  // Without this precondition the later check that the accelerator copy is stale could pass even
  // if the copy never took a view of the destination.
  ASSERT_TRUE(dst->data()->acceleratorCurrent());
  // The second axis runs from 1 to 1, so no element is copied, yet the write view still makes the
  // destination's accelerator copy stale and the read view still brings the source down to the
  // CPU.
  runCopy(*dst, *src, {0, 1}, {2, 1}, {0, 0});
  EXPECT_FALSE(dst->data()->acceleratorCurrent());
  EXPECT_TRUE(src->data()->cpuCurrent());
  EXPECT_TRUE(src->data()->acceleratorCurrent());
  EXPECT_EQ(acc->downloads, 1);
  // Read only after the download count is checked, so that this access cannot affect it.
  const float* r = dst->cpuRead<float>();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r[i], 1.0f);
}

}  // namespace
}  // namespace tessel
