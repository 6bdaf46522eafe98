// The OpenCL image-pipeline offers.
#include "tessel/native/gpu/ImageFormatTable.h"
#include "tessel/native/gpu/OpenCLAlphaCombine.h"
#include "tessel/native/gpu/OpenCLBlur.h"
#include "tessel/native/gpu/OpenCLChangeDetector.h"
#include "tessel/native/gpu/OpenCLCompositorLayer.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/gpu/OpenCLInputTransform.h"
#include "tessel/native/gpu/OpenCLOutputFilter.h"
#include "tessel/native/gpu/OpenCLOutputUpdate.h"
#include "tessel/native/gpu/OpenCLOverlay.h"

namespace tessel::ocl {

// None for a channels-first output (the processor-only option) and for
// the combinations the device does not compute: the processor form takes
// them with the same settings.
Layer* OpenCLContext::createInputTransform(int32_t formatCode, int32_t width, int32_t height, int32_t outputFormat,
                                           bool byteOutput, bool planar, int32_t aspectMode) {
  if (!deviceTransformOffered(formatCode, width, height, outputFormat, byteOutput, planar)) return nullptr;
  return new OpenCLInputTransform(this, formatCode, width, height, outputFormat, byteOutput, aspectMode);
}
Layer* OpenCLContext::createOutputFilter(int32_t enabled, int32_t width, int32_t height) {
  return new OpenCLOutputFilter(this, enabled, width, height);
}
Layer* OpenCLContext::createOutputUpdate(int32_t width, int32_t height, bool horizontalPass) {
  return new OpenCLOutputUpdate(this, width, height, horizontalPass);
}
Layer* OpenCLContext::createChangeDetector() { return new OpenCLChangeDetector(this); }
Layer* OpenCLContext::createCompositor(int32_t width, int32_t height, int32_t offsetX, int32_t offsetY, int32_t stride,
                                       int32_t format, bool bgra) {
  return new OpenCLCompositorLayer(this, width, height, offsetX, offsetY, stride, format, bgra);
}
// The horizontal pass: (width, height, source width, format).
Layer* OpenCLContext::createBlur(int32_t width, int32_t height, int32_t sourceWidth, int32_t imageFormat) {
  return new OpenCLBlur(this, true, width, height, 0, 0, sourceWidth, 0, imageFormat);
}
// The vertical pass: (width, height, offset x, offset y, source width,
// source height, format); the result is width x height.
Layer* OpenCLContext::createRegionBlur(int32_t width, int32_t height, int32_t offsetX, int32_t offsetY,
                                       int32_t sourceWidth, int32_t sourceHeight, int32_t imageFormat) {
  return new OpenCLBlur(this, false, width, height, offsetX, offsetY, sourceWidth, sourceHeight, imageFormat);
}
Layer* OpenCLContext::createBackgroundBlur(int32_t width, int32_t height) {
  return new OpenCLBgBlur(this, height, width);
}
Layer* OpenCLContext::createAlphaCombine(int32_t width, int32_t height, int32_t offsetX, int32_t offsetY,
                                         int32_t stride, int32_t format) {
  return new OpenCLAlphaCombine(this, width, height, offsetX, offsetY, stride, format);
}
Layer* OpenCLContext::createOverlay(bool twoInputs, int32_t format) {
  return new OpenCLOverlay(this, twoInputs, format);
}

}  // namespace tessel::ocl
