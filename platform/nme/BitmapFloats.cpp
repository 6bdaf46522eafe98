// Float planes: the bitmap's bytes in a pixel format, one float each, with
// the mean and scale transforms of the float flags.

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/nme/BitmapInternal.h"

namespace nme {

namespace {

// A null rect means the whole bitmap. A given one is not clipped: insideRect throws if it is empty
// or reaches past an edge.
IntRect floatRegion(const BitmapData& b, const Rectangle* rect, const char* what) {
  if (!rect) return IntRect{0, 0, b.width(), b.height()};
  return insideRect(b, *rect, what);
}

}  // namespace

// Reads the region twice over: first as bytes, to settle mean and scale, then through a lookup
// table into the caller's buffer. All size checks come before the first write, and the unnamed
// double is ignored.
void BitmapData::getFloats32(std::span<std::byte> buffer, size_t byteOffset, int rowStride, int format,
                             int flags, double, const Rectangle* rect) const {
  bitmapCheckAlive(*this, "getFloats32");
  int bpp = bytesPerPixel(format, "getFloats32");
  IntRect r = floatRegion(*this, rect, "getFloats32");
  size_t rowValues = size_t(r.w) * bpp;
  // A float takes 4 bytes, hence bpp * 4; strides count bytes, not floats. At 3 values per pixel,
  // a row 10 pixels wide needs 120 bytes.
  PlaneLayout plane = planeLayout(buffer.size(), byteOffset, rowStride, r.w, r.h, bpp * 4, "getFloats32");

  // The converted bytes of the whole region: the mean and spread need them all.
  std::vector<uint8_t> bytes(rowValues * r.h);
  for (int y = 0; y < r.h; ++y) bitmapReadRow(*this, r.y + y, r.x, r.w, format, bytes.data() + y * rowValues);

  double mean = 0;
  // TRANS_128_MEAN wins when both mean flags are set.
  if (flags & TRANS_128_MEAN) {
    mean = 128;
  } else if (flags & TRANS_ZERO_MEAN) {
    double sum = 0;
    for (uint8_t v : bytes) sum += v;
    mean = sum / double(bytes.size());
  }
  bool divide = false;
  double scale = 1;
  if (flags & TRANS_UNIT_SCALE) {
    // Without ZERO_MEAN the value is computed as a division: (v - 128) / 255 or v / 255.
    divide = !(flags & TRANS_ZERO_MEAN);
    scale = 1.0 / 255.0;
  } else if (flags & TRANS_STD_SCALE) {
    double sum = 0;
    for (uint8_t v : bytes) sum += (v - mean) * (v - mean);
    double sigma = std::sqrt(sum / double(bytes.size()));
    // Sigma is 0 only when every byte equals the mean, so the factor 1 avoids a division by zero
    // and the output is all zeros. With the zero-mean flag, bytes 10 and 20 have mean 15 and sigma
    // 5, giving -1 and 1.
    scale = sigma == 0 ? 1.0 : 1.0 / sigma;
  }
  // A byte has only 256 values, so the formula is worked out once for each.
  float table[256];
  for (int v = 0; v < 256; ++v)
    table[v] = static_cast<float>(divide ? (v - mean) / 255.0 : (v - mean) * scale);

  bool swizzle = (flags & TRANS_SWIZZLE_RGB) && format == pfRGB;
  auto* base = reinterpret_cast<uint8_t*>(buffer.data()) + byteOffset;
  std::vector<float> row(rowValues);
  for (int y = 0; y < r.h; ++y) {
    const uint8_t* in = bytes.data() + y * rowValues;
    if (swizzle) {
      for (size_t i = 0; i < rowValues; i += 3) {
        row[i] = table[in[i + 2]];
        row[i + 1] = table[in[i + 1]];
        row[i + 2] = table[in[i]];
      }
    } else {
      for (size_t i = 0; i < rowValues; ++i) row[i] = table[in[i]];
    }
    // Copied with memcpy since byteOffset and stride need not keep the rows aligned for float.
    // Padding between rows is left untouched.
    std::memcpy(base + y * plane.stride, row.data(), rowValues * sizeof(float));
  }
}

void BitmapData::setFloats32(std::span<const std::byte> buffer, size_t byteOffset, int rowStride, int format,
                             int flags, double, const Rectangle* rect) {
  bitmapCheckAlive(*this, "setFloats32");
  int bpp = bytesPerPixel(format, "setFloats32");
  IntRect r = floatRegion(*this, rect, "setFloats32");
  size_t rowValues = size_t(r.w) * bpp;
  PlaneLayout plane = planeLayout(buffer.size(), byteOffset, rowStride, r.w, r.h, bpp * 4, "setFloats32");

  const bool unit = flags & TRANS_UNIT_SCALE, mean128 = flags & TRANS_128_MEAN;
  auto* base = reinterpret_cast<const uint8_t*>(buffer.data()) + byteOffset;
  std::vector<float> row(rowValues);
  std::vector<uint8_t> bytes(rowValues);
  for (int y = 0; y < r.h; ++y) {
    std::memcpy(row.data(), base + y * plane.stride, rowValues * sizeof(float));
    for (size_t i = 0; i < rowValues; ++i) {
      float f = row[i];
      // Scaling comes before the shift, the reverse of the read. With both flags 0.25 becomes
      // 63.75 + 128 = 191.75, stored as 191 because the conversion truncates.
      float v = unit && mean128 ? f * 255.0f + 128.0f : mean128 ? f + 128.0f : unit ? f * 255.0f : f;
      // NaN gives 0 rather than an undefined conversion.
      bytes[i] = !(v >= 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<uint8_t>(v);
    }
    bitmapWriteRow(*this, r.y + y, r.x, r.w, format, bytes.data());
  }
}

}  // namespace nme
