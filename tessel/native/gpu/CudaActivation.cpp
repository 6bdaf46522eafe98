/*
 * Applies one activation to a single f32 tensor on the device and returns a result of the same
 * shape. Graph building checks shape and type through getGraphInfo, and run checks them again
 * because it can be handed other tensors. The activation code then picks one of three routes:
 * softmax, an in-place pass over a copy, or a plain cuDNN activation.
 */
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/CudaLayers.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

using namespace cudalayers;

CudaActivation::CudaActivation(CudaAccelerator* accelerator, int32_t code) : accelerator_(accelerator), code_(code) {}

void CudaActivation::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.size() != 1) throwToHost("Activation - expected 1 input");
  if (!info.inputTypes.empty() && info.inputTypes[0] != TensorType::f32)
    throwToHost("Activation only supports Float32 tensors");
  const size_t rank = info.inputShapes[0].size();
  if (rank != 2 && rank != 3) throwToHost("CudaActivation only supports H*W*C or B*C tensors");
  fillGraphInfo(info, info.inputShapes[0], TensorType::f32);
}

Ref<Tensor> CudaActivation::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input) throwToHost("Activation - no input");
  if (input->type() != TensorType::f32) throwToHost("Activation only supports Float32 tensors");
  const Shape& s = input->shape();
  if (s.size() != 2 && s.size() != 3) throwToHost("CudaActivation only supports H*W*C or B*C tensors");
  beginTiming();
  Ref<Tensor> result = reuseSeparateOutput(output, s, TensorType::f32, {input.get()});
  if (result->elementCount() > 0) {
    // Input and output have the same shape, so one descriptor serves both sides of each call
    // below.
    describe(tensor_, s);
    const float* x = deviceInput(*input, *accelerator_);
    float* y = deviceOutput(*result, *accelerator_);
    if (code_ == ActivationSoftmax) {
      softmax(*accelerator_, tensor_, x, tensor_, y);
    } else if (activationMode(code_) >= 0) {
      setActivationMode(activation_, code_);
      if (code_ == ActivationLeakyRelu) {
        // activateInPlace works on y alone, so the input values must be there first; x itself
        // stays unchanged.
        checkCudaError(cuda::cudaMemcpy(y, x, static_cast<size_t>(input->byteSize()), cuda::DeviceToDevice),
                       "activation copy");
        activateInPlace(*accelerator_, activation_, code_, tensor_, y);
      } else {
        // cuDNN computes alpha * f(x) + beta * y, so 1 and 0 overwrite y.
        const float alpha = 1.0f, beta = 0.0f;
        checkCudnn(
            cuda::cudnnActivationForward(accelerator_->cudnnHandle(), activation_, &alpha, tensor_, x, &beta, tensor_, y));
      }
    }
  }
  endTiming();
  return result;
}

}  // namespace tessel
