/*
 * Runs max pooling on one H*W*C float tensor through cuDNN. The constructor sets the pooling
 * descriptor once; in padding mode 0, run works out the paddings from each input's size and sets
 * the descriptor again only when they differ from the pair it kept. Graph planning and run both
 * take their shape from outputShape, so the planned and produced sizes agree. Both tensor
 * descriptors are filled for the current shapes before the forward call reads them.
 */
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/CudaLayers.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

using namespace cudalayers;

CudaMaxPool::CudaMaxPool(CudaAccelerator* accelerator, int32_t poolWidth, int32_t poolHeight, int32_t strideX,
                         int32_t strideY, const Padding& padding)
    : accelerator_(accelerator),
      poolHeight_(poolHeight),
      poolWidth_(poolWidth),
      strideX_(strideX),
      strideY_(strideY),
      padding_(padding) {
  // Mode 0 recomputes its paddings from each input; other modes pad nothing,
  // as the processor layer does.
  if (padding_.mode == 0) setPooling((poolWidth_ - 1) / 2, (poolHeight_ - 1) / 2);
  else setPooling(0, 0);
}

// The paddings are kept only once the descriptor holds them, so a refused
// setting is tried again by the next run.
void CudaMaxPool::setPooling(int32_t padX, int32_t padY) {
  // cuDNN takes the vertical value before the horizontal one in each pair, the reverse of this
  // method's parameters.
  checkCudnn(cuda::cudnnSetPooling2dDescriptor(pooling_, cuda::PoolingMax, cuda::kNotPropagateNan, poolHeight_,
                                               poolWidth_, padY, padX, strideY_, strideX_));
  padX_ = padX;
  padY_ = padY;
}

// Mode 0 rounds a partial stride up and other modes round it down: 5 rows at stride 2 give 3 or 2.
// The window size plays no part.
Shape CudaMaxPool::outputShape(const Shape& s, TensorType type) const {
  if (type != TensorType::f32) throwToHost("CudaMaxPool only supports Float32 tensors");
  if (s.size() != 3) throwToHost("CudaMaxPool only supports H*W*C tensors");
  if (padding_.mode == 0) return {(s[0] + strideY_ - 1) / strideY_, (s[1] + strideX_ - 1) / strideX_, s[2]};
  return {s[0] / strideY_, s[1] / strideX_, s[2]};
}

void CudaMaxPool::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.empty() || info.inputTypes.empty()) throwToHost("CudaMaxPool - expected 1 input");
  fillGraphInfo(info, outputShape(info.inputShapes[0], info.inputTypes[0]), TensorType::f32);
}

Ref<Tensor> CudaMaxPool::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input) throwToHost("CudaMaxPool - no input");
  const Shape& in = input->shape();
  const Shape out = outputShape(in, input->type());
  if (padding_.mode == 0) {
    // Half of what the windows overhang the input goes on the leading side: width 5, window 3 and
    // stride 2 give 3 columns and (2 * 2 + 3 - 5) >> 1 = 1, while width 6 gives 0.
    const int32_t px = static_cast<int32_t>((strideX_ * (out[1] - 1) + poolWidth_ - in[1]) >> 1);
    const int32_t py = static_cast<int32_t>((strideY_ * (out[0] - 1) + poolHeight_ - in[0]) >> 1);
    if (px != padX_ || py != padY_) setPooling(px, py);
  }
  beginTiming();
  Ref<Tensor> result = reuseSeparateOutput(output, out, TensorType::f32, {input.get()});
  // An empty result skips the device work but is still returned, with the timing closed.
  if (result->elementCount() > 0) {
    describe(input_, in);
    describe(output_, out);
    const float alpha = 1.0f, beta = 0.0f;
    const float* x = deviceInput(*input, *accelerator_);
    float* y = deviceOutput(*result, *accelerator_);
    checkCudnn(cuda::cudnnPoolingForward(accelerator_->cudnnHandle(), pooling_, &alpha, input_, x, &beta, output_, y));
  }
  endTiming();
  return result;
}

}  // namespace tessel
