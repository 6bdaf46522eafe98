// The transform loops, the UInt8 conversions and the Float16 conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tessel/native/kernels/Saturate.h"
#include "tessel/native/kernels/TransformKernels.h"

#include "support/NativeTensors.h"

namespace tessel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

using testhost::tensorOf;

// The transform of `src` into a fresh block of `D`, checking the cursor.
template <class D>
std::vector<D> transformed(const Tensor& src, TensorType dstType, double offset, double scale) {
  // One spare element keeps the block non-empty, so the output pointer is valid even for a source
  // without elements. It is dropped before the result is returned.
  std::vector<D> out(static_cast<size_t>(src.elementCount()) + 1, D{});
  TransformArgs args{offset, scale, out.data()};
  EXPECT_TRUE(transformTensor(dstType, src, args));
  // The transform advances `args.out` past the last element written, so args must be set up anew
  // for each run that starts at the front of a block.
  EXPECT_EQ(args.out, static_cast<void*>(out.data() + src.elementCount()));
  out.pop_back();
  return out;
}

TEST(TransformKernels, IntegerDestinations) {
  // (x + offset) * scale, truncated toward zero inside the range.
  auto s8src = tensorOf<int8_t>(TensorType::s8, {-128, 0, 127});
  // The offset turns -128 into -127.5, which truncates to -127, and 127 into 127.5, which gives
  // 127.
  EXPECT_EQ(transformed<int8_t>(*s8src, TensorType::s8, 0.5, 1.0), (std::vector<int8_t>{-127, 0, 127}));
  auto f64src = tensorOf<double>(TensorType::f64, {-0.7, 254.99, 300.0, 4294967294.9});
  // Values beyond the destination's range are clamped, unlike in a slice copy: 300 gives 255 here
  // and would not wrap to 44.
  EXPECT_EQ(transformed<uint8_t>(*f64src, TensorType::u8, 0.0, 1.0), (std::vector<uint8_t>{0, 254, 255, 255}));
  EXPECT_EQ(transformed<uint32_t>(*f64src, TensorType::u32, 0.0, 1.0),
            (std::vector<uint32_t>{0, 254, 300, 4294967294u}));
  // 64-bit sources reach float64 rounded, u64 as an unsigned number.
  auto u64src = tensorOf<uint64_t>(TensorType::u64, {UINT64_MAX, uint64_t{3} << 62});
  // UINT64_MAX becomes 2^64 as f64, just outside the range, and is clamped back to UINT64_MAX. 3 *
  // 2^62 is exact in f64 and passes unchanged. For s64 both lie above the maximum and are clamped
  // to it.
  EXPECT_EQ(transformed<uint64_t>(*u64src, TensorType::u64, 0.0, 1.0),
            (std::vector<uint64_t>{UINT64_MAX, uint64_t{3} << 62}));
  EXPECT_EQ(transformed<int64_t>(*u64src, TensorType::s64, 0.0, 1.0), (std::vector<int64_t>{INT64_MAX, INT64_MAX}));
  auto s64src = tensorOf<int64_t>(TensorType::s64, {INT64_MIN, -3});
  EXPECT_EQ(transformed<int64_t>(*s64src, TensorType::s64, 0.0, 1.0), (std::vector<int64_t>{INT64_MIN, -3}));
  EXPECT_EQ(transformed<uint64_t>(*s64src, TensorType::u64, 0.0, 1.0), (std::vector<uint64_t>{0, 0}));
  // Two roundings, no fused multiply-add: (0.1 + 0.2) * 10 is 3.0000000000000004.
  auto tenth = tensorOf<double>(TensorType::f64, {0.1});
  EXPECT_EQ(transformed<double>(*tenth, TensorType::f64, 0.2, 10.0)[0], (0.1 + 0.2) * 10.0);
  EXPECT_EQ(transformed<int32_t>(*tenth, TensorType::s32, 0.2, 10.0)[0], 3);
}

