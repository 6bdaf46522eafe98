/*
 * Compares a frame with the one before it on the device and reduces the result to a single level.
 * Each run checks its inputs, launches a kernel that fills one count per block, then reads the
 * counts back and divides their sum by the number of pixels. The caller gets the result from
 * getLevel, since runUpdate itself returns nothing.
 */
#include "tessel/native/gpu/OpenCLChangeDetector.h"

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/ImageKernelOptions.h"
#include "tessel/native/gpu/OpenCLContext.h"

namespace tessel::ocl {

namespace {
// Selects a sleep slot of the context for its life, then the one before.
class SelectedSlot {
 public:
  SelectedSlot(Accelerator& context, int32_t slot) : context_(context), previous_(context.selectIndex(slot)) {}
  ~SelectedSlot() { context_.selectIndex(previous_); }
  // A copy would select the previous slot a second time when it is destroyed.
  SelectedSlot(const SelectedSlot&) = delete;
  SelectedSlot& operator=(const SelectedSlot&) = delete;

 private:
  Accelerator& context_;
  const int32_t previous_;
};
}  // namespace

Ref<Tensor> OpenCLChangeDetector::runUpdate(Ref<Tensor> previous, Ref<Tensor> mask, Ref<Tensor> frame) {
  // Set before any check can throw, so a failed run does not leave the level of an earlier one
  // behind.
  level_ = 100.0;
  const char* mismatch = "OpenCLChangeDetector - size mismatch";
  // Refusing empty frames also keeps the division by width x height at the end away from zero.
  if (!frame || frame->dims() != 3 || frame->shape()[2] != 3 || frame->elementCount() == 0 ||
      (frame->type() != TensorType::u8 && frame->type() != TensorType::f32))
    throwToHost(mismatch);
  const bool bytes = frame->type() == TensorType::u8;
  // Without a usable previous frame, the frame is compared with itself.
  if (!previous || (previous->type() == TensorType::u8) != bytes) previous = frame;
  if (previous->type() != frame->type() || previous->shape() != frame->shape()) throwToHost(mismatch);
  const int32_t width = widthOf(*frame), height = heightOf(*frame);
  if (mask && mask->type() != TensorType::u8) throwToHost(mismatch);
  if (mask) requireBytes(mask.get(), static_cast<int64_t>(width) * height, mismatch);

  cl_kernel kernel = kernelFor(kernel_, "CHANGEDETECTOR", "ChangeDetector", "ChangeDetector",
                               changeDetectorOptions(bytes, mask != nullptr, mode_));
  // Rounded up so that partial blocks at the edges count too: 650 x 485 gives 41 x 61 blocks.
  const int32_t bx = (width + 15) / 16, by = (height + 7) / 8;
  const Shape countsShape{bx, by, 1};
  if (!counts_ || counts_->shape() != countsShape) counts_ = new Tensor(TensorType::s32, countsShape);
  const cl_mem p = inputBuffer(*previous), f = inputBuffer(*frame), c = outputBuffer(*counts_);
  // The mask is an extra second argument of the ALPHA_WEIGHT variant, so this choice must match
  // the `mask != nullptr` passed to the options.
  cl_int err = mask ? setKernelArgs(kernel, p, inputBuffer(*mask), f, c, width, height)
                    : setKernelArgs(kernel, p, f, c, width, height);
  checkArgs(err, "OpenCLChangeDetector - error setting args");
  const size_t global[3] = {static_cast<size_t>(by), static_cast<size_t>(bx), 16};
  // One work group of 16 items serves each block.
  const size_t local[3] = {1, 1, 16};
  launch(kernel, 3, global, local, "OpenCLChangeDetector", "OpenCLChangeDetector - could not clEnqueueNDRangeKernel");

  uint32_t changed = 0;  // a 32-bit sum, as the counts are
  {
    SelectedSlot slot(*context_, 2);
    const int32_t* counts = counts_->cpuRead<int32_t>();
    for (int64_t i = 0; i < counts_->elementCount(); ++i) changed += static_cast<uint32_t>(counts[i]);
  }
  // 3072 changed pixels of 640 x 480 give 0.01.
  level_ = static_cast<double>(static_cast<int32_t>(changed)) / (static_cast<double>(width) * height);
  return nullptr;
}

}  // namespace tessel::ocl
