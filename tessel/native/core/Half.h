// The only conversions between Float16 patterns and single precision.
//
// floatToHalf rounds to nearest with ties away from zero (1 + 2^-11 gives
// 0x3C01, 2^-25 gives 0x0001); it must not be replaced by the compiler's or
// the processor's conversion, which round ties to even.
#pragma once

#include <bit>
#include <cstdint>

namespace tessel {

// The exact single-precision value of a half pattern.
inline float halfToFloat(uint16_t h) {
  uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  uint32_t exp = (h >> 10) & 0x1Fu;
  uint32_t frac = h & 0x3FFu;
  uint32_t bits;
  if (exp == 31) {
    bits = sign | 0x7F800000u | (frac << 13);  // infinity, or NaN keeping its fraction
  } else if (exp != 0) {
    bits = sign | ((exp + 112) << 23) | (frac << 13);
  } else if (frac == 0) {
    bits = sign;
  } else {
    // Subnormal: shift until the leading bit reaches bit 10.
    uint32_t shifts = 0;
    while (!(frac & 0x400u)) {
      frac <<= 1;
      ++shifts;
    }
    bits = sign | ((113 - shifts) << 23) | ((frac & 0x3FFu) << 13);
  }
  return std::bit_cast<float>(bits);
}

// The half pattern nearest to f, ties away from zero.
inline uint16_t floatToHalf(float f) {
  uint32_t bits = std::bit_cast<uint32_t>(f);
  uint32_t sign = (bits >> 16) & 0x8000u;
  uint32_t e = (bits >> 23) & 0xFFu;
  uint32_t m = bits & 0x7FFFFFu;
  if (e == 255 && m != 0) {
    uint32_t top = m >> 13;
    return static_cast<uint16_t>(sign | 0x7C00u | (top ? top : 1u));
  }
  if (e >= 143) return static_cast<uint16_t>(sign | 0x7C00u);  // 65536 and above, infinity
  if (e >= 113) {
    // A carry out of the fraction raises the exponent (65520 and above: infinity).
    return static_cast<uint16_t>(sign | (((m + 0x1000u) >> 13) + ((e - 112) << 10)));
  }
  if (e >= 102) {
    uint32_t full = m | 0x800000u;
    return static_cast<uint16_t>(sign | (((full >> (113 - e)) + 0x1000u) >> 13));
  }
  return static_cast<uint16_t>(sign);
}

// The stored type of Float16 elements in kernels: a 16-bit pattern that is
// deliberately not an integer, so templates never mistake it for u16.
struct Half {
  uint16_t bits;
};
static_assert(sizeof(Half) == 2);

inline float halfToFloat(Half h) { return halfToFloat(h.bits); }
inline Half toHalf(float f) { return Half{floatToHalf(f)}; }

}  // namespace tessel
