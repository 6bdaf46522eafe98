// The kit benchmarks' photograph-like 4000x3000 picture.
#pragma once

#include <cstdint>

#include "platform/nme/BitmapData.h"

namespace nmebench {

// A photograph-like 4000x3000 picture: gradients with fine texture.
inline nme::BitmapDataRef photo() {
  static nme::BitmapDataRef b = [] {
    auto p = nme::BitmapData::create(4000, 3000, false, 0);
    uint32_t seed = 12345;
    for (int y = 0; y < 3000; ++y) {
      uint32_t* row = p->argbRow(y);
      for (int x = 0; x < 4000; ++x) {
        seed = seed * 1664525u + 1013904223u;
        uint32_t noise = (seed >> 24) & 31;
        uint32_t r = (x / 16 + noise) & 0xFF, g = (y / 12 + noise) & 0xFF, bl = ((x ^ y) / 8 + noise) & 0xFF;
        row[x] = 0xFF000000u | (r << 16) | (g << 8) | bl;
      }
    }
    return p;
  }();
  return b;
}

}  // namespace nmebench
