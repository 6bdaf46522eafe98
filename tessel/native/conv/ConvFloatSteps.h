// The scalar pieces that both vector forms of the float convolution rows
// share, and that the tests' models of the accumulation orders use: the
// tail of a dot product, the stores of the activation routines and the
// byte of the sixteen-channel path.  Plain code, no vector instructions
// (the 256-bit kernel file includes it before it switches its target on).
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "tessel/native/conv/ConvActivation.h"

namespace tessel::convsteps {

// Adds the products at 8 x (length / 8) and after to `value`: if bit 2 of
// the length is set ((p1 + p0) + p2) + p3 of the next four, then if bit 1
// p1 + p0 of the next two, then if bit 0 the last product.
inline float addDotTail(const float* a, const float* w, int32_t length, float value) {
  int32_t k = length / 8 * 8;
  if (length & 4) {
    float p0 = a[k] * w[k], p1 = a[k + 1] * w[k + 1], p2 = a[k + 2] * w[k + 2], p3 = a[k + 3] * w[k + 3];
    value += ((p1 + p0) + p2) + p3;
    k += 4;
  }
  if (length & 2) {
    float p0 = a[k] * w[k], p1 = a[k + 1] * w[k + 1];
    value += p1 + p0;
    k += 2;
  }
  if (length & 1) value += a[k] * w[k];
  return value;
}

// One value through the single-value activation code: the float, or its
// truncated byte.
template <class Out>
inline void storeActivated(Out* dst, float v, int32_t code) {
  float a = activateValue(v, code);
  if constexpr (std::is_same_v<Out, float>)
    *dst = a;
  else
    *dst = truncatedByte(a);
}

// Four values through applyActivation.  A Float32 destination under code 4
// receives the floats of the four bytes; a byte destination under another
// code the truncated bytes of the four floats.
template <class Out>
inline void storeApplied(Out* dst, const float* v, int32_t code) {
  if constexpr (std::is_same_v<Out, float>) {
    if (code == ActivationLogitsToAlpha) {
      uint8_t b[4];
      applyActivation(b, v, code);
      for (int i = 0; i < 4; ++i) dst[i] = b[i];
    } else {
      applyActivation(dst, v, code);
    }
  } else {
    if (code == ActivationLogitsToAlpha) {
      applyActivation(dst, v, code);
    } else {
      float f[4];
      applyActivation(f, v, code);
      for (int i = 0; i < 4; ++i) dst[i] = truncatedByte(f[i]);
    }
  }
}

// The single-precision exponential of the packed steps' four-lane code.
inline float laneExp(float x) { return std::exp(x); }

// The packed steps' own four-lane activation: 1 the larger of v and 0 (a
// NaN gives 0); 3 the larger of v and 0.1 v; 2 and 5 with e = exp(0 - v) in
// single precision, 1 / (e + 1) and v / (e + 1); 4 lane by lane by the
// single-value code, truncated (`alphaAsByteValue`: a Float32 destination
// receives the float of that byte); any other code unchanged.
template <class Out>
inline void storePackedActivated(Out* dst, const float* v, int32_t code, bool alphaAsByteValue) {
  for (int i = 0; i < 4; ++i) {
    float x = v[i], r;
    switch (code) {
      case ActivationRelu:
        r = x > 0.0f ? x : 0.0f;
        break;
      case ActivationLeakyRelu: {
        float s = 0.1f * x;
        r = x > s ? x : s;
        break;
      }
      case ActivationSigmoid:
        r = 1.0f / (laneExp(0.0f - x) + 1.0f);
        break;
      case ActivationSwish:
        r = x / (laneExp(0.0f - x) + 1.0f);
        break;
      case ActivationLogitsToAlpha:
        r = activateValue(x, code);
        if (alphaAsByteValue) r = truncatedByte(r);
        break;
      default:
        r = x;
    }
    if constexpr (std::is_same_v<Out, float>)
      dst[i] = r;
    else
      dst[i] = truncatedByte(r);
  }
}

// The sixteen-channel path's byte: (sum + biasPlus) x 51 with biasPlus =
// bias + 2.5, the larger of it and 0 (a NaN gives 0), the smaller of it and
// 255, rounded to the nearest integer, ties to even.
inline uint8_t roundedAlphaByte(float sum, float biasPlus) {
  float t = (sum + biasPlus) * 51.0f;
  t = t > 0.0f ? t : 0.0f;
  t = t < 255.0f ? t : 255.0f;
  return static_cast<uint8_t>(std::nearbyint(t));
}

}  // namespace tessel::convsteps
