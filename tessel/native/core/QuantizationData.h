// Per-channel parameters for storing a float tensor as u8.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/core/Ref.h"

namespace tessel {

class QuantizationData : public RefCountBase {
 public:
  // For each channel i of `maximums` (`minimums` holds at least as many):
  // lo = min(0, minimum), range = max(maximum, 0.0001) - lo, step = range /
  // 255, zero point = -lo / step rounded half away from zero, offset =
  // -zero point * step.  Computed in single precision.
  QuantizationData(std::vector<float> minimums, std::vector<float> maximums);

  std::vector<float> step;         // range / 255
  std::vector<float> inverseStep;  // 255 / range
  std::vector<float> offset;       // the value of quantised 0
  uint8_t allMinimumsZero = 1;     // every channel's clamped minimum is 0
  std::vector<float> minimums;     // as given
  std::vector<float> maximums;     // as given
};

}  // namespace tessel
