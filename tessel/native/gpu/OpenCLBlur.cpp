/*
 * Runs the two passes of the separable blur and the one-pass background blur. A caller feeds the
 * tensor returned by runPair of a horizontal layer into runBlur of a vertical one, whose source
 * sizes and channel count have to fit those sums. Each layer holds its own radius, so a new
 * strength must be set on both. Output tensors are kept between runs and overwritten by the next
 * one.
 */
#include "tessel/native/gpu/OpenCLBlur.h"

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/ImageKernelOptions.h"
#include "tessel/native/gpu/ImageLayerSizes.h"

namespace tessel::ocl {

OpenCLBlur::OpenCLBlur(OpenCLContext* context, bool horizontal, int32_t width, int32_t height, int32_t offsetX,
                       int32_t offsetY, int32_t sourceWidth, int32_t sourceHeight, int32_t format)
    : OpenCLImageLayer(context),
      horizontal_(horizontal),
      width_(width),
      height_(height),
      offsetX_(offsetX),
      offsetY_(offsetY),
      sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      radius_(blurRadiusFor(width, height)),
      channels_(blurChannelsFor(format)),
      format_(format) {}

void OpenCLBlur::setStrength(double strength) {
  const int32_t radius = blurRadiusForStrength(strength, width_, height_);
  // The radius is compiled into the program as DIST, so the old kernel is dropped and the next run
  // asks for one with the new radius. An unchanged radius keeps the kernel.
  if (radius != radius_) kernel_ = nullptr;
  radius_ = radius;
}

Ref<Tensor> OpenCLBlur::runPair(Ref<Tensor> image, const void*, Ref<Tensor> mask) {
  if (!image) throwToHost("OpenCLBlurX - expected uploaded image");
  const char* mismatch = "OpenCLBlurX - size mismatch";
  // The step between rows comes from the image itself, so an image wider than the layer works: the
  // size check below asks for full steps up to the last row, then `width_` pixels.
  const int32_t rowLength = widthOf(*image) * channelsOf(*image);
  const int32_t pixelBytes = blurPixelBytesFor(format_);
  requireBytes(image.get(), static_cast<int64_t>(height_ - 1) * rowLength + static_cast<int64_t>(width_) * pixelBytes,
               mismatch);
  if (image->type() != TensorType::u8) throwToHost(mismatch);
  const MaskSize ms = maskSizeOf(mask.get(), mismatch);

  // The horizontal pass is built without DIFFERENT_SIZES; the offsets and source sizes are used by
  // runBlur only.
  cl_kernel kernel = kernelFor(kernel_, defineName(), "Blur", "Blur", blurOptions(false, radius_, channels_, pixelBytes));
  // Width comes first because the sums are stored transposed, with one channel more than is
  // blurred: a 640 x 480 frame of three channels gives [640, 480, 4].
  if (!output_) output_ = new Tensor(TensorType::f32, Shape{width_, height_, channels_ + 1});
  const cl_mem in = inputBuffer(*image), m = inputBuffer(*mask), out = outputBuffer(*output_);
  checkArgs(setKernelArgs(kernel, in, width_, height_, rowLength, m, ms.width, ms.height, out),
            "OpenCLBlurX - error setting args");
  const size_t global[1] = {static_cast<size_t>(height_)};
  launch(kernel, 1, global, nullptr, "OpenCLBlurX", "OpenCLBlurX - could not clEnqueueNDRangeKernel");
  return output_;
}

Ref<Tensor> OpenCLBlur::runBlur(Ref<Tensor> source) {
  // Widened before multiplying, so large sizes do not overflow 32 bits. A 640 x 480 source with
  // three channels needs 1228800 floats.
  const int64_t sums = static_cast<int64_t>(sourceWidth_) * sourceHeight_ * (channels_ + 1);
  if (!source || source->type() != TensorType::f32 || source->elementCount() < sums)
    throwToHost("OpenCLBlurY - size mismatch");
  if (!output_) output_ = new Tensor(TensorType::u8, Shape{height_, width_, channels_});
  const bool different = width_ != sourceWidth_ || height_ != sourceHeight_;
  // The channel count is passed as the pixel size too, so PIX_SIZE is never added here: the
  // ignored fourth byte matters only when reading a frame.
  cl_kernel kernel = kernelFor(kernel_, defineName(), "Blur", "Blur", blurOptions(different, radius_, channels_, channels_));
  const cl_mem in = inputBuffer(*source), out = outputBuffer(*output_);
  cl_int err = setKernelArgs(kernel, in, sourceWidth_, sourceHeight_, out);
  // Arguments 0 to 3 are set above. The target size and offsets exist only in the DIFFERENT_SIZES
  // variant, so setting them must follow the same flag as the build options.
  if (different) err |= setArgsFrom(kernel, 4, width_, height_, offsetX_, offsetY_);
  checkArgs(err, "OpenCLBlurY - error setting args");
  const size_t global[1] = {static_cast<size_t>(width_)};
  launch(kernel, 1, global, nullptr, "OpenCLBlurY", "OpenCLBlurY - could not clEnqueueNDRangeKernel");
  return output_;
}

// Takes height before width, the reverse of OpenCLBlur.
OpenCLBgBlur::OpenCLBgBlur(OpenCLContext* context, int32_t height, int32_t width)
    : OpenCLImageLayer(context), height_(height), width_(width), radius_(blurRadiusFor(width, height)) {}

void OpenCLBgBlur::setStrength(double strength) {
  const int32_t radius = blurRadiusForStrength(strength, width_, height_);
  if (radius != radius_) kernel_ = nullptr;
  radius_ = radius;
}

Ref<Tensor> OpenCLBgBlur::runBlur(Ref<Tensor> image) {
  if (!image) throwToHost("OpenCLBgBlur - expected uploaded image");
  const int32_t channels = channelsOf(*image);
  if (image->type() != TensorType::u8) throwToHost("OpenCLBgBlur - size mismatch");
  requireBytes(image.get(), static_cast<int64_t>(height_) * width_ * channels, "OpenCLBgBlur - size mismatch");
  // The channel count is compiled in as ELEMENTS and comes from each image, not from the
  // constructor, so going from three to four channels drops the kernel here and replaces the
  // output below.
  if (channels != builtChannels_) kernel_ = nullptr;
  builtChannels_ = channels;
  cl_kernel kernel = kernelFor(kernel_, "BLURBG", "Blur", "Blur", backgroundBlurOptions(radius_, channels));
  if (!output_ || channelsOf(*output_) != channels)
    output_ = new Tensor(TensorType::u8, Shape{height_, width_, channels});
  const cl_mem in = inputBuffer(*image), out = outputBuffer(*output_);
  checkArgs(setKernelArgs(kernel, in, height_, width_, out), "OpenCLBgBlur - error setting args");
  const size_t global[1] = {static_cast<size_t>(width_)};
  launch(kernel, 1, global, nullptr, "OpenCLBgBlur", "OpenCLBgBlur - could not clEnqueueNDRangeKernel");
  return output_;
}

}  // namespace tessel::ocl
