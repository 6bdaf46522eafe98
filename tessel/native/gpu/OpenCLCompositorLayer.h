// Composes a frame over a base image through a mask on the device (the
// "COMPOSITOR" program, rule in cl/Composite.cl): two-plane frames through
// runComposite5, packed frames through runComposite3, as the layer's frame
// format says.  The kernel is rebuilt whenever a run's "different" state
// (frame size or offsets other than the result's) changes, so every run
// sets exactly the arguments the built kernel declares.
#pragma once

#include <cstdint>
#include <string>

#include "tessel/native/gpu/OpenCLImageLayer.h"

namespace tessel::ocl {

class OpenCLCompositorLayer : public OpenCLImageLayer {
 public:
  OpenCLCompositorLayer(OpenCLContext* context, int32_t width, int32_t height, int32_t offsetX, int32_t offsetY,
                        int32_t stride, int32_t format, bool bgra)
      : OpenCLImageLayer(context),
        offsetX_(offsetX),
        offsetY_(offsetY),
        width_(width),
        height_(height),
        stride_(stride),
        bgra_(bgra),
        format_(format) {}

  // (base luma, base chroma, frame luma, frame chroma, -, -, mask) of a
  // two-plane layer (formats 2 and 6): UInt8 [height * 3 / 2, width, 1].
  // "Composite - inputs should be images" without a frame; "OpenCLCompositorLayer
  // - size mismatch" for a tensor smaller than what the kernel reads; a
  // packed layer fails "OpenCLCompositorLayer nv12 - error setting args".
  Ref<Tensor> runComposite5(Ref<Tensor> baseLuma, Ref<Tensor> baseChroma, Ref<Tensor> frameLuma,
                            Ref<Tensor> frameChroma, const void* value1, const void* value2, Ref<Tensor> mask) override;
  // (base, frame, -, mask) of a packed layer: UInt8 [height, width, 4] with
  // the BGRA flag, else [height, width, 3].  A two-plane layer fails
  // "OpenCLCompositorLayer - error setting args".
  Ref<Tensor> runComposite3(Ref<Tensor> base, Ref<Tensor> frame, const void* value, Ref<Tensor> mask) override;

  const Ref<Tensor>& output() const { return output_; }

 private:
  bool twoPlanes() const;
  bool differentFor(int32_t frameWidth, int32_t frameHeight) const;
  // The kernel for the run's "different" state and an output of this shape.
  cl_kernel prepare(bool different, const Shape& outputShape);
  // The extra arguments of a different run, the check of all arguments
  // (`argsMessage`), the launch; answers the output.
  Ref<Tensor> launchWith(cl_kernel kernel, cl_int err, bool different, const char* argsMessage);

  const int32_t offsetX_, offsetY_, width_, height_, stride_;
  const bool bgra_;
  const int32_t format_;
  cl_kernel kernel_ = nullptr;
  Ref<Tensor> output_;
};

}  // namespace tessel::ocl
