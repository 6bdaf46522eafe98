/*
 * Averages the consecutive channel elements of each pixel. MeanOverChannelsKernel walks the
 * pixels, while pixelMean chooses the arithmetic at compile time: a double sum, a 64-bit sum or a
 * wrapping 32-bit one. Each mean is finished before it is stored, and a store never reaches a
 * later pixel's elements, so dst may equal src with or without fill.
 */
#include "tessel/native/kernels/ChannelMean.h"

#include <type_traits>

#include "tessel/native/core/TensorType.h"

namespace tessel {

namespace {

template <class Elem>
Elem pixelMean(const Elem* p, int64_t channels) {
  if constexpr (std::is_same_v<Elem, Half> || std::is_floating_point_v<Elem>) {
    double sum = 0.0;
    for (int64_t c = 0; c < channels; ++c) {
      if constexpr (std::is_same_v<Elem, Half>)
        sum += static_cast<double>(halfToFloat(p[c]));
      else
        sum += static_cast<double>(p[c]);
    }
    const double mean = sum / static_cast<double>(channels);
    if constexpr (std::is_same_v<Elem, Half>)
      return toHalf(static_cast<float>(mean));
    else
      return static_cast<Elem>(mean);
  } else if constexpr (sizeof(Elem) == 8) {
    uint64_t sum = 0;
    for (int64_t c = 0; c < channels; ++c) sum += static_cast<uint64_t>(p[c]);
    // The sum is collected unsigned so that it wraps with defined behaviour; only the division
    // depends on the sign.
    if constexpr (std::is_signed_v<Elem>)
      return static_cast<Elem>(static_cast<int64_t>(sum) / channels);
    else
      return static_cast<Elem>(sum / static_cast<uint64_t>(channels));
  } else {
    // Sign- or zero-extended by the element's own type, then wrapped.
    uint32_t sum = 0;
    for (int64_t c = 0; c < channels; ++c) sum += static_cast<uint32_t>(static_cast<int32_t>(p[c]));
    const int64_t mean = static_cast<int64_t>(static_cast<int32_t>(sum)) / channels;
    // The unsigned step keeps the low bits of a negative mean: the u32 elements 4294967295 and
    // 4294967293 add up to -4, and the mean -2 is stored as 4294967294.
    return static_cast<Elem>(static_cast<std::make_unsigned_t<Elem>>(mean));
  }
}

}  // namespace

template <class Tag>
void MeanOverChannelsKernel(const typename Tag::Elem* src, typename Tag::Elem* dst, int64_t pixels,
                            int64_t channels, bool fill) {
  using Elem = typename Tag::Elem;
  // Leaves dst unwritten and keeps a zero channel count away from the divisions.
  if (channels <= 0) return;
  for (int64_t i = 0; i < pixels; ++i) {
    const Elem mean = pixelMean(src + i * channels, channels);
    if (fill) {
      Elem* out = dst + i * channels;
      for (int64_t c = 0; c < channels; ++c) out[c] = mean;
    } else {
      dst[i] = mean;
    }
  }
}

#define TESSEL_CHANNEL_MEAN_INSTANCES(TAG, ELEM) \
  template void MeanOverChannelsKernel<TAG>(const ELEM*, ELEM*, int64_t, int64_t, bool);
TESSEL_ELEMENT_TYPES(TESSEL_CHANNEL_MEAN_INSTANCES)
#undef TESSEL_CHANNEL_MEAN_INSTANCES

}  // namespace tessel
