// The OpenCL image-pipeline offers.  Until the OpenCL image layers land,
// none: the model builds the processor layers.
#include "tessel/native/gpu/OpenCLContext.h"

namespace tessel::ocl {

Layer* OpenCLContext::createInputTransform(int32_t formatCode, int32_t width, int32_t height, int32_t outputFormat,
                                           bool byteOutput, bool planar, int32_t aspectMode) {
  return nullptr;
}
Layer* OpenCLContext::createOutputFilter(int32_t a, int32_t b, int32_t c) { return nullptr; }
Layer* OpenCLContext::createOutputUpdate(int32_t width, int32_t height, bool horizontalPass) { return nullptr; }
Layer* OpenCLContext::createChangeDetector() { return nullptr; }
Layer* OpenCLContext::createCompositor(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, bool flag) {
  return nullptr;
}
Layer* OpenCLContext::createBlur(int32_t width, int32_t height, int32_t parameter, int32_t imageFormat) {
  return nullptr;
}
Layer* OpenCLContext::createRegionBlur(int32_t sourceWidth, int32_t sourceHeight, int32_t regionX, int32_t regionY,
                                       int32_t outputWidth, int32_t outputHeight, int32_t imageFormat) {
  return nullptr;
}
Layer* OpenCLContext::createBackgroundBlur(int32_t width, int32_t height) { return nullptr; }
Layer* OpenCLContext::createAlphaCombine(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  return nullptr;
}
Layer* OpenCLContext::createOverlay(bool flag, int32_t value) { return nullptr; }

}  // namespace tessel::ocl
