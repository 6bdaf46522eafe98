/*
 * Describes pixel layouts and converts single pixels between straight ARGB values and their stored
 * bytes. bytesPerPixel narrows what channelCount accepts to the formats with a byte form, and both
 * converters call it for its exception when their switch has no case. Neither converter checks its
 * buffer, which must hold bytesPerPixel(format) bytes.
 */
#include "platform/nme/PixelFormat.h"

#include <stdexcept>
#include <string>

namespace nme {

int channelCount(int format) {
  switch (format) {
    case pfRGB: return 3;
    case pfAlpha:
    case pfLuma:
    case pfUInt16:
    case pfUInt32: return 1;
    case pfLumaAlpha: return 2;
    default:
      if (format >= 0 && format <= 11) return 4;
      throw std::invalid_argument("Unknown pixel format " + std::to_string(format));
  }
}

int bytesPerPixel(int format, const char* what) {
  int channels = channelCount(format);
  if (format == pfUInt16 || format == pfUInt32 || format == pfReserved10 || format == pfReserved11)
    throw std::invalid_argument(std::string(what) + " - unsupported pixel format " + std::to_string(format));
  return channels;
}

namespace {
// Adding 127 rounds to the nearest value: c 100 at alpha 128 gives 12927 / 255 = 50.
inline uint8_t premultiply(uint32_t c, uint32_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }
// Reverses premultiply up to rounding: 50 at alpha 128 gives 12814 / 128 = 100. Alpha 0 would
// divide by zero, and a colour byte above its alpha would pass 255, so it is capped.
inline uint32_t unpremultiply(uint32_t c, uint32_t a) {
  if (a == 0) return 0;
  uint32_t v = (c * 255 + a / 2) / a;
  return v > 255 ? 255 : v;
}
inline uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}
}  // namespace

void encodePixel(int format, uint32_t v, uint8_t* o) {
  uint32_t a = v >> 24, r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
  switch (format) {
    case pfRGB: o[0] = r, o[1] = g, o[2] = b; break;
    case pfBGRA: o[0] = b, o[1] = g, o[2] = r, o[3] = a; break;
    case pfBGRPremA:
      o[0] = premultiply(b, a), o[1] = premultiply(g, a), o[2] = premultiply(r, a), o[3] = a;
      break;
    case pfAlpha: o[0] = a; break;
    case pfLuma: o[0] = lumaOf(v); break;
    case pfLumaAlpha: o[0] = lumaOf(v), o[1] = a; break;
    case pfRGBPremA:
      o[0] = premultiply(r, a), o[1] = premultiply(g, a), o[2] = premultiply(b, a), o[3] = a;
      break;
    case pfRGBA: o[0] = r, o[1] = g, o[2] = b, o[3] = a; break;
    // bytesPerPixel throws for integer, reserved and unknown codes; the logic_error is met only if
    // a byte format is added without a case here.
    default: bytesPerPixel(format); throw std::logic_error("encodePixel");
  }
}

uint32_t decodePixel(int format, const uint8_t* i, uint32_t previous) {
  switch (format) {
    case pfRGB: return argb(255, i[0], i[1], i[2]);
    case pfBGRA: return argb(i[3], i[2], i[1], i[0]);
    case pfBGRPremA:
      return argb(i[3], unpremultiply(i[2], i[3]), unpremultiply(i[1], i[3]), unpremultiply(i[0], i[3]));
    // The one format that uses previous: its colour bits stay and only alpha is replaced.
    case pfAlpha: return (previous & 0xFFFFFF) | (uint32_t(i[0]) << 24);
    case pfLuma: return argb(255, i[0], i[0], i[0]);
    case pfLumaAlpha: return argb(i[1], i[0], i[0], i[0]);
    case pfRGBPremA:
      return argb(i[3], unpremultiply(i[0], i[3]), unpremultiply(i[1], i[3]), unpremultiply(i[2], i[3]));
    case pfRGBA: return argb(i[3], i[0], i[1], i[2]);
    default: bytesPerPixel(format); throw std::logic_error("decodePixel");
  }
}

}  // namespace nme
