/*
 * Applies one activation code to four floats; the logits-to-alpha code leaves early with four
 * bytes from alphaByte, and the others write four floats.
 */
#include "tessel/native/conv/ConvActivation.h"

#include <cstring>

namespace tessel {

namespace {

uint8_t alphaByte(float x) {
  float v = (x + 2.5f) * 51.0f;
  if (!(v > 0.0f)) return 0;  // NaN included
  if (v > 255.0f) v = 255.0f;
  // For x = 0, v is 2.5 x 51 = 127.5, which rounds to the even 128.
  return static_cast<uint8_t>(std::nearbyint(v));  // the default rounding: ties to even
}

}  // namespace

void applyActivation(void* destination, const float* source, int32_t code) {
  // Working on a copy allows unaligned pointers and a destination equal to the source.
  float in[4];
  std::memcpy(in, source, sizeof in);
  if (code == ActivationLogitsToAlpha) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = alphaByte(in[i]);
    std::memcpy(destination, bytes, sizeof bytes);
    return;
  }
  float out[4];
  for (int i = 0; i < 4; ++i) {
    float x = in[i];
    switch (code) {
      case ActivationRelu:
        out[i] = x > 0.0f ? x : 0.0f;
        break;
      case ActivationSigmoid:
        out[i] = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(x))));
        break;
      case ActivationLeakyRelu: {
        float s = 0.1f * x;
        // Below zero the scaled value is the larger: x = -2 gives about -0.2.
        out[i] = x > s ? x : s;
        break;
      }
      case ActivationSwish:
        out[i] = static_cast<float>(static_cast<double>(x) / (1.0 + std::exp(-static_cast<double>(x))));
        break;
      default:
        out[i] = x;
    }
  }
  std::memcpy(destination, out, sizeof out);
}

}  // namespace tessel
