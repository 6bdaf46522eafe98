#pragma once
// Helpers shared by the bitmap's source files (not part of the kit's API).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/nme/BitmapData.h"

namespace nme {

struct IntRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// Pixel rows and columns a rectangle covers: corners floored.
inline IntRect toIntRect(const Rectangle& r) {
  auto clampd = [](double v) { return v < -1e9 ? -1e9 : (v > 1e9 ? 1e9 : v); };
  double x0 = std::floor(clampd(r.x)), y0 = std::floor(clampd(r.y));
  double x1 = std::floor(clampd(r.x + r.width)), y1 = std::floor(clampd(r.y + r.height));
  if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) return {};
  return IntRect{int(x0), int(y0), int(std::max(0.0, x1 - x0)), int(std::max(0.0, y1 - y0))};
}

inline IntRect clipRect(IntRect a, IntRect b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  if (x1 <= x0 || y1 <= y0) return IntRect{x0, y0, 0, 0};
  return IntRect{x0, y0, x1 - x0, y1 - y0};
}

// A rectangle that must lie within the bitmap.
inline IntRect insideRect(const BitmapData& b, const Rectangle& r, const char* what) {
  IntRect ir = toIntRect(r);
  if (ir.x < 0 || ir.y < 0 || ir.w <= 0 || ir.h <= 0 || ir.x + ir.w > b.width() || ir.y + ir.h > b.height())
    throw std::out_of_range(std::string(what) + " - rectangle " + r.toString() + " not inside the bitmap");
  return ir;
}

struct PlaneLayout {
  size_t stride;
};

// Checks that rows of `rowBytes`... fit the buffer; stride 0 packs the rows.
inline PlaneLayout planeLayout(size_t bufferBytes, size_t byteOffset, int rowStride, int width, int height,
                               int bytesPerElementPixel, const char* what) {
  if (rowStride < 0) throw std::invalid_argument(std::string(what) + " - negative row stride");
  size_t rowBytes = size_t(width) * size_t(bytesPerElementPixel);
  size_t stride = rowStride == 0 ? rowBytes : size_t(rowStride);
  if (stride < rowBytes) throw std::invalid_argument(std::string(what) + " - row stride shorter than a row");
  size_t need = size_t(height - 1) * stride + rowBytes;
  if (byteOffset > bufferBytes || need > bufferBytes - byteOffset)
    throw std::out_of_range(std::string(what) + " - buffer too small: needs " + std::to_string(need) +
                            " bytes from offset " + std::to_string(byteOffset) + ", has " +
                            std::to_string(bufferBytes));
  return PlaneLayout{stride};
}

// A premultiplied colour for compositing: a in 0..1, colours 0..255.
struct Premul {
  float a, r, g, b;  // a in 0..1, colours premultiplied, 0..255
};

inline Premul premul(uint32_t v, float weight) {
  float a = float(v >> 24) * (1.0f / 255.0f) * weight;
  return Premul{a, float((v >> 16) & 0xFF) * a, float((v >> 8) & 0xFF) * a, float(v & 0xFF) * a};
}

inline uint32_t toByte(float v) {
  int i = static_cast<int>(v + 0.5f);
  return static_cast<uint32_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

// Source "over" the straight ARGB target value.
inline uint32_t over(const Premul& s, uint32_t dst) {
  if (s.a >= 1.0f) return 0xFF000000u | (toByte(s.r) << 16) | (toByte(s.g) << 8) | toByte(s.b);
  float da = float(dst >> 24) * (1.0f / 255.0f) * (1.0f - s.a);
  float oa = s.a + da;
  if (oa <= 0.0f) return 0;
  float inv = 1.0f / oa;
  float r = (s.r + float((dst >> 16) & 0xFF) * da) * inv;
  float g = (s.g + float((dst >> 8) & 0xFF) * da) * inv;
  float b = (s.b + float(dst & 0xFF) * da) * inv;
  return (toByte(oa * 255.0f) << 24) | (toByte(r) << 16) | (toByte(g) << 8) | toByte(b);
}

// The row loops a draw takes: the plain per-pixel form, which every other
// is checked against, or the fastest one for the pair of storages (the same
// pixels).  BitmapData::draw takes the fastest.
enum class DrawRows { Plain, Fastest };
void drawBitmap(BitmapData& target, const BitmapData& source, const Matrix* matrix, const Rectangle* clip,
                bool smoothing, DrawRows rows);

void bitmapReadRow(const BitmapData& b, int y, int x0, int n, int format, uint8_t* out);
void bitmapWriteRow(BitmapData& b, int y, int x0, int n, int format, const uint8_t* in);
void bitmapCheckAlive(const BitmapData& b, const char* what);

}  // namespace nme
