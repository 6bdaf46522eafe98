// Soft-max over the channels of every pixel of a Float32 H x W x C tensor,
// on the caller's thread.  Each pixel is computed without subtracting its
// maximum (exp in double rounded to float, the sum in float, 1 / sum in
// double rounded to float); only a pixel whose sum comes out infinite, or
// so small that its reciprocal overflows (0 included), is computed again
// with its maximum subtracted, so it gives probabilities instead of NaN or
// infinities.
#pragma once

#include <cstdint>

#include "tessel/native/graph/Layer.h"

namespace tessel {

class Softmax : public Layer {
 public:
  static Softmax* create();

  ~Softmax() override;
  // "Softmax only supports H*W*C tensors", "Softmax only supports Float32
  // tensors".  The output has the input's shape (it may be the input).
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  // Only drains the row counter: the work is done in run.
  void runRows(int32_t workerIndex) override;

 private:
  Softmax() = default;
  int32_t width_ = 0, height_ = 0, channels_ = 0;
};

// One pixel of n values (in and out may be the same), scratch of n floats.
void softmaxPixel(const float* in, float* out, int64_t n, float* scratch);

}  // namespace tessel
