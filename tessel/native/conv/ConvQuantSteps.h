// The three requantisations of the 8-bit rows, one value at a time: what
// every vector step computes, and the scalar paths themselves.
//
//  G (per channel): y = float(sum) x scale + bias (product and sum rounded
//    one by one); activation (1 max(y, 0), 2 sigmoid and 5 swish in double,
//    3 max(y, 0.1 y), 4 the byte trunc(y x 50 + 127) clamped, written as
//    it is); minus the output minimum unless every minimum is 0; times the
//    inverse step; rounded half away from zero; NaN 0, clamped to 0 .. 255.
//  F (ReLU, four channels in the vector form): y as in G; max(y, 0) with
//    NaN 0; times the inverse step; above 255 gives 255, NaN 0, else
//    rounded ties to even.  The minimum is not subtracted.
//  I (integer): v = max(acc, 0) with acc started at qBias; 0 where the
//    multiplier is 0, 255 where v exceeds the clamp (unsigned), else
//    (v x multiplier) >> 24.
#pragma once

#include <cmath>
#include <cstdint>

namespace tessel {

inline float quantPreActivation(int32_t sum, float scale, float bias) {
  const float p = static_cast<float>(sum) * scale;
  return p + bias;
}

inline uint8_t quantRoundAway(float t) {
  if (std::isnan(t) || !(t > 0.0f)) return 0;
  if (t >= 255.0f) return 255;
  return static_cast<uint8_t>(std::round(static_cast<double>(t)));
}

inline uint8_t requantizeG(int32_t sum, float scale, float bias, int32_t activation, float minimum,
                           bool allMinimumsZero, float inverseStep) {
  float y = quantPreActivation(sum, scale, bias);
  switch (activation) {
    case 1:
      y = y > 0.0f ? y : 0.0f;
      break;
    case 2:
      y = static_cast<float>(1.0 / (std::exp(-static_cast<double>(y)) + 1.0));
      break;
    case 3: {
      const float s = 0.1f * y;
      y = y > s ? y : s;
      break;
    }
    case 4: {
      const float p = y * 50.0f;
      const float t = p + 127.0f;
      if (!(t > 0.0f)) return 0;
      if (t >= 255.0f) return 255;
      return static_cast<uint8_t>(static_cast<int32_t>(t));
    }
    case 5:
      y = static_cast<float>(static_cast<double>(y) / (std::exp(-static_cast<double>(y)) + 1.0));
      break;
    default:
      break;
  }
  if (!allMinimumsZero) y = y - minimum;
  return quantRoundAway(y * inverseStep);
}

inline uint8_t requantizeF(int32_t sum, float scale, float bias, float inverseStep) {
  float y = quantPreActivation(sum, scale, bias);
  y = y > 0.0f ? y : 0.0f;  // NaN gives 0
  const float t = y * inverseStep;
  if (std::isnan(t)) return 0;
  if (t >= 255.0f) return 255;
  return static_cast<uint8_t>(std::nearbyint(t));
}

inline uint8_t requantizeI(int32_t acc, int32_t multiplier, uint32_t clamp) {
  if (multiplier == 0) return 0;
  const uint32_t v = acc > 0 ? static_cast<uint32_t>(acc) : 0u;
  if (v > clamp) return 255;
  return static_cast<uint8_t>((v * static_cast<uint32_t>(multiplier)) >> 24);
}

}  // namespace tessel
