// The inner kernel of the 256-bit fully connected layer: four outputs for
// two input rows (or one) from weights packed eight inputs wide, with
// fused multiply-add.  Callable only where the processor has AVX and FMA
// (cpuHasAvx).
#pragma once

#include <cstdint>

namespace tessel {

// Packed weights of four outputs: blockCount blocks of 32 floats; block b
// holds, for output j = 0..3 in turn, the weights of inputs 8b .. 8b + 7.
//
// Per row and output j the result is bias[j] + the sum over the 8 x
// blockCount inputs of input x weight: each of the eight lanes takes the
// product of block 0, then the blocks 1, 2, ... in order by fused
// multiply-add, and the lanes are reduced as
// ((l4 + l5) + (l6 + l7)) + ((l0 + l1) + (l2 + l3)).  The activation code
// is applied to the four values of each row; code 4 (logits to alpha)
// writes its value as a float, never bytes.  Loads are unaligned.
//
// Two rows: row 1 reads inputStride floats after row 0 and writes
// outputStride floats after it.
void denseAvxKernel(float* output, int32_t outputStride, const float* bias, const float* weights,
                    const float* input, int32_t inputStride, int32_t blockCount, int32_t activation);
// The one-row form (the last row of an odd row count): the same values as
// row 0 of the two-row form.
void denseAvxKernelOneRow(float* output, const float* bias, const float* weights, const float* input,
                          int32_t blockCount, int32_t activation);

}  // namespace tessel
