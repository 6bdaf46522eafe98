// Saturating element conversions, the counterpart of the plain (wrapping)
// conversions of Convert.h:
//
//  - saturateValue<D>(v): a float64 value into element type D.  For an
//    integer D, v at or below D's minimum gives the minimum, v at or above
//    its maximum gives the maximum (the bounds are tested as float64, low
//    bound first; s64's upper bound is 2^63 and u64's is 2^64, the first
//    values the type cannot hold), anything else the plain conversion, which
//    truncates toward zero.  A NaN fails both tests and takes the plain
//    conversion's NaN result: 0 for 8-, 16-bit and u32, INT32_MIN for s32,
//    INT64_MIN for s64, 2^63 for u64.  Floating D: the plain conversion
//    (rounded, no bound; Float16 through single precision).
//  - clampToUInt8(x): a value of any element type limited to 0 .. 255.
//    Integers are compared exactly; floating values in their own precision
//    (Float16 in single precision): x < 0 gives 0, x > 255 gives 255,
//    anything else truncates toward zero, and NaN gives 0.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "tessel/native/kernels/Convert.h"

namespace tessel {

// The bounds of an integer element type as float64 for the saturating
// tests: the minimum, and the maximum (2^63 for s64, 2^64 for u64).
template <class D>
struct SaturationBounds {
  static_assert(std::is_integral_v<D>);
  static constexpr double low = static_cast<double>(std::numeric_limits<D>::min());
  // For 64-bit types the maximum rounds up to 2^63 or 2^64 as a double.
  static constexpr double high = static_cast<double>(std::numeric_limits<D>::max());
};

template <class D>
inline D saturateValue(double v) {
  if constexpr (isFloating<D>) {
    return convertValue<D>(v);
  } else {
    if (v <= SaturationBounds<D>::low) return std::numeric_limits<D>::min();
    if (v >= SaturationBounds<D>::high) return std::numeric_limits<D>::max();
    return convertValue<D>(v);
  }
}

template <class T>
inline uint8_t clampToUInt8(T x) {
  if constexpr (isHalf<T>) {
    return clampToUInt8(halfToFloat(x));
  } else if constexpr (std::is_floating_point_v<T>) {
    if (x < T{0}) return 0;
    if (x > T{255}) return 255;
    return convertValue<uint8_t>(x);  // NaN gives 0
  } else {
    if constexpr (std::is_signed_v<T>) {
      if (x < 0) return 0;
    }
    if constexpr (sizeof(T) > 1) {
      if (x > 255) return 255;
    }
    return static_cast<uint8_t>(x);
  }
}

}  // namespace tessel
