// Plain element conversions: the one place where a value changes element
// type.  They reproduce the processor's behaviour without undefined
// behaviour in C++:
//  - integer to a narrower integer keeps the low bits; to a wider one it
//    extends by the source's signedness;
//  - integer to floating point rounds to nearest (unsigned as unsigned);
//  - double to single rounds to nearest and overflows to an infinity;
//  - floating point to an integer truncates toward zero through a signed
//    32-bit intermediate (8-, 16-bit and s32 destinations) or a signed 64-bit
//    one (u32 and s64), whose most negative value stands for NaN, infinities
//    and out-of-range values, and keeps the low bits;
//  - to u64: [2^63, 2^64) gives trunc(x - 2^63) + 2^63, larger values 2^63,
//    smaller values and NaN the bits of the signed 64-bit truncation;
//  - Float16 always passes through single precision.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "tessel/native/core/Half.h"

namespace tessel {

// Truncation toward zero through a signed 32-bit intermediate; NaN and
// values outside [-2^31, 2^31) give INT32_MIN.
inline int32_t truncToInt32(double x) {
  if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  return std::numeric_limits<int32_t>::min();
}

// Truncation toward zero through a signed 64-bit intermediate; NaN and
// values outside [-2^63, 2^63) give INT64_MIN.
inline int64_t truncToInt64(double x) {
  if (x >= -9223372036854775808.0 && x < 9223372036854775808.0) return static_cast<int64_t>(x);
  return std::numeric_limits<int64_t>::min();
}

inline uint64_t truncToUInt64(double x) {
  constexpr double two63 = 9223372036854775808.0;
  constexpr double two64 = 18446744073709551616.0;
  if (x >= two63) {
    if (x < two64) return static_cast<uint64_t>(static_cast<int64_t>(x - two63)) + (uint64_t{1} << 63);
    return uint64_t{1} << 63;
  }
  return static_cast<uint64_t>(truncToInt64(x));
}

template <class T>
inline constexpr bool isHalf = std::is_same_v<T, Half>;
template <class T>
inline constexpr bool isFloating = std::is_floating_point_v<T> || isHalf<T>;

// The plain conversion of one value from S to D.
template <class D, class S>
inline D convertValue(S v) {
  if constexpr (isHalf<S>) {
    return convertValue<D>(halfToFloat(v));
  } else if constexpr (isHalf<D>) {
    return toHalf(convertValue<float>(v));
  } else if constexpr (std::is_same_v<D, S>) {
    return v;
  } else if constexpr (std::is_floating_point_v<D>) {
    return static_cast<D>(v);  // integers round to nearest; double to float too
  } else if constexpr (std::is_integral_v<S>) {
    // Narrowing keeps the low bits; widening extends by the source's sign.
    return static_cast<D>(static_cast<std::make_unsigned_t<D>>(v));
  } else if constexpr (std::is_same_v<D, uint64_t>) {
    return truncToUInt64(static_cast<double>(v));
  } else if constexpr (sizeof(D) < 4 || std::is_same_v<D, int32_t>) {
    return static_cast<D>(static_cast<std::make_unsigned_t<D>>(static_cast<uint32_t>(truncToInt32(v))));
  } else {  // u32, s64
    return static_cast<D>(static_cast<uint64_t>(truncToInt64(v)));
  }
}

// The "not zero" test of an element: integers against 0, floating point by
// an ordered comparison (NaN counts as non-zero, -0 as zero), Float16 through
// single precision.
template <class T>
inline bool isNonZero(T v) {
  if constexpr (isHalf<T>) {
    return halfToFloat(v) != 0.0f;
  } else {
    return v != T{0};
  }
}

}  // namespace tessel
