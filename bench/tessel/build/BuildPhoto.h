// The benchmark's photograph (4032 x 3024 x 3 bytes, gradients and noise)
// and the two network input sizes it is built into.
#pragma once

#include <cstdint>
#include <vector>

namespace buildbench {

constexpr int32_t kWidth = 4032, kHeight = 3024, kChannels = 3;

struct InputSize {
  int32_t width, height;
};
constexpr InputSize kInputs[2] = {{1024, 512}, {512, 384}};

inline const std::vector<uint8_t>& photo() {
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * kChannels);
    uint32_t noise = 2024;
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

}  // namespace buildbench
