// The benchmark's photograph: 4000 x 3000 x 3 with smooth gradients and
// some texture, resized to 1024 x 512.
#pragma once

#include <cstdint>
#include <vector>

#include "support/SyntheticPhoto.h"

namespace resizebench {

constexpr int32_t kWidth = 4000, kHeight = 3000, kChannels = 3;
constexpr int32_t kOutWidth = 1024, kOutHeight = 512;

inline const std::vector<uint8_t>& photo() {
  static const std::vector<uint8_t> pixels = benchsupport::syntheticPhoto(kWidth, kHeight, 12345);
  return pixels;
}

}  // namespace resizebench
