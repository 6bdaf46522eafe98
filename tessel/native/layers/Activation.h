// Stand-alone activation layers over Float32 tensors: ReLU, sigmoid and
// tanh element by element, soft-max over the last axis.  (Most activations
// run inside the layer that produces the values; these run where that
// layer declines.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/graph/Layer.h"

namespace tessel {

// The items of worker `worker` of `workers` when `items` are split into
// one contiguous block per worker: [first, end).
inline void activationItemRange(uint64_t items, int32_t worker, int32_t workers, uint64_t& first, uint64_t& end) {
  const uint64_t n = static_cast<uint64_t>(workers);
  first = items * static_cast<uint64_t>(worker) / n;
  end = items * static_cast<uint64_t>(worker + 1) / n;
}

// Kind: ActivationRelu, ActivationSigmoid, ActivationSoftmax or
// ActivationTanh.
template <int32_t Kind>
class ActivationLayer : public Layer {
 public:
  std::string getName() const override { return "Activation"; }
  // Output of the input's shape and type (the input itself when offered);
  // raises "Activation only supports Float32 tensors".
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void runRows(int32_t workerIndex) override;
  // One input ("Activation - expected 1 input"), Float32; may run in place.
  void getGraphInfo(GraphInfo& info) override;

 private:
  std::vector<std::vector<float>> workerRows_;  // soft-max scratch, one row per worker
  Shape shape_;
  const float* input_ = nullptr;  // during a run
  float* output_ = nullptr;
  uint64_t itemCount_ = 0;
  uint64_t itemLength_ = 1;
  int32_t workerCount_ = 1;
};

// Kind 0 answers null (nothing to do); 1, 2, 6 and 7 a new layer at
// reference count 0; any other kind fails with "Unknown activation".
Layer* createActivationLayer(int32_t kind);

// The element functions (the layers' reference).
float reluValue(float x);
float sigmoidValue(float x);
float tanhValue(float x);
// Soft-max of one item of n values into out (in place allowed), using
// scratch of n floats.
void softmaxItem(const float* in, float* out, uint64_t n, float* scratch);

}  // namespace tessel
