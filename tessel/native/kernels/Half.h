// The storage type of half-precision elements in kernels.
#pragma once

#include <cstdint>

namespace tessel {

struct Half {
  uint16_t bits;
};

float halfToFloat(Half h);
Half floatToHalf(float f);

}  // namespace tessel
