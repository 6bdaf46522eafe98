// The activation step of four sums of one pixel, shared by the float
// convolution members: codes 1 and 3 and the identity codes on the vector
// (the same results as the scalar routines, NaN and signed zeros
// included), the others value by value through the routine the caller
// names.  SSE only (the x86-64 baseline); a file that switches AVX on
// after its includes compiles its inlined copies with VEX encodings.
#pragma once

#include <xmmintrin.h>

#include <cstdint>
#include <type_traits>

#include "tessel/native/conv/ConvFloatSteps.h"

namespace tessel::convsteps {

// Which routine activates four sums: applyActivation, or the packed
// steps' own code (128-bit, or 256-bit with code 4 stored as byte values).
enum class FourSums { Applied, Packed4, Packed8 };

// The code a Float32 output's activation takes on whole vectors: ReLU and
// leaky ReLU as they are, the identity codes as ActivationLinear; -1 for
// the codes done value by value (sigmoid, swish, logits to alpha).
inline int32_t wholeVectorCode(int32_t code) {
  switch (code) {
    case ActivationRelu:
    case ActivationLeakyRelu:
      return code;
    case ActivationSigmoid:
    case ActivationSwish:
    case ActivationLogitsToAlpha:
      return -1;
    default:
      return ActivationLinear;
  }
}

// Codes 1 and 3 and the identity codes are done on the vector (the same
// results as the scalar routines, NaN and signed zeros included); the
// others value by value.
template <class Out>
inline void storeFour(Out* dst, __m128 v, int32_t code, FourSums routine) {
  if constexpr (std::is_same_v<Out, float>) {
    switch (code) {
      case ActivationRelu:
        _mm_storeu_ps(dst, _mm_max_ps(v, _mm_setzero_ps()));
        return;
      case ActivationLeakyRelu:
        _mm_storeu_ps(dst, _mm_max_ps(v, _mm_mul_ps(_mm_set1_ps(0.1f), v)));
        return;
      case ActivationSigmoid:
      case ActivationSwish:
      case ActivationLogitsToAlpha:
        break;
      default:
        _mm_storeu_ps(dst, v);
        return;
    }
  }
  float s[4];
  _mm_storeu_ps(s, v);
  if (routine == FourSums::Applied)
    storeApplied(dst, s, code);
  else
    storePackedActivated(dst, s, code, routine == FourSums::Packed8);
}

// The first `count` (1 .. 4) of four values through the single-value code
// (storeActivated: activateValue, a byte destination its truncated byte).
// On a Float32 destination codes 1 and 3 and the identity codes of four
// values are done on the vector (v < 0 chooses, so NaN and signed zeros
// come out as the scalar code gives them); the others value by value.
template <class Out>
inline void storeFourActivated(Out* dst, __m128 v, int32_t code, int32_t count = 4) {
  if constexpr (std::is_same_v<Out, float>) {
    if (count == 4) {
      const __m128 negative = _mm_cmplt_ps(v, _mm_setzero_ps());
      switch (code) {
        case ActivationRelu:
          _mm_storeu_ps(dst, _mm_andnot_ps(negative, v));
          return;
        case ActivationLeakyRelu:
          _mm_storeu_ps(dst, _mm_or_ps(_mm_and_ps(negative, _mm_mul_ps(_mm_set1_ps(0.1f), v)),
                                       _mm_andnot_ps(negative, v)));
          return;
        case ActivationSigmoid:
        case ActivationSwish:
        case ActivationLogitsToAlpha:
          break;
        default:
          _mm_storeu_ps(dst, v);
          return;
      }
    }
  }
  float s[4];
  _mm_storeu_ps(s, v);
  for (int32_t i = 0; i < count; ++i) storeActivated(dst + i, s[i], code);
}

}  // namespace tessel::convsteps
