// Rows of 8-bit pixel samples to and from Float32 image rows.
#pragma once

#include <cstdint>

namespace tessel {

// One Float32 sample as a byte, in single precision: v = x * 25 + 128
// (centred) or x * 255; below 0 (and NaN) gives 0, 255 or more gives 255,
// anything else is truncated toward zero.  The oracle of floatsToBytes.
inline uint8_t floatToPixelByte(float x, bool centred) {
  const float v = centred ? x * 25.0f + 128.0f : x * 255.0f;
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// dst[i] = float(src[i]) for i < n.
void bytesToFloats(const uint8_t* src, float* dst, int64_t n);
// dst[i] = floatToPixelByte(src[i], centred) for i < n.
void floatsToBytes(const float* src, uint8_t* dst, int64_t n, bool centred);

}  // namespace tessel
