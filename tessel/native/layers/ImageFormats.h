// The image format codes shared by the frame pipeline's image layers: the
// frame formats a camera or decoder delivers and the output-only codes of
// the input transform.
#pragma once

#include <cstdint>

namespace tessel {

enum ImageFormat : int32_t {
  FormatBgr = 1,    // B, G, R
  FormatNv12 = 2,   // Y plane; one U,V row for every two rows
  FormatRgb = 3,    // R, G, B
  FormatYuy2 = 4,   // Y0, U, Y1, V per pixel pair
  FormatI420 = 5,   // Y, U and V planes, chroma for every 2 x 2 pixels
  FormatNv21 = 6,   // as NV12 with V,U pairs
  FormatBgrx = 7,   // B, G, R and an ignored byte
  FormatUyvy = 8,   // U, Y0, V, Y1 per pixel pair
  FormatBytes1 = 100,  // output only: one byte a pixel
  FormatBgra = 101,    // output only: B, G, R, 255
  FormatBytes2 = 102,  // output only: two bytes a pixel
  FormatYuv = 103,     // Y, U, V per pixel
};

inline bool isRgbFormat(int32_t code) { return code == FormatBgr || code == FormatRgb || code == FormatBgrx; }
inline bool isLumaChromaFormat(int32_t code) {
  return code == FormatNv12 || code == FormatYuy2 || code == FormatI420 || code == FormatNv21 ||
         code == FormatUyvy || code == FormatYuv;
}
// Bytes a pixel of plane 0 as the column map counts them.
inline int32_t bytesPerPixel(int32_t code) {
  switch (code) {
    case FormatNv12: case FormatI420: case FormatNv21: case FormatBytes1: return 1;
    case FormatYuy2: case FormatUyvy: case FormatBytes2: return 2;
    case FormatBgrx: return 4;
    default: return 3;
  }
}

}  // namespace tessel
