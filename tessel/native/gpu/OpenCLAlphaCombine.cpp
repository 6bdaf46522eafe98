/*
 * Checks the frame and mask sizes, picks the kernel variant, sets its arguments and launches it
 * over the result. The result tensor is created on the first run and handed out again by later
 * ones, so a new run overwrites what an earlier run returned.
 */
#include "tessel/native/gpu/OpenCLAlphaCombine.h"

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/ImageKernelOptions.h"
#include "tessel/native/layers/ImageFormats.h"

namespace tessel::ocl {

Ref<Tensor> OpenCLAlphaCombine::runPair(Ref<Tensor> frame, const void*, Ref<Tensor> mask) {
  if (!frame) throwToHost("Alpha COmbine - inputs should be images");
  const char* mismatch = "OpenCLAlphaCombine - size mismatch";
  const int32_t fw = frame->dims() >= 3 ? widthOf(*frame) : width_;
  const int32_t fh = frame->dims() >= 3 ? heightOf(*frame) : height_;
  const int64_t pixel = format_ == FormatBgrx ? 4 : 3;
  const int64_t pitch = stride_ < 0 ? -static_cast<int64_t>(stride_) : stride_;
  // A negative stride starts at the last row in memory and walks back: 480 rows at stride -1920
  // start at byte 479 x 1920 = 919680.
  const int32_t start = stride_ < 0 ? static_cast<int32_t>((fh - 1) * pitch) : 0;
  // The last row needs only its pixels, not the full pitch, so a frame without padding after it is
  // accepted.
  requireBytes(frame.get(), (fh - 1) * pitch + fw * pixel, mismatch);
  const MaskSize ms = maskSizeOf(mask.get(), mismatch);

  const bool different = fw != width_ || fh != height_ || offsetX_ != 0 || offsetY_ != 0;
  cl_kernel kernel =
      kernelFor(kernel_, "ALPHACOMBINE", "AlphaCombine", "AlphaCombine", alphaCombineOptions(format_, different));
  if (!output_) output_ = new Tensor(TensorType::u8, Shape{height_, width_, 4});
  const cl_mem f = inputBuffer(*frame), m = inputBuffer(*mask), out = outputBuffer(*output_);
  cl_int err = setKernelArgs(kernel, f, fw, fh, stride_, start, m, ms.width, ms.height, out);
  // The call above fills arguments 0 to 8; the four extra ones follow from 9.
  if (different) err |= setArgsFrom(kernel, 9, width_, height_, offsetX_, offsetY_);
  checkArgs(err, "OpenCLAlphaCombine - error setting args");
  const size_t global[2] = {roundUpDiv(height_, 2), roundUpDiv(width_, 4)};
  launch(kernel, 2, global, nullptr, "OpenCLAlphaCombine", "OpenCLAlphaCombine - could not clEnqueueNDRangeKernel");
  return output_;
}

}  // namespace tessel::ocl
