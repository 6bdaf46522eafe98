// The scalar side of the Winograd convolutions: the transforms on plain
// floats (the oracle the vector forms are tested against) and the
// transformed kernels in the layout of a vector width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessel {

// G g G^T of a 3x3 kernel g (row-major): the columns of g along the
// kernel rows first, then each of the eight rows along the kernel columns;
// u is 8x8, row-major (position 8k + l).
void winogradTransformKernel(const float g[9], float u[64]);
// B^T applied to eight values, and A^T (six values out).
void winogradTransformInput(const float d[8], float r[8]);
void winogradTransformOutput(const float m[8], float o[6]);

// Where U[p] of output channel o and input channel i lies among the
// transformed kernels of width V: output channels in groups of V; for each
// group and position, V x V blocks (output channel major, input channel
// minor), one per group of V input channels.
inline size_t winogradWeightIndex(int32_t width, int32_t inputChannels, int32_t o, int32_t i, int32_t p) {
  const size_t v = static_cast<size_t>(width), cin = static_cast<size_t>(inputChannels);
  return (static_cast<size_t>(o) / v) * 64 * v * cin + static_cast<size_t>(p) * v * cin +
         (static_cast<size_t>(i) / v) * v * v + (static_cast<size_t>(o) % v) * v + static_cast<size_t>(i) % v;
}

// Transforms the [out][3][3][in] weights into `transformed` (out x in x 64
// floats) in the layout of `width`; both channel counts are multiples of
// the width.
void winogradTransformWeights(const float* weights, int32_t outputChannels, int32_t inputChannels, int32_t width,
                              float* transformed);

}  // namespace tessel
