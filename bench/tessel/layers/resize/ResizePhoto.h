// The benchmark's photograph: 4000 x 3000 x 3 with smooth gradients and
// some texture, resized to 1024 x 512.
#pragma once

#include <cstdint>
#include <vector>

namespace resizebench {

constexpr int32_t kWidth = 4000, kHeight = 3000, kChannels = 3;
constexpr int32_t kOutWidth = 1024, kOutHeight = 512;

inline const std::vector<uint8_t>& photo() {
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * kChannels);
    uint32_t noise = 12345;
    for (size_t i = 0; i < p.size(); ++i) {
      noise = noise * 1664525u + 1013904223u;
      const size_t pixel = i / kChannels;
      const uint32_t x = static_cast<uint32_t>(pixel % kWidth), y = static_cast<uint32_t>(pixel / kWidth);
      p[i] = static_cast<uint8_t>((x / 16 + y / 12 + (i % kChannels) * 40 + (noise >> 28)) & 0xFF);
    }
    return p;
  }();
  return pixels;
}

}  // namespace resizebench
