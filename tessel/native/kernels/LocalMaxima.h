// Local maxima of an image plane (rows x width elements, row-major): an
// interior element v is reported when v (as double) is at least the
// threshold, strictly greater than the four neighbours before it in storage
// order (left, upper left, up, upper right) and at least the four after it
// (right, lower left, down, lower right); of a plateau only the earliest
// element in storage order can be reported.  Elements compare in their own
// type (Float16 as single precision).  Reports go out row by row, left to
// right, as callback(context, x, y).
#pragma once

#include <cstdint>

namespace tessel {

using LocalMaximumFn = void (*)(void* context, uint32_t x, uint32_t y);

template <class Tag>
void FindLocalMaximaKernel(const typename Tag::Elem* plane, int64_t rows, int64_t width, double threshold,
                           LocalMaximumFn callback, void* context);

}  // namespace tessel
