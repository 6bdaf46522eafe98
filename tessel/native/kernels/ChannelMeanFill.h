// Replaces every group of n consecutive values (the channels of one pixel)
// by the group's mean: ChannelMeanFill<s16>, <u16> and <f16>.
//
//   s16, u16  the values summed in 32 bits (wrapping, exact for n up to
//             32768), divided by n truncating toward zero: -3 / 2 gives -1;
//   f16       the single-precision values summed in index order in double
//             precision, divided by n, rounded to single, then to half.
#pragma once

#include <cstdint>

#include "tessel/native/core/TensorType.h"

namespace tessel {

template <class T>
struct ChannelMeanFill {
  using Elem = typename T::Elem;
  // src and dst are distinct buffers of groups x n elements; n >= 1.
  static void run(const Elem* src, Elem* dst, int64_t groups, int32_t n);
};

}  // namespace tessel
