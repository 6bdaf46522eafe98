/*
 * Overwrites each group of n elements in dst with the mean of the matching group in src, summing
 * half floats in double and integers in a wrapping 32-bit sum.
 */
#include "tessel/native/kernels/ChannelMeanFill.h"

#include <type_traits>

#include "tessel/native/core/Half.h"

namespace tessel {

template <class T>
void ChannelMeanFill<T>::run(const Elem* src, Elem* dst, int64_t groups, int32_t n) {
  for (int64_t g = 0; g < groups; ++g, src += n, dst += n) {
    Elem mean;
    if constexpr (std::is_same_v<Elem, Half>) {
      double sum = 0.0;
      for (int32_t i = 0; i < n; ++i) sum += static_cast<double>(halfToFloat(src[i]));
      mean = toHalf(static_cast<float>(sum / static_cast<double>(n)));
    } else {
      // Unsigned arithmetic: a sum beyond 32 bits wraps instead of overflowing.
      uint32_t sum = 0;
      for (int32_t i = 0; i < n; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(src[i]));
      // Read as signed, the sum divides toward zero: -3 and -4 give -7 / 2 = -3. n must be at
      // least 1.
      mean = static_cast<Elem>(static_cast<int32_t>(sum) / n);
    }
    for (int32_t i = 0; i < n; ++i) dst[i] = mean;
  }
}

template struct ChannelMeanFill<s16>;
template struct ChannelMeanFill<u16>;
template struct ChannelMeanFill<f16>;

}  // namespace tessel
