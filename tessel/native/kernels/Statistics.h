// Whole-tensor statistics in double precision, one pass in storage order:
// per-channel maximum and minimum (the last axis is the channel axis),
// maximum, minimum and sum of all elements.  An element's value is the one
// Tensor::getAsDouble gives.  Comparisons are strict and ordered, so a NaN
// never replaces a value and a NaN seed stays; the sum is rounded after
// every addition, uncompensated.
#pragma once

#include <cstdint>

#include "tessel/native/core/Ref.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {

// The state of the per-channel statistics: the channel count C (the last
// axis length), the channel of the next element and the Float64 result [C].
struct ChannelStatsAccumulator {
  int64_t channels = 0;
  int64_t index = 0;
  Ref<Tensor> result;
  double* resultData = nullptr;
};

// Creates the result [C] seeded with the first C elements of `src` (0 when
// `src` has no elements) and sets the channel index to 0.
void ChannelStatsInit(ChannelStatsAccumulator& acc, const Tensor& src);

// Ten types each: every type but Float16, whose per-channel statistics the
// calling member runs itself.
template <class Tag>
void ChannelMaxKernel(const typename Tag::Elem* src, int64_t count, ChannelStatsAccumulator& acc);
template <class Tag>
void ChannelMinKernel(const typename Tag::Elem* src, int64_t count, ChannelStatsAccumulator& acc);

// Replace `acc` by every element strictly greater (smaller); the caller
// seeds it.
void GetMaxDispatch(const Tensor& src, double& acc);
void GetMinDispatch(const Tensor& src, double& acc);

struct SumAccumulator {
  double sum = 0.0;
  uint64_t count = 0;
};

// Adds every element to `acc.sum` and counts it.
void GetSumDispatch(const Tensor& src, SumAccumulator& acc);

}  // namespace tessel
