#pragma once
// Pixel formats of bitmaps and of the byte and float plane transfers.
//
// Fixed by the program's callers: pfRGB 0, pfAlpha 3, pfLuma 4, pfRGBA 9.
// The other codes are ours.  Byte orders name the bytes in memory: pfBGRA is
// the 32-bit ARGB value 0xAARRGGBB stored little-endian.

#include <cstdint>

namespace nme {

enum PixelFormat : int {
  pfRGB = 0,        // 3 bytes: r, g, b (opaque)
  pfBGRA = 1,       // 4 bytes: b, g, r, a (the default 32-bit ARGB bitmap)
  pfBGRPremA = 2,   // 4 bytes: b, g, r premultiplied by a, a
  pfAlpha = 3,      // 1 byte: alpha
  pfLuma = 4,       // 1 byte: grey
  pfLumaAlpha = 5,  // 2 bytes: grey, alpha
  pfRGBPremA = 6,   // 4 bytes: r, g, b premultiplied by a, a
  pfUInt16 = 7,     // one 16-bit integer channel (no byte transfers)
  pfUInt32 = 8,     // one 32-bit integer channel (no byte transfers)
  pfRGBA = 9,       // 4 bytes: r, g, b, a
  pfReserved10 = 10,  // reserved 4-channel codes
  pfReserved11 = 11,
};

// The default format of a new bitmap: 32-bit ARGB.
inline constexpr int pfDefault = pfBGRA;

// Channels of a pixel: 3 for pfRGB; 1 for pfAlpha, pfLuma and the integer
// formats; 2 for pfLumaAlpha; 4 for every other code up to 11.  Any other
// code throws std::invalid_argument "Unknown pixel format <f>".
int channelCount(int format);

// Bytes of a pixel in the byte transfers; throws for the integer and
// reserved formats ("<what> - unsupported pixel format <f>").
int bytesPerPixel(int format, const char* what = "PixelFormat");

// Straight ARGB to the bytes of one pixel of a byte format, and back.  The
// reverse keeps the channels the format lacks from `previous` (the pixel's
// current value) and is opaque for formats without alpha.
void encodePixel(int format, uint32_t argb, uint8_t* out);
uint32_t decodePixel(int format, const uint8_t* in, uint32_t previous);

inline uint8_t lumaOf(uint32_t argb) {
  uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  return static_cast<uint8_t>((r * 19595 + g * 38470 + b * 7471 + 32768) >> 16);
}

}  // namespace nme
