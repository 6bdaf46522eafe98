// Services for the outputs of layers and models: reusing an offered
// output tensor, Float32 copies of inputs, and quantisation records of
// joined channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "tessel/native/core/QuantizationData.h"
#include "tessel/native/core/Ref.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {

// `offered` when it has exactly `shape` and `type`, else a new tensor of
// that shape and type.  An offered tensor that shares its storage with one
// of `inputs` is taken only when that input has the same shape and type
// (an element-wise layer over its own input); otherwise a new tensor keeps
// the run from overwriting values it has still to read.
Ref<Tensor> reuseOutput(const Ref<Tensor>& offered, const Shape& shape, TensorType type,
                        std::initializer_list<const Tensor*> inputs = {});
// As reuseOutput, but an offered tensor that shares storage with an input
// is never taken (layers whose output elements depend on several inputs).
Ref<Tensor> reuseSeparateOutput(const Ref<Tensor>& offered, const Shape& shape, TensorType type,
                                const Tensor* const* inputs, size_t inputCount);
inline Ref<Tensor> reuseSeparateOutput(const Ref<Tensor>& offered, const Shape& shape, TensorType type,
                                       std::initializer_list<const Tensor*> inputs) {
  return reuseSeparateOutput(offered, shape, type, inputs.begin(), inputs.size());
}

// Every element of `source` converted to Float32 (the plain conversion),
// written into `reuse` when it is a Float32 tensor of the source's shape,
// else into a new tensor.  A Float32 source is copied.
Ref<Tensor> float32Copy(const Tensor& source, Ref<Tensor> reuse);

// The record of two joined channel runs: a's channels, then b's (minimums
// missing from a record count as 0).
Ref<QuantizationData> joinQuantization(const QuantizationData& a, const QuantizationData& b);

// The layout of the newest copy of the tensor's data: the accelerator's
// when only that copy is current, else the CPU copy's.
inline uint8_t currentLayout(const Tensor& t) {
  const TensorData& d = *t.data();
  return d.acceleratorCurrent() && !d.cpuCurrent() ? d.acceleratorLayout() : d.cpuLayout();
}

// The channel count of the record (its maximums).
inline int64_t quantChannels(const QuantizationData& q) { return static_cast<int64_t>(q.maximums.size()); }

}  // namespace tessel
