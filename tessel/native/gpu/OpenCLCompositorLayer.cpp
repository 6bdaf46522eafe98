/*
 * Blends a frame over a base image through a mask, with one entry point for two-plane formats and
 * one for packed formats. Both follow the same path: check every tensor against the bytes needed,
 * decide whether the frame differs from the result in size or position, get kernel and output from
 * prepare, then finish in launchWith. The output tensor is shared by all runs of a layer, so its
 * content lasts only until the next run.
 */
#include "tessel/native/gpu/OpenCLCompositorLayer.h"

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/ImageKernelOptions.h"
#include "tessel/native/layers/ImageFormats.h"

namespace tessel::ocl {

namespace {
const char* const kMissingFrame = "Composite - inputs should be images";
const char* const kSizeMismatch = "OpenCLCompositorLayer - size mismatch";
// These two messages serve both for a failed argument call and for a run through the entry point
// of the other kind of format.
const char* const kPackedArgs = "OpenCLCompositorLayer - error setting args";
const char* const kTwoPlaneArgs = "OpenCLCompositorLayer nv12 - error setting args";

// Widened before the sign change, since the lowest 32-bit value has no positive counterpart in 32
// bits.
int64_t magnitude(int32_t v) { return v < 0 ? -static_cast<int64_t>(v) : v; }
}  // namespace

bool OpenCLCompositorLayer::twoPlanes() const { return format_ == FormatNv12 || format_ == FormatNv21; }

// An offset alone is enough: a frame of the result's size that is shifted still needs the variant
// with sizes and offsets.
bool OpenCLCompositorLayer::differentFor(int32_t fw, int32_t fh) const {
  return fw != width_ || fh != height_ || offsetX_ != 0 || offsetY_ != 0;
}

cl_kernel OpenCLCompositorLayer::prepare(bool different, const Shape& outputShape) {
  cl_kernel kernel =
      kernelFor(kernel_, "COMPOSITOR", "Composite", "Composite", compositorOptions(format_, bgra_, different));
  // Replaced only when the shape changes, so repeated runs allocate nothing new here.
  if (!output_ || output_->shape() != outputShape) output_ = new Tensor(TensorType::u8, outputShape);
  return kernel;
}

Ref<Tensor> OpenCLCompositorLayer::launchWith(cl_kernel kernel, cl_int err, bool different, const char* argsMessage) {
  // Both callers set exactly ten arguments, 0 to 9, so the extra ones start at 10. Adding an
  // argument to either call means moving this index and changing the kernel with it.
  if (different) err |= setArgsFrom(kernel, 10, width_, height_, offsetX_, offsetY_);
  checkArgs(err, argsMessage);
  // One work item for each 2 rows by 4 columns of the result: 640 x 480 launches 240 x 160 items.
  const size_t global[2] = {roundUpDiv(height_, 2), roundUpDiv(width_, 4)};
  launch(kernel, 2, global, nullptr, "OpenCLCompositorLayer",
         "OpenCLCompositorLayer - could not clEnqueueNDRangeKernel");
  return output_;
}

Ref<Tensor> OpenCLCompositorLayer::runComposite5(Ref<Tensor> baseLuma, Ref<Tensor> baseChroma, Ref<Tensor> frameLuma,
                                                 Ref<Tensor> frameChroma, const void*, const void*, Ref<Tensor> mask) {
  if (!frameLuma) throwToHost(kMissingFrame);
  if (!twoPlanes()) throwToHost(kTwoPlaneArgs);
  const int32_t fw = frameLuma->dims() >= 2 ? widthOf(*frameLuma) : width_;
  const int32_t fh = frameLuma->dims() >= 2 ? heightOf(*frameLuma) : height_;
  const int64_t w = width_, h = height_;
  requireBytes(baseLuma.get(), w * h, kSizeMismatch);
  // Chroma has half the rows at the full byte width: 640 x 480 needs 307200 luma and 153600 chroma
  // bytes, together the 720 rows of 640 that the output holds.
  requireBytes(baseChroma.get(), w * (h / 2), kSizeMismatch);
  requireBytes(frameLuma.get(), static_cast<int64_t>(fw) * fh, kSizeMismatch);
  requireBytes(frameChroma.get(), static_cast<int64_t>(fw) * (fh / 2), kSizeMismatch);
  const MaskSize ms = maskSizeOf(mask.get(), kSizeMismatch);
  const bool different = differentFor(fw, fh);
  cl_kernel kernel = prepare(different, Shape{height_ * 3 / 2, width_, 1});
  const cl_mem b1 = inputBuffer(*baseLuma), b2 = inputBuffer(*baseChroma), f1 = inputBuffer(*frameLuma);
  const cl_mem f2 = inputBuffer(*frameChroma), m = inputBuffer(*mask), out = outputBuffer(*output_);
  return launchWith(kernel, setKernelArgs(kernel, b1, b2, f1, f2, fw, fh, m, ms.width, ms.height, out), different,
                    kTwoPlaneArgs);
}

Ref<Tensor> OpenCLCompositorLayer::runComposite3(Ref<Tensor> base, Ref<Tensor> frame, const void*, Ref<Tensor> mask) {
  if (!frame) throwToHost(kMissingFrame);
  if (twoPlanes()) throwToHost(kPackedArgs);
  const int32_t fw = frame->dims() >= 2 ? widthOf(*frame) : width_;
  const int32_t fh = frame->dims() >= 2 ? heightOf(*frame) : height_;
  const int64_t pixel = format_ == FormatBgrx ? 4 : 3, pitch = magnitude(stride_);
  // With a negative stride the kernel starts at the last row in memory and steps backwards through
  // the frame.
  const int32_t start = stride_ < 0 ? static_cast<int32_t>((fh - 1) * pitch) : 0;
  // The base has no stride of its own and is taken as tight rows in the frame's pixel size.
  requireBytes(base.get(), static_cast<int64_t>(width_) * height_ * pixel, kSizeMismatch);
  // Only the last row may lack its padding: 640 x 480 at 3 bytes and stride 2048 needs 479 x 2048
  // + 1920 = 982912 bytes.
  requireBytes(frame.get(), (fh - 1) * pitch + fw * pixel, kSizeMismatch);
  const MaskSize ms = maskSizeOf(mask.get(), kSizeMismatch);
  const bool different = differentFor(fw, fh);
  // The BGRA flag changes the channels of the output only; the pixel size of base and frame still
  // follows the format.
  cl_kernel kernel = prepare(different, Shape{height_, width_, bgra_ ? 4 : 3});
  const cl_mem b = inputBuffer(*base), f = inputBuffer(*frame), m = inputBuffer(*mask), out = outputBuffer(*output_);
  return launchWith(kernel, setKernelArgs(kernel, b, f, fw, fh, stride_, start, m, ms.width, ms.height, out), different,
                    kPackedArgs);
}

}  // namespace tessel::ocl
