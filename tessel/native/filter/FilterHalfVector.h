// The vector form of the filter half pass.  The rows are taken a block at a
// time; the block's lines (every channel of each row) are laid out
// position-major in doubles, so one register holds one position of several
// lines.  Each lane sums its products in weight order from 0.0, no fused
// multiply-add, borders included, so every result equals the plain
// kernel's bit for bit; a position's results are written as one run of the
// transposed destination.
#pragma once

#include "tessel/native/filter/FilterHalf.h"

namespace tessel {

// The vector kernel of a type pair; null for a type outside the ten served.
// Needs AVX; sums eight lanes to a register where the processor has
// AVX-512 Foundation (and no test has switched it off), else four.
FilterHalfFn findFilterHalfVectorKernel(TensorType src, TensorType dst);

}  // namespace tessel
