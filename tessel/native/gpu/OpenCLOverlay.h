// Draws an overlay into an image in place on the device (the "OVERLAY"
// program, rules in cl/Overlay.cl): the four-input form in the colour space
// of the layer's frame format, the raw two-tensor form in colour space 0 or
// 1 (the two-input flag).  The optional third input's slot is always
// passed (a one-byte placeholder when it is absent) and WITH_OPTIONAL tells
// the kernel, so the overlay's width keeps its argument position.
#pragma once

#include <cstdint>
#include <string>

#include "tessel/native/gpu/OpenCLImageLayer.h"

namespace tessel::ocl {

class OpenCLOverlay : public OpenCLImageLayer {
 public:
  OpenCLOverlay(OpenCLContext* context, bool twoInputs, int32_t format)
      : OpenCLImageLayer(context), builtColourSpace_(twoInputs ? 1 : 0), format_(format), twoInputs_(twoInputs) {}

  // (image, overlay, optional input or none, second overlay input): draws
  // and answers the image.  The overlay three bytes a pixel, the second and
  // the optional input one; "OpenCLOverlay - size mismatch" for a tensor
  // smaller than what the kernel reads.
  Ref<Tensor> runFilter(Ref<Tensor> image, Ref<Tensor> overlay, Ref<Tensor> optional, Ref<Tensor> second) override;
  // (image, overlay): the raw form; answers the image.
  Ref<Tensor> run(Ref<Tensor> image, Ref<Tensor> overlay) override;

  int32_t builtColourSpace() const { return builtColourSpace_; }

 private:
  cl_kernel kernel_ = nullptr;
  int32_t builtColourSpace_;
  const int32_t format_;
  const bool twoInputs_;
  Ref<Tensor> placeholder_;
};

}  // namespace tessel::ocl
