// The filter sums of one block of lines, taken across the lines: the
// block holds each source position's values of up to a few dozen lines
// side by side (position-major), so one register holds the same position
// of several lines, the taps are whole-register products and the results
// of a position leave as one run of the transposed destination.
#pragma once

#include <cstdint>

namespace tessel {

struct FilterColumnsJob {
  const double* block = nullptr;  // n positions of `stride` doubles; lane k of position m at block[m * stride + k]
  int64_t stride = 0;             // a multiple of 8
  int64_t lanes = 0;              // lanes written (the rest of a stride is ignored)
  int64_t n = 0;
  const double* filter = nullptr;  // 2h + 1 weights
  int32_t h = 0;
  const double* norm = nullptr;  // n factors
  void* out = nullptr;           // position l's lane k goes to out[l * dstStep + k]
  int64_t dstStep = 0;
};

using FilterColumnsFn = void (*)(const FilterColumnsJob& job);

// The eight destination storage forms (signed and unsigned 8- and 16-bit
// destinations store the same low bits).
#define FILTER_DESTINATION_FORMS(X) \
  X(int8_t) X(int16_t) X(int32_t) X(uint32_t) X(int64_t) X(uint64_t) X(float) X(double)

// Each lane's sum for position l: products of the lane's values at the
// positions on the line, in weight order, added one at a time to 0.0, no
// fused multiply-add; times norm[l]; stored with `convertValue<D>` (Float32
// by the same rounding).  Exactly the plain kernel's sum for that line and
// position.  `filterColumnsAvx` needs AVX, `filterColumnsAvx512` AVX-512
// Foundation.
template <class D>
void filterColumnsAvx(const FilterColumnsJob& job);
template <class D>
void filterColumnsAvx512(const FilterColumnsJob& job);

}  // namespace tessel
