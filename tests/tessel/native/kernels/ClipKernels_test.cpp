// Clipping and thresholds over every element type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tessel/native/kernels/ClipKernels.h"

#include "support/NativeTensors.h"

namespace tessel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

using testhost::tensorOf;

template <class T>
std::vector<T> clipped(TensorType type, const std::vector<T>& values, double low, double high) {
  auto src = tensorOf(type, values);
  std::vector<T> out(values.size() + 1, T{});
  ClipArgs args{low, high, out.data()};
  EXPECT_TRUE(ClipDispatch::run(*src, args));
  EXPECT_EQ(args.out, static_cast<void*>(out.data() + values.size()));
  out.pop_back();
  return out;
}

TEST(ClipKernels, BoundsAndOrder) {
  // Bounds truncated toward zero.
  EXPECT_EQ(clipped<int8_t>(TensorType::s8, {-10, -6, 10, -5, 3}, -5.5, 5.5), (std::vector<int8_t>{-5, -5, 5, -5, 3}));
  // Low above high: below low gets low, everything else high.
  EXPECT_EQ(clipped<uint8_t>(TensorType::u8, {3, 7, 10, 200}, 10, 5), (std::vector<uint8_t>{10, 10, 5, 5}));
  EXPECT_EQ(clipped<uint64_t>(TensorType::u64, {UINT64_MAX, 5}, 0, 1e19),
            (std::vector<uint64_t>{10000000000000000000ull, 5}));
  // 64-bit elements compare as float64: 2^63 - 1 rounds to 2^63, not above 2^63.
  EXPECT_EQ(clipped<int64_t>(TensorType::s64, {INT64_MAX, INT64_MIN}, -9223372036854775808.0, 9223372036854775808.0),
            (std::vector<int64_t>{INT64_MAX, INT64_MIN}));
  EXPECT_EQ(clipped<uint32_t>(TensorType::u32, {0, 4000000000u}, 1.9, 3e9), (std::vector<uint32_t>{1, 3000000000u}));
}

// Bounds outside the element type's range are stored by the plain
// conversion, not limited to the range: truncated, then narrowed to the low
// bits; a truncation that does not fit the 32- or 64-bit intermediate stores
// that intermediate's most negative value.
TEST(ClipKernels, OutOfRangeBoundsWrapLikeThePlainConversion) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Every element is below the low bound (or above the high one), so every
  // element stores that bound.
  EXPECT_EQ(clipped<int8_t>(TensorType::s8, {-128, 0, 127}, 200, 300), (std::vector<int8_t>{-56, -56, -56}));
  EXPECT_EQ(clipped<uint8_t>(TensorType::u8, {0, 9, 255}, -1e10, -1), (std::vector<uint8_t>{255, 255, 255}));
  EXPECT_EQ(clipped<uint8_t>(TensorType::u8, {0, 9}, 1e10, 2e10), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(clipped<int16_t>(TensorType::s16, {-5, 5}, 40000.7, 50000), (std::vector<int16_t>{-25536, -25536}));
  EXPECT_EQ(clipped<uint16_t>(TensorType::u16, {5, 6}, -1e300, -1e300), (std::vector<uint16_t>{0, 0}));
  EXPECT_EQ(clipped<int32_t>(TensorType::s32, {INT32_MIN, 0}, -kInf, -3e9), (std::vector<int32_t>{INT32_MIN, INT32_MIN}));
  EXPECT_EQ(clipped<int32_t>(TensorType::s32, {7}, 3e9, 4e9), (std::vector<int32_t>{INT32_MIN}));
  EXPECT_EQ(clipped<uint32_t>(TensorType::u32, {7}, 5e9, 6e9), (std::vector<uint32_t>{705032704u}));
  EXPECT_EQ(clipped<uint32_t>(TensorType::u32, {7}, -5, 0), (std::vector<uint32_t>{0}));
  EXPECT_EQ(clipped<uint32_t>(TensorType::u32, {7}, 0, -2), (std::vector<uint32_t>{4294967294u}));
  EXPECT_EQ(clipped<uint32_t>(TensorType::u32, {7}, 1e30, 2e30), (std::vector<uint32_t>{0}));
  EXPECT_EQ(clipped<int64_t>(TensorType::s64, {7}, 1e30, 2e30), (std::vector<int64_t>{INT64_MIN}));
  EXPECT_EQ(clipped<uint64_t>(TensorType::u64, {7}, 0, -1), (std::vector<uint64_t>{UINT64_MAX}));
  EXPECT_EQ(clipped<uint64_t>(TensorType::u64, {7, 8}, 2e19, kInf), (std::vector<uint64_t>{1ull << 63, 1ull << 63}));
  EXPECT_EQ(clipped<uint64_t>(TensorType::u64, {7}, 0, -1e30), (std::vector<uint64_t>{1ull << 63}));
}

