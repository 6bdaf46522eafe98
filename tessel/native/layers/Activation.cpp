/*
 * Applies relu, sigmoid, tanh or soft-max to Float32 tensors, with the work divided among workers.
 * run checks the input, stores the item layout, scratch rows and data pointers in members and then
 * calls runParallel; runRows reads those members to process one worker's share, so they must be
 * set beforehand. An item is a single element, except for soft-max, where it is a whole row of the
 * last axis.
 */
#include "tessel/native/layers/Activation.h"

#include <cmath>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

// A NaN fails the comparison and is passed through.
float reluValue(float x) { return x < 0 ? 0.0f : x; }

// At x = -100 the float exponential is infinite and the result is 0; at x = 0 it is 0.5.
float sigmoidValue(float x) {
  const float e = std::exp(-x);
  return static_cast<float>(1.0 / (static_cast<double>(e) + 1.0));
}

float tanhValue(float x) { return std::tanh(x); }

void softmaxItem(const float* in, float* out, uint64_t n, float* t) {
  float sum = 0.0f;
  for (uint64_t k = 0; k < n; ++k) {
    // The cap keeps the exponential from overflowing to infinity. Scores above it lose their
    // differences: 40 and 35 both count as 30.
    const float x = in[k] > 30.0f ? 30.0f : in[k];
    t[k] = std::exp(x);
    sum += t[k];
  }
  // When every exponential underflows to 0, as for inputs of -200, the outputs become 0 instead of
  // NaN.
  const float scale = sum == 0.0f ? 0.0f : static_cast<float>(1.0 / static_cast<double>(sum));
  for (uint64_t k = 0; k < n; ++k) out[k] = scale * t[k];
}

template <int32_t Kind>
void ActivationLayer<Kind>::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.size() != 1) throwToHost("Activation - expected 1 input");
  if (!info.inputTypes.empty() && info.inputTypes[0] != TensorType::f32)
    throwToHost("Activation only supports Float32 tensors");
  info.outputShape = info.inputShapes[0];
  info.outputType = info.inputTypes.empty() ? TensorType::f32 : info.inputTypes[0];
  info.canRunInPlace = true;
}

template <int32_t Kind>
Ref<Tensor> ActivationLayer<Kind>::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input) throwToHost("Activation - no input");
  if (input->type() != TensorType::f32) throwToHost("Activation only supports Float32 tensors");
  // Element by element (soft-max item by item through scratch): the output
  // may be the input itself.
  Ref<Tensor> result = reuseOutput(output, input->shape(), input->type(), {input.get()});
  shape_ = input->shape();
  const uint64_t count = static_cast<uint64_t>(input->elementCount());
  // Read once, so that the scratch rows and the ranges in runRows rely on the same count.
  workerCount_ = tsxGetWorkerCount();
  itemCount_ = count;
  itemLength_ = 1;
  if constexpr (Kind == ActivationSoftmax) {
    // A 2 x 3 input gives an item length of 3 and 2 items.
    itemLength_ = static_cast<uint64_t>(shape_.back());
    itemCount_ = itemLength_ == 0 ? 0 : count / itemLength_;
    // One scratch row per worker, so that parallel soft-max items do not overwrite each other's
    // exponentials.
    workerRows_.resize(static_cast<size_t>(workerCount_));
    for (auto& row : workerRows_) row.resize(static_cast<size_t>(itemLength_));
  }
  if (count == 0) return result;
  input_ = input->cpuRead<float>();
  // An in-place run still has to read the old contents, hence the update view.
  output_ = result == input ? result->cpuUpdate<float>() : result->cpuWrite<float>();
  try {
    runParallel();
  } catch (...) {
    input_ = output_ = nullptr;
    throw;
  }
  input_ = output_ = nullptr;
  return result;
}

template <int32_t Kind>
void ActivationLayer<Kind>::runRows(int32_t worker) {
  uint64_t first = 0, end = 0;
  activationItemRange(itemCount_, worker, workerCount_, first, end);
  if (first >= end) return;
  const float* in = input_;
  float* out = output_;
  if constexpr (Kind == ActivationSoftmax) {
    const uint64_t n = itemLength_;
    float* scratch = workerRows_[static_cast<size_t>(worker)].data();
    for (uint64_t j = first; j < end; ++j) softmaxItem(in + j * n, out + j * n, n, scratch);
  } else if constexpr (Kind == ActivationRelu) {
    uint64_t i = first;
    // For the range 0 to 10, two rounds cover elements 0 to 7 and the loop below takes 8 and 9.
    for (; i + 4 <= end; i += 4) {
      out[i] = reluValue(in[i]);
      out[i + 1] = reluValue(in[i + 1]);
      out[i + 2] = reluValue(in[i + 2]);
      out[i + 3] = reluValue(in[i + 3]);
    }
    for (; i < end; ++i) out[i] = reluValue(in[i]);
  } else if constexpr (Kind == ActivationSigmoid) {
    for (uint64_t i = first; i < end; ++i) out[i] = sigmoidValue(in[i]);
  } else {
    for (uint64_t i = first; i < end; ++i) out[i] = tanhValue(in[i]);
  }
}

template class ActivationLayer<ActivationRelu>;
template class ActivationLayer<ActivationSigmoid>;
template class ActivationLayer<ActivationSoftmax>;
template class ActivationLayer<ActivationTanh>;

Layer* createActivationLayer(int32_t kind) {
  switch (kind) {
    case ActivationLinear:
      // Linear needs no layer, so callers must accept a null result.
      return nullptr;
    case ActivationRelu:
      return new ActivationLayer<ActivationRelu>();
    case ActivationSigmoid:
      return new ActivationLayer<ActivationSigmoid>();
    case ActivationSoftmax:
      return new ActivationLayer<ActivationSoftmax>();
    case ActivationTanh:
      return new ActivationLayer<ActivationTanh>();
    default:
      throwToHost("Unknown activation");
  }
}

}  // namespace tessel
