#pragma once
// A reproducible test mask: w x h bytes with about n filled ellipses.

#include <cstdint>
#include <random>
#include <vector>

namespace bench {

inline std::vector<uint8_t> blobMask(int w, int h, int n, unsigned seed = 7) {
  std::vector<uint8_t> m(size_t(w) * h, 0);
  std::mt19937 rng(seed);
  for (int b = 0; b < n; ++b) {
    int cx = int(rng() % w), cy = int(rng() % h);
    int rx = 4 + int(rng() % 16), ry = 4 + int(rng() % 16);
    for (int y = cy - ry; y <= cy + ry; ++y)
      for (int x = cx - rx; x <= cx + rx; ++x) {
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        double dx = double(x - cx) / rx, dy = double(y - cy) / ry;
        if (dx * dx + dy * dy <= 1) m[size_t(y) * w + x] = 255;
      }
  }
  return m;
}

}  // namespace bench
