// The fixed mapping of a segmentation logit to a mask byte: below -2.5 is 0,
// from 2.5 on 255, between them (v + 2.5) * 51 truncated (in single
// precision).  NaN falls through both tests and reaches 0 through the
// conversion helper.
#pragma once

#include <cstdint>

#include "tessel/native/kernels/Convert.h"

namespace tessel {

inline uint8_t logitToByte(float v) {
  if (v < -2.5f) return 0;
  if (v >= 2.5f) return 255;
  return convertValue<uint8_t>((v + 2.5f) * 51.0f);
}

}  // namespace tessel
