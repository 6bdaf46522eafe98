/*
 * Turns each pixel's channel values into weights that sum to about 1. Softmax::run checks the
 * input, picks the result tensor and passes the pixels one by one to softmaxPixel with a shared
 * scratch buffer.
 */
#include "tessel/native/layers/Softmax.h"

#include <cmath>
#include <vector>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

namespace {

inline float expOf(double x) { return static_cast<float>(std::exp(x)); }

}  // namespace

// Needs n of at least 1, since in[0] is read when the sum is 0, and room for n floats in t. out
// may be in itself: it is written only after the last read of in.
void softmaxPixel(const float* in, float* out, int64_t n, float* t) {
  float sum = 0.0f;
  for (int64_t k = 0; k < n; ++k) {
    t[k] = expOf(in[k]);
    sum += t[k];
  }
  // An overflowing sum, or one so small (every value below about -87) that
  // its reciprocal overflows: again relative to the maximum.
  if (std::isinf(sum) || std::isinf(static_cast<float>(1.0 / static_cast<double>(sum)))) {
    float top = in[0];
    for (int64_t k = 1; k < n; ++k)
      if (in[k] > top) top = in[k];
    sum = 0.0f;
    for (int64_t k = 0; k < n; ++k) {
      // The largest value now contributes exp(0) = 1, so finite inputs give a sum of at least 1.
      // Two values of 1000 overflow at first, then become 1 and 1, and each result is 0.5.
      t[k] = expOf(static_cast<double>(in[k]) - top);
      sum += t[k];
    }
  }
  const float r = static_cast<float>(1.0 / static_cast<double>(sum));
  for (int64_t k = 0; k < n; ++k) out[k] = r * t[k];
}

Softmax* Softmax::create() { return new Softmax(); }

Softmax::~Softmax() = default;

Ref<Tensor> Softmax::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input || input->dims() != 3) throwToHost("Softmax only supports H*W*C tensors");
  if (input->type() != TensorType::f32) throwToHost("Softmax only supports Float32 tensors");
  const Shape& shape = input->shape();
  height_ = static_cast<int32_t>(shape[0]), width_ = static_cast<int32_t>(shape[1]);
  channels_ = static_cast<int32_t>(shape[2]);
  beginTiming();
  // Pixel by pixel through scratch, so the input itself may take the result.
  Ref<Tensor> result = reuseOutput(output, shape, TensorType::f32, {input.get()});
  const int64_t pixels = shape[0] * shape[1], C = shape[2];
  if (pixels > 0 && C > 0) {
    const float* in = input->cpuRead<float>();
    float* out = result == input ? result->cpuUpdate<float>() : result->cpuWrite<float>();
    // In place, reads and writes go through the one pointer obtained for updating.
    if (result == input) in = out;
    std::vector<float> scratch(static_cast<size_t>(C), 0.0f);
    for (int64_t p = 0; p < pixels; ++p) softmaxPixel(in + p * C, out + p * C, C, scratch.data());
  }
  endTiming();
  return result;
}

void Softmax::runRows(int32_t) {
  for (int32_t row = claimRow(); row < height_; row = claimRow()) {
  }
}

}  // namespace tessel
