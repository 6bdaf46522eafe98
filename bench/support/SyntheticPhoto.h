// A synthetic photograph for the benchmarks: width x height x 3 bytes of
// smooth gradients with some texture (deterministic from the seed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchsupport {

inline std::vector<uint8_t> syntheticPhoto(int32_t width, int32_t height, uint32_t seed) {
  constexpr int32_t channels = 3;
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * channels);
  uint32_t noise = seed;
  for (size_t i = 0; i < p.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    const size_t pixel = i / channels;
    const uint32_t x = static_cast<uint32_t>(pixel % width), y = static_cast<uint32_t>(pixel / width);
    p[i] = static_cast<uint8_t>((x / 16 + y / 12 + (i % channels) * 40 + (noise >> 28)) & 0xFF);
  }
  return p;
}

}  // namespace benchsupport
