// The activation codes of the convolutions: the four-value routine that
// the vector steps share and the single-value code of the row functions.
#pragma once

#include <cmath>
#include <cstdint>

#include "tessel/native/graph/LayerTypes.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel {

// Reads four floats at `source` and writes four results at `destination`:
// four floats, or under code 4 (logits to alpha) four bytes, each the
// rounded (ties to even) value of (x + 2.5) x 51 clamped to 0 .. 255 (a NaN
// gives 0).  Code 1 max(x, 0) with NaN giving 0; 2 the sigmoid and 5 swish
// in double precision; 3 max(x, 0.1 x); any other code copies.
void applyActivation(void* destination, const float* source, int32_t code);

// The single-value code of the row functions: 1 v < 0 gives 0; 3 v < 0
// gives 0.1 v; 2 and 5 in double precision; 4 (v + 2.5) x 51 for v in
// [-2.5, 2.5), 0 below and 255 from 2.5 up; any other code v.
inline float activateValue(float v, int32_t code) {
  switch (code) {
    case ActivationRelu:
      return v < 0 ? 0.0f : v;
    case ActivationSigmoid:
      return static_cast<float>(1.0 / (std::exp(-static_cast<double>(v)) + 1.0));
    case ActivationLeakyRelu:
      return v < 0 ? 0.1f * v : v;
    case ActivationLogitsToAlpha:
      if (v < -2.5f) return 0.0f;
      if (v >= 2.5f) return 255.0f;
      return (v + 2.5f) * 51.0f;
    case ActivationSwish:
      return static_cast<float>(static_cast<double>(v) / (std::exp(-static_cast<double>(v)) + 1.0));
    default:
      return v;
  }
}

// The byte a UInt8-output row function stores for an activated value: the
// value truncated toward zero, its lowest byte.
inline uint8_t truncatedByte(float v) { return static_cast<uint8_t>(static_cast<uint32_t>(truncToInt32(v))); }

}  // namespace tessel
