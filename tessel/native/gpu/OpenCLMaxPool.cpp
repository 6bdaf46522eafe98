/*
 * Runs 2x2 and 3x3 max pooling as an OpenCL kernel. Both getGraphInfo and run take the output size
 * from computeSize, so the planned shape and the computed one agree. That call also stores the
 * paddings which optionsFor compiles into the kernel, so it has to come before optionsFor for the
 * same input.
 */
#include "tessel/native/gpu/OpenCLMaxPool.h"

#include <cstdio>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel::ocl {

OpenCLMaxPool::OpenCLMaxPool(OpenCLContext* context, int32_t poolWidth, int32_t poolHeight, int32_t strideX,
                             int32_t strideY, const Padding& padding)
    : OpenCLLayer(context),
      poolHeight_(poolHeight),
      poolWidth_(poolWidth),
      strideX_(strideX),
      strideY_(strideY),
      padding_(padding) {}

bool OpenCLMaxPool::hasKernelFor(int32_t poolWidth, int32_t poolHeight, int32_t strideX, int32_t strideY) {
  const bool window = (poolWidth == 2 && poolHeight == 2) || (poolWidth == 3 && poolHeight == 3);
  return window && strideX == strideY && (strideX == 1 || strideX == 2);
}

// Mode 0 with width 5, window 3 and stride 2 gives 3 columns and padX_ = ((3 - 1) * 2 + 3 - 5) >>
// 1 = 1. An odd total loses its half in the shift, leaving the extra column to the far side. Other
// modes give 5 / 2 = 2 columns and leave the paddings at their initial 0.
void OpenCLMaxPool::computeSize(TensorType type, const Shape& shape, int32_t& outWidth, int32_t& outHeight) {
  if (type != TensorType::f32 && type != TensorType::f16)
    throwToHost("OpenCLMaxPool only supports Float32/Float16 tensors");
  if (shape.size() != 3) throwToHost("OpenCLMaxPool only supports H*W*C tensors");
  const int32_t h = static_cast<int32_t>(shape[0]), w = static_cast<int32_t>(shape[1]);
  if (padding_.mode == 0) {
    outWidth = static_cast<int32_t>(roundUpDiv(w, strideX_));
    outHeight = static_cast<int32_t>(roundUpDiv(h, strideY_));
    padX_ = ((outWidth - 1) * strideX_ + poolWidth_ - w) >> 1;
    padY_ = ((outHeight - 1) * strideY_ + poolHeight_ - h) >> 1;
  } else {
    outWidth = w / strideX_;
    outHeight = h / strideY_;
  }
}

std::string OpenCLMaxPool::optionsFor(int32_t width, int32_t height, int32_t channels, TensorType type) const {
  const bool is2x2 = poolWidth_ == 2 && poolHeight_ == 2;
  if (!is2x2 && !(poolWidth_ == 3 && poolHeight_ == 3)) throwToHost("TODO - unimplemented OpenCL MaxPool size");
  // Set only for the 2x2 window with both sides even: 6x4 gives 1, 5x4 gives 0.
  const int ignoreBounds = is2x2 && width % 2 == 0 && height % 2 == 0 ? 1 : 0;
  char text[200];
  std::snprintf(text, sizeof text, " -D CHANNELS=%d -D PADX=%d -D PADY=%d -D IGNORE_BOUNDS=%d -D BY_CHANNEL=%d %s",
                channels, padX_, padY_, ignoreBounds, is2x2 ? 1 : 0, type == TensorType::f16 ? "-D FP16_BUFFERS" : "");
  return text;
}

void OpenCLMaxPool::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.empty() || info.inputTypes.empty()) throwToHost("Bad input count");
  int32_t outWidth = 0, outHeight = 0;
  computeSize(info.inputTypes[0], info.inputShapes[0], outWidth, outHeight);
  info.outputShape = {outHeight, outWidth, info.inputShapes[0][2]};
  info.outputType = info.inputTypes[0];
}

Ref<Tensor> OpenCLMaxPool::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input) throwToHost("Bad input count");
  int32_t outWidth = 0, outHeight = 0;
  computeSize(input->type(), input->shape(), outWidth, outHeight);
  const int32_t h = static_cast<int32_t>(input->shape()[0]), w = static_cast<int32_t>(input->shape()[1]);
  const int32_t c = static_cast<int32_t>(input->shape()[2]);
  Ref<Tensor> result = reuseSeparateOutput(output, {outHeight, outWidth, c}, input->type(), {input.get()});
  // An empty result returns before a kernel is built, so no zero work size is enqueued.
  if (result->elementCount() == 0) return result;
  const bool is2x2 = poolWidth_ == 2 && poolHeight_ == 2;
  cl_kernel kernel = kernelFor(kernel_, is2x2 ? "MAX_POOL_2x2" : "MAX_POOL_3x3", "maxpool",
                               is2x2 ? "MaxPool2x2" : "MaxPool3x3", optionsFor(w, h, c, input->type()));
  const cl_mem in = inputBuffer(*input), out = outputBuffer(*result);
  // The kernel gets the last column and row index, not the sizes, and the stride as a flag: 0 for
  // 1, 1 for anything else. That is enough because hasKernelFor admits only strides 1 and 2, equal
  // on both axes.
  checkArgs(setKernelArgs(kernel, in, out, outWidth, outHeight, w - 1, h - 1, int32_t{strideX_ != 1 ? 1 : 0}, w * c),
            "OpenCLMaxPool - error setting args");
  // Work groups of 16 along the channels; items past the last channel do nothing.
  const size_t global2[3] = {static_cast<size_t>(outWidth), static_cast<size_t>(outHeight), 16};
  // The 3x3 kernel has one step for up to three output columns or rows: 7 columns give 3 steps.
  // Channels are rounded up because the local size must divide the global one, so 20 channels
  // become 32, two groups of 16.
  const size_t global3[3] = {roundUpDiv(outWidth, 3), roundUpDiv(outHeight, 3), roundUpTo(c, 16)};
  const size_t local[3] = {1, 1, 16};
  cl_event* event = beginRun();
  if (!enqueue(kernel, 3, is2x2 ? global2 : global3, local, event))
    throwToHost("OpenCLMaxPool - could not clEnqueueNDRangeKernel");
  endRun("OpenCLMaxPool");
  return result;
}

}  // namespace tessel::ocl
