// The vector form of the filter half pass.  Each line is converted to double
// once; the interior positions (every weight on the line) are summed four
// positions to a register, each lane keeping its own sum with the products
// added in weight order, so every result equals the plain kernel's bit for
// bit.  Border positions use the plain loop on the same converted line.
#pragma once

#include <cstdint>

#include "tessel/native/filter/FilterHalf.h"

namespace tessel {

// out[l] = (line[l - h] * filter[0] + ... + line[l + h] * filter[2h]) *
// norm[l] for h <= l < n - h, the sum starting from 0.0 and added in weight
// order.  Needs AVX.
void filterLineInteriorAvx(const double* line, int64_t n, const double* filter, int32_t h, const double* norm,
                           double* out);
// The same sums eight positions to a register.  Needs AVX-512 Foundation.
void filterLineInteriorAvx512(const double* line, int64_t n, const double* filter, int32_t h, const double* norm,
                              double* out);

using FilterLineInteriorFn = void (*)(const double*, int64_t, const double*, int32_t, const double*, double*);
// The interior the vector kernels run: AVX-512 when the processor has it
// (and no test has switched it off), else AVX.
FilterLineInteriorFn filterLineInterior();

// The vector kernel of a type pair; null for a type outside the ten served.
// Needs AVX; takes the interior from `filterLineInterior` on each call.
FilterHalfFn findFilterHalfVectorKernel(TensorType src, TensorType dst);

}  // namespace tessel
