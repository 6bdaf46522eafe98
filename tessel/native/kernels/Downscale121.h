// Halving an image (H rows, W columns, C channels innermost) in both
// directions: output (i, j) is the 1-2-1 x 1-2-1 weighted mean of the 3 x 3
// neighbourhood of source (2i, 2j), missing neighbours dropped with their
// weights and the divisor the sum of the weights present (16 inside, 12 on
// an edge, 9 in a corner; fewer for a source of one row or one column).
//
// Integers: sum in a wide accumulator (64 bits for 32- and 64-bit types,
// wrapping for 64-bit ones), then (S + d / 2) / d, signed types truncating
// toward zero.  Floating point: the sum in the element's own precision in a
// fixed term order (edge neighbours added and doubled, then the diagonals
// and the centre times 4), then divided in double (times 0.0625 for d = 16)
// and rounded.  Float16 is summed in single precision the same way.
#pragma once

#include <cstdint>

namespace tessel {

// `dst` holds ((H + 1) >> 1) x ((W + 1) >> 1) x C elements; C >= 1.
template <class Tag>
void Downscale121Kernel(const typename Tag::Elem* src, typename Tag::Elem* dst, int32_t width, int32_t height,
                        int32_t channels);

}  // namespace tessel