TEST(TransformKernels, NaNReachesTheTruncation) {
  auto src = tensorOf<float>(TensorType::f32, {1.0f, -7.0f});
  // Clamping does not catch NaN, so the result is whatever the truncation gives for it: the
  // minimum for s32 and s64, 0 for u8 and 2^63 for u64. The source values 1 and -7 play no part
  // once the offset is NaN.
  EXPECT_EQ(transformed<int32_t>(*src, TensorType::s32, kNaN, 1.0), (std::vector<int32_t>{INT32_MIN, INT32_MIN}));
  EXPECT_EQ(transformed<uint8_t>(*src, TensorType::u8, kNaN, 1.0), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(transformed<uint64_t>(*src, TensorType::u64, 0.0, kNaN)[0], uint64_t{1} << 63);
  auto inf = tensorOf<float>(TensorType::f32, {std::numeric_limits<float>::infinity()});
  EXPECT_EQ(transformed<int64_t>(*inf, TensorType::s64, 0.0, 0.0)[0], INT64_MIN);  // inf * 0
  auto nanElem = tensorOf<double>(TensorType::f64, {kNaN});
  // A floating destination has no truncation step, so the NaN simply stays NaN.
  EXPECT_TRUE(std::isnan(transformed<float>(*nanElem, TensorType::f32, 1.0, 2.0)[0]));
}

TEST(TransformKernels, FloatingDestinations) {
  auto src = tensorOf<double>(TensorType::f64, {1e39, -2.5});
  // 1e39 is too large for f32 and becomes infinity instead of the largest finite value; Float16
  // does the same with 0x7C00.
  auto f32 = transformed<float>(*src, TensorType::f32, 0.0, 1.0);
  EXPECT_EQ(f32[0], std::numeric_limits<float>::infinity());
  EXPECT_EQ(f32[1], -2.5f);
  auto f16 = transformed<uint16_t>(*src, TensorType::f16, 0.0, 1.0);
  EXPECT_EQ(f16, (std::vector<uint16_t>{0x7C00, 0xC100}));
  // Float16 source: halfToFloat, then (x + offset) * scale.
  auto h = tensorOf<uint16_t>(TensorType::f16, {0x5CB0, 0xBC00});  // 300, -1
  EXPECT_EQ(transformed<int8_t>(*h, TensorType::s8, 0.0, 1.0), (std::vector<int8_t>{127, -1}));
  // (300 + 1) * 0.5 is 150.5 and (-1 + 1) * 0.5 is 0, which shows that the offset is added before
  // scaling.
  EXPECT_EQ(transformed<double>(*h, TensorType::f64, 1.0, 0.5), (std::vector<double>{150.5, 0.0}));
  EXPECT_EQ(transformed<uint16_t>(*h, TensorType::f16, 0.0, 1.0), (std::vector<uint16_t>{0x5CB0, 0xBC00}));
}

// Every one of the 121 pairs is served and stores saturateValue of the
// transformed source value.
TEST(TransformKernels, EveryPairIsServed) {
  const std::vector<double> values = {-3.75, 0.0, 1.5, 200.25, 70000.0};
  // Expands the element type list into one call of `fn` per tag. Nesting it covers all source and
  // destination combinations without naming the types here.
  auto each = [](auto fn) {
#define TESSEL_EACH_TAG(TAG, ELEM) fn(TAG{});
    TESSEL_ELEMENT_TYPES(TESSEL_EACH_TAG)
#undef TESSEL_EACH_TAG
  };
  each([&](auto srcTag) {
    using S = typename decltype(srcTag)::Elem;
    std::vector<S> srcValues;
    // The values are clamped to the source type first, so the expectation below has to start from
    // srcValues and not from `values`: as u8, -3.75 has already become 0.
    for (double v : values) srcValues.push_back(saturateValue<S>(v));
    Ref<Tensor> src = new Tensor(decltype(srcTag)::type, {static_cast<int64_t>(values.size())}, srcValues.data());
    each([&](auto dstTag) {
      using D = typename decltype(dstTag)::Elem;
      SCOPED_TRACE(std::string(decltype(srcTag)::name) + " -> " + decltype(dstTag)::name);
      // The negative scale turns positive sources into negative results, so unsigned destinations
      // are tested below their range: (1.5 + 0.5) * -3 is -6, which gives 0 in u8.
      const double offset = 0.5, scale = -3.0;
      std::vector<D> out = transformed<D>(*src, decltype(dstTag)::type, offset, scale);
      for (size_t i = 0; i < values.size(); ++i) {
        const D expected = saturateValue<D>((convertValue<double>(srcValues[i]) + offset) * scale);
        // Compared by bytes so that floating results must agree in the sign of zero as well as in
        // value.
        EXPECT_EQ(std::memcmp(&out[i], &expected, sizeof(D)), 0) << i;
      }
    });
  });
}

TEST(TransformKernels, InPlaceMatchesSeparateOutput) {
  const std::vector<float> values = {-1e10f, -2.5f, 0.25f, 3e9f, kNaNf};
  auto src = tensorOf<float>(TensorType::f32, values);
  // The expected result must be computed before the in-place run, which overwrites the source.
  auto expected = transformed<float>(*src, TensorType::f32, 1.5, -2.0);
  // The output cursor points at the source's own block. Source and destination types are the same
  // here, so each write lands on the element just read and not on one still to come.
  TransformArgs args{1.5, -2.0, src->cpuUpdate<float>()};
  ASSERT_TRUE(transformTensor(TensorType::f32, *src, args));
  const float* p = src->cpuRead<float>();
  // The last element is NaN, which would never compare equal by value.
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(std::memcmp(&p[i], &expected[i], 4), 0) << i;

  auto ints = tensorOf<int16_t>(TensorType::s16, {-30000, 5, 20000});
  auto intsExpected = transformed<int16_t>(*ints, TensorType::s16, 100.0, 1.5);
  TransformArgs inPlace{100.0, 1.5, ints->cpuUpdate<int16_t>()};
  ASSERT_TRUE(transformTensor(TensorType::s16, *ints, inPlace));
  EXPECT_EQ(std::vector<int16_t>(ints->cpuRead<int16_t>(), ints->cpuRead<int16_t>() + 3), intsExpected);
  // (-30000 + 100) * 1.5 is -44850 and is clamped to -32768; 105 * 1.5 is 157.5 and truncates to
  // 157; 20100 * 1.5 is exactly 30150.
  EXPECT_EQ(intsExpected, (std::vector<int16_t>{-32768, 157, 30150}));
}

TEST(TransformKernels, UnservedTypesAndEmptyTensors) {
  auto src = tensorOf<float>(TensorType::f32, {1.0f});
  uint8_t sentinel = 9;
  TransformArgs args{0.0, 1.0, &sentinel};
  // A destination type without a transform returns false and must leave both the output and the
  // cursor as they were.
  EXPECT_FALSE(transformTensor(tensorTypeFromCode(0x1000018), *src, args));
  EXPECT_FALSE(transformTensor(tensorTypeFromCode(0x4000018), *src, args));
  EXPECT_EQ(sentinel, 9);
  EXPECT_EQ(args.out, &sentinel);
  Ref<Tensor> empty = new Tensor(TensorType::f32, {0, 3});
  // An empty source counts as served, so the return value reports the type pair and not whether
  // something was written. The one-byte sentinel is enough even for f16, because nothing is
  // stored.
  EXPECT_TRUE(transformTensor(TensorType::u8, *empty, args));
  EXPECT_TRUE(transformTensor(TensorType::f16, *empty, args));
  EXPECT_EQ(args.out, &sentinel);
}

std::vector<uint8_t> toUInt8(const Tensor& src, float scale) {
  std::vector<uint8_t> out(static_cast<size_t>(src.elementCount()));
  ToUInt8Args args{out.data(), scale};
  // The dispatch without scaling is used for a scale of exactly 1 and the scaled path for the
  // rest, NaN included, since NaN compares unequal to 1. Both paths must leave the cursor one past
  // the last byte.
  if (scale == 1.0f) {
    ToUInt8Dispatch::run(src, args);
  } else {
    EXPECT_TRUE(toUInt8Scaled(src, args));
  }
  EXPECT_EQ(args.out, out.data() + out.size());
  return out;
}

TEST(TransformKernels, ScaledUInt8) {
  // w = float(x) * scale in single precision.
  EXPECT_EQ(toUInt8(*tensorOf<int16_t>(TensorType::s16, {1000, -1, 850}), 0.3f), (std::vector<uint8_t>{255, 0, 255}));
  // The halves are 0.5, 2 and -1. Scaled by 255 they are 127.5, truncated to 127 and not rounded
  // up, 510, clamped to 255, and -255, clamped to 0.
  EXPECT_EQ(toUInt8(*tensorOf<uint16_t>(TensorType::f16, {0x3800, 0x4000, 0xBC00}), 255.0f),
            (std::vector<uint8_t>{127, 255, 0}));
  EXPECT_EQ(toUInt8(*tensorOf<float>(TensorType::f32, {kNaNf, 1.0f}), kNaNf), (std::vector<uint8_t>{0, 0}));
  // u32 reaches float32 rounded: 16777217 becomes 16777216, times 2^-16 is 256.
  EXPECT_EQ(toUInt8(*tensorOf<uint32_t>(TensorType::u32, {16777217u, 16777215u}), 0x1p-16f),
            (std::vector<uint8_t>{255, 255}));
  // UINT64_MAX rounds to 2^64 in single precision, and 2^64 * 2^-57 is 128.
  EXPECT_EQ(toUInt8(*tensorOf<uint64_t>(TensorType::u64, {UINT64_MAX}), 0x1p-57f), (std::vector<uint8_t>{128}));
  // Float64 elements: the product in float64, then rounded to float32 (the
  // element rounded to float32 first would give 134).
  EXPECT_EQ(toUInt8(*tensorOf<double>(TensorType::f64, {446.6666173401007, 509.0}), 0.3f),
            (std::vector<uint8_t>{133, 152}));
}

TEST(TransformKernels, UnscaledUInt8) {
  EXPECT_EQ(toUInt8(*tensorOf<int8_t>(TensorType::s8, {-5, 100, 127}), 1.0f), (std::vector<uint8_t>{0, 100, 127}));
  EXPECT_EQ(toUInt8(*tensorOf<uint16_t>(TensorType::u16, {300, 255}), 1.0f), (std::vector<uint8_t>{255, 255}));
  EXPECT_EQ(toUInt8(*tensorOf<uint8_t>(TensorType::u8, {0, 200}), 1.0f), (std::vector<uint8_t>{0, 200}));
  // Integers are clamped at their full width: taking the low byte would turn 256 into 0 and not
  // 255.
  EXPECT_EQ(toUInt8(*tensorOf<int64_t>(TensorType::s64, {INT64_MIN, 256, 17}), 1.0f),
            (std::vector<uint8_t>{0, 255, 17}));
  // Fractions are cut off, never rounded: 3.99 gives 3, and -0.5 gives 0.
  EXPECT_EQ(toUInt8(*tensorOf<float>(TensorType::f32, {255.9f, -0.5f, 3.99f}), 1.0f),
            (std::vector<uint8_t>{255, 0, 3}));
  EXPECT_EQ(toUInt8(*tensorOf<double>(TensorType::f64, {2.9, kNaN, 1e300}), 1.0f), (std::vector<uint8_t>{2, 0, 255}));
  // 0x7E00 is a NaN and gives 0; 0x5BF8 is 255 exactly, the largest value that needs no clamping.
  EXPECT_EQ(toUInt8(*tensorOf<uint16_t>(TensorType::f16, {0x7E00, 0x5BF8}), 1.0f), (std::vector<uint8_t>{0, 255}));
}

TEST(TransformKernels, Float16Conversion) {
  auto convert = [](const Tensor& src) {
    std::vector<uint16_t> out(static_cast<size_t>(src.elementCount()));
    Half* cursor = reinterpret_cast<Half*>(out.data());
    // `cursor` is moved by the call itself, and the check after it proves that one half was
    // counted per source element. The results stay in `out` as raw patterns, so NaNs can be
    // compared.
    ToFloat16Dispatch::run(src, cursor);
    EXPECT_EQ(cursor, reinterpret_cast<Half*>(out.data() + out.size()));
    return out;
  };
  // 70000 is beyond the Float16 range and becomes infinity, where an integer destination of the
  // transform would clamp.
  EXPECT_EQ(convert(*tensorOf<int32_t>(TensorType::s32, {300, -1, 70000})),
            (std::vector<uint16_t>{0x5CB0, 0xBC00, 0x7C00}));
  EXPECT_EQ(convert(*tensorOf<uint64_t>(TensorType::u64, {UINT64_MAX})), (std::vector<uint16_t>{0x7C00}));
  // Float64 is rounded twice: 1 + 2^-11 + 2^-30 first to float32 (1 + 2^-11,
  // a half-precision tie), then away from zero.
  EXPECT_EQ(convert(*tensorOf<double>(TensorType::f64, {1.0 + 0x1p-11 + 0x1p-30})), (std::vector<uint16_t>{0x3C01}));
  // 2^-25 is half of the smallest Float16 subnormal. Rounding such a tie to even would give 0;
  // here it goes away from zero to 0x0001.
  EXPECT_EQ(convert(*tensorOf<float>(TensorType::f32, {0x1p-25f, kNaNf})), (std::vector<uint16_t>{0x0001, 0x7E00}));
  // Half patterns, NaNs with payloads included, are kept.
  EXPECT_EQ(convert(*tensorOf<uint16_t>(TensorType::f16, {0x7C01, 0x8001, 0x3555})),
            (std::vector<uint16_t>{0x7C01, 0x8001, 0x3555}));
}

}  // namespace
}  // namespace tessel
