// Weight changes shared by every convolution: batch-normalisation folding
// and quarter turns of the kernel.  Both end in weightsChanged.
#include <cmath>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/conv/Conv2DBase.h"

namespace tessel {

namespace {

bool coversChannels(const Tensor* t, int32_t channels) {
  return t != nullptr && t->type() == TensorType::f32 && t->elementCount() >= channels;
}

}  // namespace

// For each output channel o: f = scale / (sqrt(variance) + 1e-6) in double
// from the floats (the epsilon is the float 1e-6 widened), rounded to
// float; the channel's weights are multiplied by f and bias[o] -= f x
// mean[o], in float.  A separable layer folds into its pointwise rows,
// which own the output channels.
void Conv2DBase::setNorm(Tensor* scale, Tensor* mean, Tensor* variance) {
  std::lock_guard<std::mutex> lock(runMutex_);
  if (!coversChannels(scale, outputChannels) || !coversChannels(mean, outputChannels) ||
      !coversChannels(variance, outputChannels))
    throwToHost("Conv2D - normalization needs Float32 tensors of one value per output channel");
  const float* s = scale->cpuRead<float>();
  const float* m = mean->cpuRead<float>();
  const float* v = variance->cpuRead<float>();
  if (!bias) {
    bias = new Tensor(TensorType::f32, Shape{outputChannels});
    bias->zero();
  }
  // The weights kept untrimmed fold alike: a later input with more
  // channels gets them back folded.
  Tensor* untrimmed = untrimmedWeights && untrimmedWeights.get() != weights.get() && !pointwiseWeights
                          ? untrimmedWeights.get()
                          : nullptr;
  Tensor& rows = pointwiseWeights ? *pointwiseWeights : *weights;
  float* b = bias->cpuUpdate<float>();
  float* w = rows.cpuUpdate<float>();
  int64_t rowLength = rows.strides()[0];
  float* full = untrimmed ? untrimmed->cpuUpdate<float>() : nullptr;
  const int64_t fullLength = untrimmed ? untrimmed->strides()[0] : 0;
  const double epsilon = static_cast<double>(1e-6f);
  for (int32_t o = 0; o < outputChannels; ++o) {
    float f = static_cast<float>(static_cast<double>(s[o]) / (std::sqrt(static_cast<double>(v[o])) + epsilon));
    float* row = w + o * rowLength;
    for (int64_t k = 0; k < rowLength; ++k) row[k] = row[k] * f;
    if (full)
      for (float* r = full + o * fullLength, *end = r + fullLength; r != end; ++r) *r = *r * f;
    b[o] = b[o] - f * m[o];
  }
  weightsChanged();
}

namespace {

// The 4-D weights `old` turned by n quarter turns, read value by value
// through the element bounds of `old`.
Ref<Tensor> turnedWeights(const Tensor& old, int32_t n) {
  if (old.dims() != 4) old.shapeError(4);
  const Shape& s = old.shape();
  const Shape& st = old.strides();
  const int64_t kh = s[1], kw = s[2], cin = s[3];
  const int64_t nh = n == 2 ? kh : kw;
  const int64_t nw = n == 2 ? kw : kh;
  Ref<Tensor> turned(new Tensor(TensorType::f32, Shape{s[0], nh, nw, cin}));
  float* dst = turned->cpuWrite<float>();
  for (int64_t o = 0; o < s[0]; ++o)
    for (int64_t y = 0; y < nh; ++y)
      for (int64_t x = 0; x < nw; ++x) {
        int64_t sy, sx;
        if (n == 1) {
          sy = kh - 1 - x;
          sx = y;
        } else if (n == 2) {
          sy = kh - 1 - y;
          sx = kw - 1 - x;
        } else {
          sy = x;
          sx = kw - 1 - y;
        }
        if (sy < 0 || sy >= kh) old.boundsError(1, sy);
        if (sx < 0 || sx >= kw) old.boundsError(2, sx);
        int64_t base = o * st[0] + sy * st[1] + sx * st[2];
        for (int64_t c = 0; c < cin; ++c)
          *dst++ = static_cast<float>(old.getAsDouble(static_cast<uint64_t>(base + c)));
      }
  return turned;
}

}  // namespace

// 1: a quarter turn clockwise (new[o][y][x] = old[o][kh - 1 - x][y]), 2: a
// half turn, 3: a quarter turn anticlockwise; any other count, or a 1x1
// kernel, changes nothing.  Weights kept untrimmed turn alike.  The
// strides stay, so a deconvolution whose turned kernel would no longer be
// a multiple of them refuses the turn and keeps its weights.
void Conv2DBase::rotate(int32_t n) {
  if (n < 1 || n > 3) return;
  if (kernelWidth <= 1 && kernelHeight <= 1) return;
  std::lock_guard<std::mutex> lock(runMutex_);
  if (deconvolution && n != 2) checkDeconvolutionKernel(kernelWidth, kernelHeight);
  Ref<Tensor> turned = turnedWeights(*weights, n);
  Ref<Tensor> turnedUntrimmed = untrimmedWeights ? turnedWeights(*untrimmedWeights, n) : nullptr;
  weights = turned;
  untrimmedWeights = turnedUntrimmed;
  kernelHeight = static_cast<int32_t>(turned->shape()[1]);
  kernelWidth = static_cast<int32_t>(turned->shape()[2]);
  weightsChanged();
}

}  // namespace tessel
