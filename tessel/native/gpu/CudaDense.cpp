/*
 * Computes a fully connected layer on the GPU: a cuBLAS matrix product, then an optional cuDNN
 * bias addition and activation, both in place on the product. Sizes and activation are checked at
 * construction, so a run has just the input left to check. The batch size is taken anew from each
 * input, and the descriptors that depend on it are set per run.
 */
#include <cstdio>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/CudaLayers.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

using namespace cudalayers;

CudaDense::CudaDense(CudaAccelerator* accelerator, Tensor* weights, Tensor* bias, int32_t activation)
    : accelerator_(accelerator), weights_(weights), bias_(bias), activation_(activation) {
  if (!weights || weights->dims() != 2) throwToHost("Dense - expected 2 dimensional weights");
  if (weights->type() != TensorType::f32) throwToHost("Dense - weights must be Float32");
  // Sizes are narrowed to 32 bits below, as the library calls take int.
  if (weights->shape()[0] > INT32_MAX || weights->shape()[1] > INT32_MAX) throwToHost("Dense - weights too large");
  n_ = static_cast<int32_t>(weights->shape()[0]);
  k_ = static_cast<int32_t>(weights->shape()[1]);
  if (bias && (bias->type() != TensorType::f32 || bias->elementCount() != n_)) {
    std::printf("Dense %dx%d\n", n_, k_);
    std::printf("Bias size: %zd (%d)\n", static_cast<ssize_t>(bias->elementCount()), n_);
    std::fflush(stdout);
    throwToHost("Dense - invalid bias size");
  }
  // Codes without a device form would be skipped silently: refused as the
  // processor layer refuses them.
  if (activation_ != ActivationLinear && activation_ != ActivationSoftmax && activationMode(activation_) < 0)
    throwToHost("Dense - invalid activation");
  if (activationMode(activation_) >= 0) setActivationMode(activationDesc_, activation_);
}

void CudaDense::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.empty()) throwToHost("Dense - expected 1 input");
  const Shape& s = info.inputShapes[0];
  if (s.size() != 2) throwToHost("Dense - input should be 2 dimensional");
  if (s[1] != k_) throwToHost("Dense - input size mismatch");
  batch_ = static_cast<int32_t>(s[0]);
  fillGraphInfo(info, {s[0], n_}, TensorType::f32);
}

Ref<Tensor> CudaDense::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input) throwToHost("Dense - no input");
  const Shape& s = input->shape();
  if (s.size() != 2) throwToHost("Dense - input should be 2 dimensional");
  if (input->type() != TensorType::f32 || s[1] != k_) throwToHost("Dense - input size mismatch");
  if (s[0] > INT32_MAX) throwToHost("Dense - input too large");
  batch_ = static_cast<int32_t>(s[0]);
  beginTiming();
  // The product cannot be written over the matrix it reads, so the input is named here to keep the
  // output separate from it.
  Ref<Tensor> result = reuseSeparateOutput(output, {s[0], n_}, TensorType::f32, {input.get()});
  // An empty batch skips the library calls and returns the empty result.
  if (result->elementCount() > 0) {
    float* out = deviceOutput(*result, *accelerator_);
    const float* w = deviceInput(*weights_, *accelerator_, LayoutNhwc);
    const float* x = deviceInput(*input, *accelerator_);
    const float alpha = 1.0f, beta = 0.0f;
    // BLAS requires a leading dimension of at least 1, even with no input columns.
    const int lead = k_ > 0 ? k_ : 1;
    // cuBLAS is column-major, so the row-major weights [N, K] appear as K x N and are transposed,
    // while the input [B, K] already appears as K x B. With N = 2, K = 3, B = 4 the product is 2 x
    // 4 column-major, which is 4 rows of 2 in host order.
    checkCublas(cuda::cublasSgemm_v2(accelerator_->getCublasHandle(), cuda::BlasTranspose, cuda::BlasNoTranspose, n_,
                                     batch_, k_, &alpha, w, lead, x, lead, &beta, out, n_),
                "sgemm");
    // Units are described as channels of 1x1 images, so one bias row spreads over the batch.
    setTensor(output_, batch_, n_, 1, 1);
    setTensor(bias_desc_, 1, n_, 1, 1);
    if (bias_) {
      const float one = 1.0f;
      checkCudnn(cuda::cudnnAddTensor(accelerator_->cudnnHandle(), &one, bias_desc_,
                                      deviceInput(*bias_, *accelerator_, LayoutNhwc), &one, output_, out));
    }
    if (activationMode(activation_) >= 0)
      activateInPlace(*accelerator_, activationDesc_, activation_, output_, out);
    else if (activation_ == ActivationSoftmax)
      softmax(*accelerator_, output_, out, output_, out);
  }
  endTiming();
  return result;
}

}  // namespace tessel
