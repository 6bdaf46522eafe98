/*
 * Reduces a tensor to extremes or a sum by walking its elements in storage order as doubles.
 * Greater and Less are compile-time policies, so one loop body serves both directions. For
 * per-channel work ChannelStatsInit has to run first: it allocates and seeds the result, and the
 * kernels then continue from the channel index kept in the accumulator. The whole-tensor functions
 * pick the element type at run time and leave their accumulator untouched for an empty tensor.
 */
#include "tessel/native/kernels/Statistics.h"

#include <type_traits>

#include "tessel/native/core/TensorType.h"

namespace tessel {

namespace {

// 64-bit integers beyond 2^53 in magnitude may round here, so large values close together can
// compare as equal.
template <class Elem>
inline double valueOf(Elem e) {
  if constexpr (std::is_same_v<Elem, Half>)
    return static_cast<double>(halfToFloat(e));
  else
    return static_cast<double>(e);
}

struct Greater {
  static bool better(double x, double current) { return x > current; }
};
struct Less {
  static bool better(double x, double current) { return x < current; }
};

// Channel statistics: elements cycle through the channels starting at the
// accumulator's channel index.
template <class Better, class Elem>
void channelExtreme(const Elem* src, int64_t count, ChannelStatsAccumulator& acc) {
  const int64_t channels = acc.channels;
  if (channels <= 0 || count <= 0) return;
  double* result = acc.resultData;
  int64_t c = acc.index;
  int64_t i = 0;
  while (i < count) {
    // A run stops at the end of the channel cycle or of the input, whichever is nearer, which
    // spares a wrap test per element. With 3 channels, index 2 and count 5 the runs are 1, 3 and 1
    // long, and the index ends at 1.
    const int64_t run = (channels - c) < (count - i) ? (channels - c) : (count - i);
    for (int64_t r = 0; r < run; ++r) {
      const double x = valueOf(src[i + r]);
      if (Better::better(x, result[c + r])) result[c + r] = x;
    }
    i += run;
    c += run;
    if (c == channels) c = 0;
  }
  // Saved so that a later call can resume in the middle of a channel cycle.
  acc.index = c;
}

template <class Better, class Elem>
void extreme(const Elem* src, int64_t count, double& acc) {
  double best = acc;
  for (int64_t i = 0; i < count; ++i) {
    const double x = valueOf(src[i]);
    if (Better::better(x, best)) best = x;
  }
  acc = best;
}

template <class Better>
void extremeDispatch(const Tensor& src, double& acc) {
  const int64_t count = src.elementCount();
  if (count <= 0) return;
  const void* data = src.cpuRead();
  withElementType(src.type(), [&](auto tag) {
    using Elem = typename decltype(tag)::Elem;
    extreme<Better>(static_cast<const Elem*>(data), count, acc);
  });
}

}  // namespace

void ChannelStatsInit(ChannelStatsAccumulator& acc, const Tensor& src) {
  const int64_t channels = src.shape().back();
  acc.channels = channels;
  acc.index = 0;
  acc.result = new Tensor(TensorType::f64, Shape{channels});
  // The raw pointer does not keep the tensor alive; acc.result does.
  acc.resultData = acc.result->cpuWrite<double>();
  const bool hasSeeds = src.elementCount() > 0;  // then the count is at least C
  for (int64_t c = 0; c < channels; ++c) acc.resultData[c] = hasSeeds ? src.getAsDouble(static_cast<uint64_t>(c)) : 0.0;
}

template <class Tag>
void ChannelMaxKernel(const typename Tag::Elem* src, int64_t count, ChannelStatsAccumulator& acc) {
  channelExtreme<Greater>(src, count, acc);
}
template <class Tag>
void ChannelMinKernel(const typename Tag::Elem* src, int64_t count, ChannelStatsAccumulator& acc) {
  channelExtreme<Less>(src, count, acc);
}

// The per-channel Float16 case shares the loop through these instances too.
#define TESSEL_CHANNEL_STATS_INSTANCES(TAG, ELEM)                                       \
  template void ChannelMaxKernel<TAG>(const ELEM*, int64_t, ChannelStatsAccumulator&); \
  template void ChannelMinKernel<TAG>(const ELEM*, int64_t, ChannelStatsAccumulator&);
TESSEL_ELEMENT_TYPES(TESSEL_CHANNEL_STATS_INSTANCES)
#undef TESSEL_CHANNEL_STATS_INSTANCES

void GetMaxDispatch(const Tensor& src, double& acc) { extremeDispatch<Greater>(src, acc); }
void GetMinDispatch(const Tensor& src, double& acc) { extremeDispatch<Less>(src, acc); }

void GetSumDispatch(const Tensor& src, SumAccumulator& acc) {
  const int64_t count = src.elementCount();
  if (count <= 0) return;
  const void* data = src.cpuRead();
  withElementType(src.type(), [&](auto tag) {
    using Elem = typename decltype(tag)::Elem;
    const Elem* p = static_cast<const Elem*>(data);
    // Starting from acc.sum lets a total build up over several tensors.
    double sum = acc.sum;
    for (int64_t i = 0; i < count; ++i) sum += valueOf(p[i]);
    acc.sum = sum;
    acc.count += static_cast<uint64_t>(count);
  });
}

}  // namespace tessel
