// A 4000 x 3000 stand-in photograph for the size benchmarks: smooth shading
// with fine detail (a grid of small discs and thin lines), so that a
// reduction that aliases differs visibly from one that averages.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/nme/BitmapData.h"

namespace bench {

inline nme::BitmapDataRef detailedPhoto(int w = 4000, int h = 3000) {
  auto b = nme::BitmapData::create(w, h, false, 0xFF000000);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int cx = x % 23 - 11, cy = y % 19 - 9;
      const bool disc = cx * cx + cy * cy < 30;
      const bool line = x % 41 == 0 || y % 37 == 0;
      const uint32_t r = disc ? 230 : uint32_t(60 + 100 * x / w);
      const uint32_t g = line ? 20 : uint32_t(80 + 90 * y / h);
      const uint32_t bl = uint32_t(128 + 100 * std::sin(x * 0.013) * std::cos(y * 0.011));
      b->setPixel32(x, y, 0xFF000000u | r << 16 | g << 8 | bl);
    }
  return b;
}

}  // namespace bench
