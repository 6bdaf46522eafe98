// Non-maximum suppression along one axis of a tensor of 1 to 4 axes, in
// place: an inner element of a line survives when it is at least its left
// neighbour and strictly greater than its right neighbour (both taken
// before the line was changed); every other element becomes 0.  Lines of
// one element stay; of a pair the smaller is cleared (the first on a tie);
// the ends of longer lines are always cleared.  Comparisons are ordered
// (every test with NaN is false); Float16 compares by its single-precision
// value and is cleared to the +0 pattern.
#pragma once

#include <cstdint>

#include "tessel/native/core/Tensor.h"

namespace tessel {

// The caller guarantees 1 <= dims <= 4 and 0 <= axis < dims.
template <class Tag>
void SuppressNonMaxOverAxisKernel(const Tensor& tensor, int32_t axis);

// The plain step over one strided line of n elements, in place.
template <class Tag>
void SuppressNonMaxOverAxisLine(typename Tag::Elem* first, int64_t stride, int64_t n);

}  // namespace tessel
