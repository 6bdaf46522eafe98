// The activation step of eight sums of one pixel (bias already added) on a
// 256-bit register, for the members that keep eight output channels a
// vector: on a Float32 output codes 1 and 3 and the identity codes on the
// whole vector (the results of storeFour's vector steps), every other case
// four channels at a time through storeFour and the routine the caller
// names.  Included by AVX kernel files inside their target switch and their
// own namespace, after <immintrin.h>, ConvFourSums.h and ConvActivation.h.

// ReLU (code 1), leaky ReLU (3) or the identity (any other code) on a
// whole vector: the Float32 steps of storeEightSums.
template <int32_t code>
inline __m256 activateEight(__m256 v) {
  if constexpr (code == ActivationRelu) v = _mm256_max_ps(v, _mm256_setzero_ps());
  if constexpr (code == ActivationLeakyRelu) v = _mm256_max_ps(v, _mm256_mul_ps(_mm256_set1_ps(0.1f), v));
  return v;
}

template <class Out>
inline void storeEightSums(Out* dst, __m256 v, int32_t channels, int32_t code, convsteps::FourSums routine) {
  if constexpr (std::is_same_v<Out, float>) {
    const bool vectorCode = code != ActivationSigmoid && code != ActivationSwish && code != ActivationLogitsToAlpha;
    if (channels == 8 && vectorCode) {
      if (code == ActivationRelu) v = activateEight<ActivationRelu>(v);
      if (code == ActivationLeakyRelu) v = activateEight<ActivationLeakyRelu>(v);
      _mm256_storeu_ps(dst, v);
      return;
    }
  }
  for (int32_t h = 0; h < channels / 4; ++h)
    convsteps::storeFour(dst + 4 * h, h == 0 ? _mm256_castps256_ps128(v) : _mm256_extractf128_ps(v, 1), code,
                         routine);
}

// The bias of `channels` (4 or 8) output channels; nothing past them is
// read (the upper half 0 for four).
inline __m256 loadChannelBias(const float* bias, int32_t channels) {
  return channels == 8 ? _mm256_loadu_ps(bias) : _mm256_insertf128_ps(_mm256_setzero_ps(), _mm_loadu_ps(bias), 0);
}
