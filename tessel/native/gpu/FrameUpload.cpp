/*
 * Works out buffer shapes, byte counts and crop offsets for a camera-style frame without touching
 * pixel data. frameAcceptable comes first, since planeLayout relies on the sizes it admits.
 * Strides may be negative, so sizes use their magnitude while the sign decides where the first row
 * lies.
 */
#include "tessel/native/gpu/FrameUpload.h"

#include "tessel/native/gpu/ImageFormatTable.h"
#include "tessel/native/layers/ImageFormats.h"

namespace tessel {

namespace {
// Widening before the negation keeps the lowest 32-bit value from overflowing.
int64_t magnitude(int32_t v) { return v < 0 ? -static_cast<int64_t>(v) : v; }
}  // namespace

bool frameAcceptable(int32_t format, int32_t width, int32_t height, int32_t stride) {
  if (width < 1 || height < 1) return false;
  if (magnitude(stride) < static_cast<int64_t>(bytesPerPixel(format)) * width) return false;
  if (chromaHalvesWidth(format) && (width & 1)) return false;
  return !(chromaHalvesHeight(format) && (height & 1));
}

PlaneLayout planeLayout(int32_t format, int32_t width, int32_t height, int32_t stride) {
  PlaneLayout l;
  const int64_t b = bytesPerPixel(format), w = width, h = height;
  l.bytesPerPixel = static_cast<int32_t>(b);
  l.pitch = magnitude(stride) > b * w ? magnitude(stride) : b * w;
  const int64_t pitch = l.pitch;
  l.shapes[0] = Shape{h, pitch};
  for (int64_t k : {3, 4, 2, 1})
    if (pitch == k * w) l.shapes[0] = k == 1 ? Shape{h, w, 1} : Shape{h, w, k};
  // The last row counts without its padding: 3 rows of 6 bytes at pitch 8 take 2 * 8 + 6 = 22
  // bytes.
  l.bytes[0] = (h - 1) * pitch + b * w;
  l.firstByte = stride < 0 ? -(h - 1) * pitch : 0;
  const bool twoPlanes = format == FormatNv12 || format == FormatNv21;
  if (!twoPlanes && format != FormatI420) return l;
  const int64_t c = twoPlanes ? pitch : pitch / 2, w2 = w / 2, h2 = h / 2;
  l.shapes[1] = c == w2 ? Shape{h2, w2, 1} : c == w ? Shape{h2, w2, 2} : Shape{h2, c};
  // Interleaved chroma fills w bytes per row, as w / 2 pairs; a separate plane fills w / 2.
  l.bytes[1] = twoPlanes ? w + pitch * (h2 - 1) : w2 + (pitch / 2) * (h2 - 1);
  if (format == FormatI420) {
    l.shapes[2] = Shape{h2, pitch / 2};
    l.bytes[2] = l.bytes[1];
  }
  return l;
}

UsedRegion usedRegion(int32_t bytesPerPixel, int32_t width, int32_t height, int32_t stride, int32_t outputWidth,
                      int32_t outputHeight, int32_t cropMode) {
  const int64_t pitch = magnitude(stride) > static_cast<int64_t>(bytesPerPixel) * width
                            ? magnitude(stride)
                            : static_cast<int64_t>(bytesPerPixel) * width;
  UsedRegion r{width, height, stride < 0 ? (static_cast<int64_t>(height) - 1) * pitch : 0};
  if (cropMode != 1) return r;
  // Cross-multiplying compares the aspect ratios without fractions: 1920 x 1080 for a 300 x 300
  // output gives 324000 < 576000, so the width becomes 1080 and 420 pixels are skipped on the
  // left.
  const int64_t wide = static_cast<int64_t>(height) * outputWidth, tall = static_cast<int64_t>(width) * outputHeight;
  if (wide < tall) {
    r.width = static_cast<int32_t>(wide / outputHeight);
    r.start += static_cast<int64_t>(bytesPerPixel) * ((width - r.width) / 2);
  } else if (tall < wide) {
    r.height = static_cast<int32_t>(tall / outputWidth);
    const int64_t rows = (height - r.height) / 2;
    // With a negative stride the start is the last row in memory, so skipping rows moves it
    // backwards.
    r.start += stride < 0 ? -rows * pitch : rows * pitch;
  }
  return r;
}

}  // namespace tessel
