// The benchmark's photograph (4032 x 3024 x 3 bytes, gradients and noise)
// and the two network input sizes it is built into.
#pragma once

#include <cstdint>
#include <vector>

#include "support/SyntheticPhoto.h"

namespace buildbench {

constexpr int32_t kWidth = 4032, kHeight = 3024, kChannels = 3;

struct InputSize {
  int32_t width, height;
};
constexpr InputSize kInputs[2] = {{1024, 512}, {512, 384}};

inline const std::vector<uint8_t>& photo() {
  static const std::vector<uint8_t> pixels = benchsupport::syntheticPhoto(kWidth, kHeight, 2024);
  return pixels;
}

}  // namespace buildbench
