/*
 * Runs one pass of the refinement per object, so a full refinement needs two objects, the
 * horizontal one's output serving as the vertical one's alpha. A run settles the guides, checks
 * the alpha against the layout its pass expects, then launches the kernel in groups of eight work
 * items. The output tensor is kept and handed out by reference, so another run of the same object
 * overwrites the earlier result.
 */
#include "tessel/native/gpu/OpenCLOutputUpdate.h"

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/ImageKernelOptions.h"

namespace tessel::ocl {

namespace {
bool isGuide(const Tensor* t, int32_t width, int32_t height) {
  return t && t->dims() == 3 && t->shape()[2] == 3 && OpenCLImageLayer::widthOf(*t) == width &&
         OpenCLImageLayer::heightOf(*t) == height && (t->type() == TensorType::u8 || t->type() == TensorType::f32);
}
}  // namespace

Ref<Tensor> OpenCLOutputUpdate::runUpdate(Ref<Tensor> guide, Ref<Tensor> centre, Ref<Tensor> alpha) {
  const char* sourceMismatch = "OpenclOutputUpdate - source size mismatch";
  if (!centre) throwToHost(sourceMismatch);
  const bool bytes = centre->type() == TensorType::u8;
  // The swap comes before the checks, so a missing guide, or a byte guide beside a Float32 centre,
  // is dropped rather than refused.
  if (!guide || (guide->type() == TensorType::u8) != bytes) guide = centre;
  if (!isGuide(guide.get(), width_, height_) || !isGuide(centre.get(), width_, height_) ||
      guide->type() != centre->type())
    throwToHost(sourceMismatch);

  // Both sizes are const, so this allocates at the first run only. A 640 by 480 layer gets [640,
  // 480, 2] floats across, [480, 640, 1] bytes down.
  if (!output_ || builtWidth_ != width_ || builtHeight_ != height_) {
    builtWidth_ = width_, builtHeight_ = height_;
    output_ = horizontal_ ? new Tensor(TensorType::f32, Shape{width_, height_, 2})
                          : new Tensor(TensorType::u8, Shape{height_, width_, 1});
  }
  const char* alphaMismatch = "OutputUpdate - alpha size mismatch";
  if (!alpha) throwToHost(alphaMismatch);
  if (horizontal_) {
    if (widthOf(*alpha) != builtWidth_ || heightOf(*alpha) != builtHeight_ || alpha->type() != TensorType::u8)
      throwToHost(alphaMismatch);
    requireBytes(alpha.get(), static_cast<int64_t>(width_) * height_, alphaMismatch);
  } else if (alpha->type() != TensorType::f32 || alpha->shape() != Shape{width_, height_, 2}) {
    throwToHost(alphaMismatch);
  }

  cl_kernel kernel = kernelFor(kernel_, "OUTPUTUPDATE", "OutputUpdate", "OutputUpdate",
                               outputUpdateOptions(bytes, horizontal_, hardness_));
  const cl_mem a = inputBuffer(*guide), b = inputBuffer(*centre), c = inputBuffer(*alpha);
  const cl_mem out = outputBuffer(*output_);
  checkArgs(setKernelArgs(kernel, a, b, c, out, width_, height_), "OpenCLOutputUpdate - error setting args");
  // Pixels along the filtered axis go in blocks of eight: a width of 100 gives 13 groups, hence
  // 104 work items a row.
  const size_t across[3] = {static_cast<size_t>(height_), roundUpDiv(width_, 8), 8};
  const size_t down[3] = {roundUpDiv(height_, 8), static_cast<size_t>(width_), 8};
  const size_t local[3] = {1, 1, 8};
  launch(kernel, 3, horizontal_ ? across : down, local, "OpenCLOutputUpdate",
         "OpenCLOutputUpdate - could not clEnqueueNDRangeKernel");
  return output_;
}

}  // namespace tessel::ocl
