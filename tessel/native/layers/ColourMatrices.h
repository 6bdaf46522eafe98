// The colour conversions of the frame pipeline's image layers, by
// colour-matrix index: 0 BT.601 video range, 1 full-range BT.601 (JFIF),
// 2 full-range BT.709 (coefficients to four decimals).  Every sum is taken
// in single precision in a fixed order, so each form of a conversion gives
// the same bits.
#pragma once

#include <cstdint>

namespace tessel {

inline constexpr int32_t kColourMatrixCount = 3;

// Rows Y, U, V; each three weights (R, G, B) and an offset.
struct RgbToYuvMatrix {
  float rows[3][4];
};

// R = a V' + Y, G = (b U' + Y) + c V', B = d U' + Y with U' = U - 128,
// V' = V - 128.
struct YuvToRgbMatrix {
  float a, b, c, d;
};

inline constexpr RgbToYuvMatrix kRgbToYuv[kColourMatrixCount] = {
    {{{0.257f, 0.504f, 0.098f, 16.0f}, {-0.148f, -0.291f, 0.439f, 128.0f}, {0.439f, -0.368f, -0.071f, 128.0f}}},
    {{{0.299f, 0.587f, 0.114f, 0.0f},
      {-0.168736f, -0.331264f, 0.5f, 128.0f},
      {0.5f, -0.418688f, -0.081312f, 128.0f}}},
    {{{0.2126f, 0.7152f, 0.0722f, 0.0f}, {-0.1146f, -0.3854f, 0.5f, 128.0f}, {0.5f, -0.4542f, -0.0458f, 128.0f}}},
};

inline constexpr YuvToRgbMatrix kYuvToRgb[kColourMatrixCount] = {
    {1.13983f, -0.39465f, -0.5806f, 2.03211f},
    {1.402f, -0.344136f, -0.714136f, 1.772f},
    {1.5748f, -0.1873f, -0.4681f, 1.8556f},
};

// ((wR R + wG G) + wB B) + offset of one matrix row.
inline float weightedSum(const float* row, float r, float g, float b) {
  return ((row[0] * r + row[1] * g) + row[2] * b) + row[3];
}

}  // namespace tessel
