// The binary maps the labelling benchmarks share (bytes 0 or 1, row-major):
// realistic blobs (discs of radius 3 to 8, like thresholded cell
// detections), a one-pixel checkerboard and one region filling the map.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace connectedbench {

enum Pattern { Blobs = 0, Checkerboard = 1, OneRegion = 2 };

inline std::vector<uint8_t> labelMap(int pattern, int width, int height) {
  std::vector<uint8_t> map(static_cast<size_t>(width) * height, 0);
  if (pattern == Checkerboard) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) map[static_cast<size_t>(y) * width + x] = (x + y) & 1;
  } else if (pattern == OneRegion) {
    for (auto& b : map) b = 1;
  } else {
    std::mt19937 rng(11);
    const int discs = width * height / 2000;
    for (int i = 0; i < discs; ++i) {
      const int cx = static_cast<int>(rng() % width), cy = static_cast<int>(rng() % height);
      const int r = 3 + static_cast<int>(rng() % 6);
      for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
          if (x >= 0 && y >= 0 && x < width && y < height && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
            map[static_cast<size_t>(y) * width + x] = 1;
    }
  }
  return map;
}

}  // namespace connectedbench
