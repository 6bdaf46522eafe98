// A 4000 x 3000 photograph of opaque 32-bit pixels (fine detail over a
// gradient, deterministic) for the halving benchmarks.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace halvingbench {

constexpr int kW = 4000, kH = 3000;

inline const std::vector<uint32_t>& photoPixels() {
  static const std::vector<uint32_t> px = [] {
    std::vector<uint32_t> p(size_t(kW) * kH);
    std::mt19937 rng(90210);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint32_t noise = rng() & 0x1F1F1Fu;
        const uint32_t base = uint32_t(20 + 200 * x / kW) << 16 | uint32_t(20 + 200 * y / kH) << 8 | 0x60u;
        p[size_t(y) * kW + size_t(x)] = 0xFF000000u | (base + noise);
      }
    return p;
  }();
  return px;
}

}  // namespace halvingbench