TEST(ClipKernels, FloatingElements) {
  auto f = clipped<float>(TensorType::f32, {0.05f, 0.1f, 5.0f, kNaNf}, 0.1, 2.0);
  EXPECT_EQ(f[0], 0.1f);  // the bound rounded to float32: 0.100000001490116
  EXPECT_EQ(static_cast<double>(f[0]), 0.100000001490116119384765625);
  EXPECT_EQ(f[1], 0.1f);  // 0.1f is above 0.1 as a double: kept
  EXPECT_EQ(f[2], 2.0f);
  EXPECT_TRUE(std::isnan(f[3]));
  // A NaN low bound never acts; the high bound still does.
  EXPECT_EQ(clipped<float>(TensorType::f32, {-100.0f, 100.0f}, kNaN, 50.0), (std::vector<float>{-100.0f, 50.0f}));
  EXPECT_EQ(clipped<double>(TensorType::f64, {-1e300, 0.5}, -1.0, kNaN), (std::vector<double>{-1.0, 0.5}));
  // Float16: elements inside the range keep their bits; bounds go through
  // single precision to half precision.
  EXPECT_EQ(clipped<uint16_t>(TensorType::f16, {0x3555, 0x7E01, 0xC500, 0x5CB0}, -1.0, 0.1),
            (std::vector<uint16_t>{0x2E66, 0x7E01, 0xBC00, 0x2E66}));
  EXPECT_EQ(clipped<uint16_t>(TensorType::f16, {0x3555, 0x8000}, -1.0, 1.0), (std::vector<uint16_t>{0x3555, 0x8000}));
}

TEST(ClipKernels, InPlaceAndEmpty) {
  auto t = tensorOf<int16_t>(TensorType::s16, {-300, 0, 300});
  ClipArgs args{-100.7, 100.7, t->cpuUpdate<int16_t>()};
  ASSERT_TRUE(ClipDispatch::run(*t, args));
  EXPECT_EQ(std::vector<int16_t>(t->cpuRead<int16_t>(), t->cpuRead<int16_t>() + 3), (std::vector<int16_t>{-100, 0, 100}));
  Ref<Tensor> empty = new Tensor(TensorType::f32, {0});
  int sentinel = 0;
  ClipArgs none{0.0, 1.0, &sentinel};
  EXPECT_TRUE(ClipDispatch::run(*empty, none));
  EXPECT_EQ(none.out, &sentinel);
  Ref<Tensor> odd = new Tensor(tensorTypeFromCode(0x2000018), {2});
  EXPECT_FALSE(ClipDispatch::run(*odd, none));
  ThresholdArgs th{0.0, reinterpret_cast<uint8_t*>(&sentinel), 1};
  EXPECT_FALSE(ThresholdDispatch::run(*odd, th));
  EXPECT_EQ(sentinel, 0);
}

template <class T>
std::vector<uint8_t> thresholded(TensorType type, const std::vector<T>& values, double threshold, uint8_t on) {
  auto src = tensorOf(type, values);
  std::vector<uint8_t> out(values.size());
  ThresholdArgs args{threshold, out.data(), on};
  EXPECT_TRUE(ThresholdDispatch::run(*src, args));
  EXPECT_EQ(args.out, out.data() + out.size());
  return out;
}

TEST(ClipKernels, Threshold) {
  EXPECT_EQ(thresholded<int32_t>(TensorType::s32, {2, 3, -7}, 2.5, 9), (std::vector<uint8_t>{0, 9, 0}));
  EXPECT_EQ(thresholded<int32_t>(TensorType::s32, {2, 3}, 3, 9), (std::vector<uint8_t>{0, 9}));
  EXPECT_EQ(thresholded<float>(TensorType::f32, {kNaNf, 1.0f}, 0.5, 255), (std::vector<uint8_t>{0, 255}));
  EXPECT_EQ(thresholded<float>(TensorType::f32, {-1.0f, 1.0f}, kNaN, 255), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(thresholded<uint64_t>(TensorType::u64, {UINT64_MAX, 0}, 1.8e19, 1), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(thresholded<uint16_t>(TensorType::f16, {0x3800, 0x37FF}, 0.5, 4), (std::vector<uint8_t>{4, 0}));
  EXPECT_EQ(thresholded<double>(TensorType::f64, {0.5, 0.49999999999}, 0.5, 4), (std::vector<uint8_t>{4, 0}));
}

}  // namespace
}  // namespace tessel
