/*
 * Computes one output row of a max pooling per call, with a scalar, a four-channel and an
 * eight-channel form. chooseMaxPoolKernel picks the form from element type, channel count and
 * vector level. The scalar and SSE forms pass a seeding step and a folding step to one shared
 * window walk, while the AVX form walks the windows itself. No kernel keeps state between calls,
 * and each writes only the output row it is given.
 */
#include "tessel/native/layers/MaxPoolKernels.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessel {

namespace {
// The clipped window of output position `o` along one axis: [begin, end).
inline void windowOf(int32_t o, int32_t stride, int32_t pad, int32_t pool, int32_t length, int32_t& begin,
                     int32_t& end) {
  // Computed in 64 bits, then clipped to the input. With stride 2, pad 1, pool 3 and length 5,
  // position 0 starts at -1 and becomes [0, 2), and position 2 becomes [3, 5). The geometry must
  // leave at least one input position in every window, because the kernels read the top-left pixel
  // without testing for an empty one.
  const int64_t start = static_cast<int64_t>(o) * stride - pad;
  begin = static_cast<int32_t>(std::max<int64_t>(0, start));
  end = static_cast<int32_t>(std::min<int64_t>(length, start + pool));
}

// The walk shared by every kernel: for each output pixel of row y, `pixel`
// receives the top-left input pixel of the window and then every other
// window pixel in scan order.
template <class T, class First, class Next>
inline void forEachWindow(const MaxPoolGeometry& g, const T* in, T* out, int32_t y, First first, Next next) {
  int32_t r0, r1;
  windowOf(y, g.strideY, g.padY, g.poolHeight, g.height, r0, r1);
  const int64_t c = g.channels;
  T* o = out + static_cast<int64_t>(y) * g.outWidth * c;
  for (int32_t x = 0; x < g.outWidth; ++x, o += c) {
    int32_t s0, s1;
    windowOf(x, g.strideX, g.padX, g.poolWidth, g.width, s0, s1);
    // Seeds the output from the input, so its old contents never enter the comparison.
    first(o, in + r0 * g.inRowStride + s0 * c);
    for (int32_t r = r0; r < r1; ++r) {
      const T* row = in + r * g.inRowStride;
      // Only the window's first row skips its first column, which the seed already covered.
      for (int32_t s = (r == r0 ? s0 + 1 : s0); s < s1; ++s) next(o, row + s * c);
    }
  }
}
}  // namespace

template <class T>
void maxPoolRowScalar(const MaxPoolGeometry& g, const void* input, void* output, int32_t y) {
  const int64_t c = g.channels;
  forEachWindow<T>(
      g, static_cast<const T*>(input), static_cast<T*>(output), y,
      [c](T* o, const T* p) {
        for (int64_t k = 0; k < c; ++k) o[k] = p[k];
      },
      [c](T* o, const T* p) {
        // A comparison with NaN is false, so a NaN from the top-left pixel stays and a later NaN
        // is never taken.
        for (int64_t k = 0; k < c; ++k)
          if (p[k] > o[k]) o[k] = p[k];
      });
}

// The template body lives in this file, so other files link against these two instances.
template void maxPoolRowScalar<float>(const MaxPoolGeometry&, const void*, void*, int32_t);
template void maxPoolRowScalar<uint8_t>(const MaxPoolGeometry&, const void*, void*, int32_t);

#if defined(__x86_64__)

void maxPoolRowF32Sse(const MaxPoolGeometry& g, const void* input, void* output, int32_t y) {
  const int64_t c = g.channels;
  forEachWindow<float>(
      g, static_cast<const float*>(input), static_cast<float*>(output), y,
      [c](float* o, const float* p) {
        // There is no tail loop: with 6 channels the second step would touch channels 4 to 7,
        // running into the next pixel.
        for (int64_t k = 0; k < c; k += 4) _mm_storeu_ps(o + k, _mm_loadu_ps(p + k));
      },
      [c](float* o, const float* p) {
        // maxps(p, o) = p > o ? p : o: the scalar rule.
        for (int64_t k = 0; k < c; k += 4) _mm_storeu_ps(o + k, _mm_max_ps(_mm_loadu_ps(p + k), _mm_loadu_ps(o + k)));
      });
}

// Whole windows in registers: 8 channels at a time, every window position
// folded in scan order.
__attribute__((target("avx"))) void maxPoolRowF32Avx(const MaxPoolGeometry& g, const void* input, void* output,
                                                     int32_t y) {
  // Channel groups form the outer loop here, so the running maximum stays in a register and each
  // group is stored once, after its whole window.
  const float* in = static_cast<const float*>(input);
  const int64_t c = g.channels;
  int32_t r0, r1;
  windowOf(y, g.strideY, g.padY, g.poolHeight, g.height, r0, r1);
  float* o = static_cast<float*>(output) + static_cast<int64_t>(y) * g.outWidth * c;
  for (int32_t x = 0; x < g.outWidth; ++x, o += c) {
    int32_t s0, s1;
    windowOf(x, g.strideX, g.padX, g.poolWidth, g.width, s0, s1);
    const float* topLeft = in + r0 * g.inRowStride + s0 * c;
    for (int64_t k = 0; k < c; k += 8) {
      __m256 m = _mm256_loadu_ps(topLeft + k);
      for (int32_t r = r0; r < r1; ++r) {
        const float* row = in + r * g.inRowStride + k;
        // The new value must be the first operand: on a tie or a NaN the instruction returns the
        // second, which keeps the value held so far.
        for (int32_t s = (r == r0 ? s0 + 1 : s0); s < s1; ++s) m = _mm256_max_ps(_mm256_loadu_ps(row + s * c), m);
      }
      _mm256_storeu_ps(o + k, m);
    }
  }
}

#else

// Other processors get the same entry points, so the choice below needs no platform test.
void maxPoolRowF32Sse(const MaxPoolGeometry& g, const void* input, void* output, int32_t y) {
  maxPoolRowScalar<float>(g, input, output, y);
}
void maxPoolRowF32Avx(const MaxPoolGeometry& g, const void* input, void* output, int32_t y) {
  maxPoolRowScalar<float>(g, input, output, y);
}

#endif

// At the Avx level 24 channels take the eight-wide kernel, 12 fall to the four-wide one and 6 to
// the scalar one. Any type but u8 is treated as float.
MaxPoolRowKernel chooseMaxPoolKernel(TensorType type, int32_t channels, VectorLevel level) {
  if (type == TensorType::u8) return &maxPoolRowScalar<uint8_t>;
  if (level >= VectorLevel::Avx && channels % 8 == 0) return &maxPoolRowF32Avx;
  if (level >= VectorLevel::Sse && channels % 4 == 0) return &maxPoolRowF32Sse;
  return &maxPoolRowScalar<float>;
}

}  // namespace tessel
