// The vector form of the batch builder's value kernels (nearest or
// bilinear, zero or clamped border, overwriting or blending, every type
// pair, with or without the scaling table).  Coordinates are stepped per
// row in double precision exactly as the plain kernels step them and kept
// in sampling tables (BatchSampleTables.h); the sampling, blending,
// conversion and writing run eight (AVX2) or sixteen (AVX-512, overwriting
// byte rows) elements at a time, each lane doing the plain kernel's
// operations in its order, so every element equals the plain kernel's bit
// for bit.  Needs AVX2.
#pragma once

#include "tessel/native/build/BatchKernels.h"

namespace tessel {

// Runs the kind on `st` and returns true; returns false, having written
// nothing, where the vector form does not apply (no AVX2, or a test switched
// it off; one-hot output; an empty source; a source item of 2^31 elements
// or more; a source sharing memory with the destination).  With `Table` the values go through `st.table`.
template <class D, class S, bool Table>
bool batchValueVector(BatchKernelState<D, S>& st);

}  // namespace tessel
