/*
 * Checks that every tensor holds the bytes its colour space implies, clips the drawn area to the
 * smaller of image and overlay, and launches one work item per block of two rows by four columns.
 * Both entry points request the same program with different options, and each sets its own
 * argument list, which has to fit the options it built with. The result is the caller's image
 * itself, written in place.
 */
#include "tessel/native/gpu/OpenCLOverlay.h"

#include <algorithm>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/ImageKernelOptions.h"
#include "tessel/native/gpu/ImageLayerSizes.h"
#include "tessel/native/layers/ImageFormats.h"

namespace tessel::ocl {

namespace {
const char* const kMismatch = "OpenCLOverlay - size mismatch";
const char* const kArgs = "OpenCLOverlay - error setting args";
const char* const kLaunch = "OpenCLOverlay - could not clEnqueueNDRangeKernel";
}  // namespace

Ref<Tensor> OpenCLOverlay::runFilter(Ref<Tensor> image, Ref<Tensor> overlay, Ref<Tensor> optional, Ref<Tensor> second) {
  if (!image || !overlay || image->dims() < 2 || overlay->dims() < 2) throwToHost(kMismatch);
  const int32_t cs = overlayColourSpace(format_);
  // The row count comes from the colour space because the first dimension may also count chroma
  // rows.
  const int32_t iw = widthOf(*image), ih = overlayImageRows(cs, image->shape()[0]);
  const int32_t ow = widthOf(*overlay), oh = heightOf(*overlay);
  const int64_t imagePixel = cs == 3 ? 2 : cs == 4 ? (format_ == FormatBgrx ? 4 : 3) : 1;
  // Colour space 2 needs half as many rows again: 640 by 480 takes 640 * (480 + 240) = 460800
  // bytes. The other products are 64-bit through imagePixel.
  const int64_t imageBytes = cs == 2 ? static_cast<int64_t>(iw) * (ih + ih / 2) : imagePixel * iw * ih;
  const int64_t overlayPixels = static_cast<int64_t>(ow) * oh;
  requireBytes(image.get(), imageBytes, kMismatch);
  requireBytes(overlay.get(), 3 * overlayPixels, kMismatch);
  requireBytes(second.get(), overlayPixels, kMismatch);
  if (optional) requireBytes(optional.get(), overlayPixels, kMismatch);

  builtColourSpace_ = cs;
  cl_kernel kernel =
      kernelFor(kernel_, "OVERLAY", "Overlay", "Overlay", overlayOptions(cs, format_, optional != nullptr));
  // Made at the first run without the optional input and kept for later ones. Its single byte is
  // never measured against overlayPixels.
  if (!optional && !placeholder_) placeholder_ = new Tensor(TensorType::u8, Shape{1});
  // A 200 by 50 overlay on a 160 by 120 image gives 160 columns and 50 rows. The full width ow is
  // still passed, since cols no longer tells the overlay's row length.
  const int32_t rows = std::min(oh, ih), cols = std::min(ow, iw);
  const cl_mem img = inPlaceBuffer(*image), over = inputBuffer(*overlay), sec = inputBuffer(*second);
  const cl_mem opt = inputBuffer(optional ? *optional : *placeholder_);
  checkArgs(setKernelArgs(kernel, cols, rows, img, iw, ih, over, sec, opt, ow), kArgs);
  // An empty area skips the launch, as OpenCL 1.x refuses a zero global size, and the image comes
  // back unchanged.
  if (rows > 0 && cols > 0) {
    const size_t global[2] = {roundUpDiv(rows, 2), roundUpDiv(cols, 4)};
    launch(kernel, 2, global, nullptr, "OpenCLOverlay", kLaunch);
  }
  return image;
}

Ref<Tensor> OpenCLOverlay::run(Ref<Tensor> image, Ref<Tensor> overlay) {
  if (!image || !overlay || image->dims() < 2 || overlay->dims() < 2) throwToHost(kMismatch);
  const int32_t cs = twoInputs_ ? 1 : 0;
  const int32_t iw = widthOf(*image), ih = heightOf(*image), ow = widthOf(*overlay), oh = heightOf(*overlay);
  // Colour space 1 takes three bytes per image pixel and four per overlay pixel; colour space 0
  // takes one of each.
  requireBytes(image.get(), static_cast<int64_t>(iw) * ih * (cs ? 3 : 1), kMismatch);
  requireBytes(overlay.get(), static_cast<int64_t>(ow) * oh * (cs ? 4 : 1), kMismatch);
  builtColourSpace_ = cs;
  cl_kernel kernel = kernelFor(kernel_, "OVERLAY", "Overlay", "Overlay", overlayOptions(cs, format_, false));
  const int32_t rows = std::min(oh, ih), cols = std::min(ow, iw);
  const cl_mem img = inPlaceBuffer(*image), over = inputBuffer(*overlay);
  checkArgs(setKernelArgs(kernel, cols, rows, img, iw, over, ow), kArgs);
  if (rows > 0 && cols > 0) {
    const size_t global[2] = {roundUpDiv(rows, 2), roundUpDiv(cols, 4)};
    launch(kernel, 2, global, nullptr, "OpenCLOverlay", kLaunch);
  }
  return image;
}

}  // namespace tessel::ocl
