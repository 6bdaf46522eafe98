/*
 * Keeps the rules for image format codes as plain switches and comparisons, with no state and no
 * device call. One function gives the fixed row of a code, two tell which chroma sizes are halved,
 * and the last two decide whether a frame can be converted on the device or needs no conversion.
 */
#include "tessel/native/gpu/ImageFormatTable.h"

#include "tessel/native/layers/ImageFormats.h"

namespace tessel {

ImageFormatInfo imageFormatInfo(int32_t code) {
  switch (code) {
    // Code 0 has the same row as FormatBgr, in line with packedFramePassesThrough, which takes 0
    // as a BGR output.
    case 0: return {1, 3, 1};
    case FormatBgr: return {1, 3, 1};
    case FormatNv12: return {2, 1, 2};
    case FormatRgb: return {1, 3, 0};
    case FormatYuy2: return {1, 2, 2};
    // Packed Y, U, V like the processor transform writes them (a one-channel
    // output could hold the luma only).
    case FormatI420: return {3, 3, 1};
    case FormatNv21: return {2, 1, 2};
    case FormatBgrx: return {1, 4, 1};
    case FormatUyvy: return {1, 2, 2};
    case FormatBytes1: return {1, 1, 1};
    case FormatBgra: return {1, 4, 1};
    case FormatBytes2: return {1, 2, 1};
    case FormatYuv: return {1, 3, 2};
    default: return {1, 0, -1};
  }
}

bool chromaHalvesWidth(int32_t code) {
  return code == FormatNv12 || code == FormatYuy2 || code == FormatI420 || code == FormatNv21 ||
         code == FormatUyvy;
}

bool chromaHalvesHeight(int32_t code) { return code == FormatNv12 || code == FormatI420 || code == FormatNv21; }

bool deviceTransformOffered(int32_t in, int32_t width, int32_t height, int32_t out, bool byteOutput,
                            bool planar) {
  if (planar || width < 1 || height < 1) return false;
  const bool rgbIn = isRgbFormat(in), yuvIn = isLumaChromaFormat(in);
  if (!rgbIn && !yuvIn) return false;
  // Float output is settled here, so `out` is looked at for byte output only.
  if (!byteOutput) return true;
  switch (out) {
    case FormatBgr: case FormatRgb: case FormatBgrx: case FormatBgra: case FormatBytes1: return true;
    // The OR keeps an odd lowest bit of either size: 6 x 5 gives 7 and is refused, 6 x 4 gives 6
    // and is taken.
    case FormatNv12: case FormatNv21: return ((width | height) & 1) == 0;
    case FormatI420: case FormatYuv: return in != FormatYuv;
    case FormatYuy2: case FormatUyvy: return in == FormatYuv && (width & 1) == 0;
    // Two bytes at twice the source column: a one-byte plane 0 would be
    // read past its rows.
    case FormatBytes2: return bytesPerPixel(in) >= 2;
    default: return false;
  }
}

bool packedFramePassesThrough(int32_t in, int32_t out) {
  return (in == FormatRgb && out == FormatRgb) || (in == FormatBgr && (out == FormatBgr || out == 0));
}

}  // namespace tessel
