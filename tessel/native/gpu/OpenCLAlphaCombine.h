// Joins a packed colour frame and a mask into one UInt8 [height, width, 4]
// image on the device (the "ALPHACOMBINE" program, rule in
// cl/AlphaCombine.cl).  The kernel is rebuilt whenever a run's "different"
// state changes, so every run sets exactly the arguments it declares.
#pragma once

#include <cstdint>
#include <string>

#include "tessel/native/gpu/OpenCLImageLayer.h"

namespace tessel::ocl {

class OpenCLAlphaCombine : public OpenCLImageLayer {
 public:
  OpenCLAlphaCombine(OpenCLContext* context, int32_t width, int32_t height, int32_t offsetX, int32_t offsetY,
                     int32_t stride, int32_t format)
      : OpenCLImageLayer(context),
        offsetX_(offsetX),
        offsetY_(offsetY),
        width_(width),
        height_(height),
        stride_(stride),
        format_(format) {}

  // (frame, -, mask): the frame's sizes from a tensor of three or more
  // dimensions, else the layer's.  "Alpha COmbine - inputs should be
  // images" without a frame; "OpenCLAlphaCombine - size mismatch" for a
  // tensor smaller than what the kernel reads.
  Ref<Tensor> runPair(Ref<Tensor> frame, const void* value, Ref<Tensor> mask) override;

  const Ref<Tensor>& output() const { return output_; }

 private:
  const int32_t offsetX_, offsetY_, width_, height_, stride_, format_;
  cl_kernel kernel_ = nullptr;
  Ref<Tensor> output_;
};

}  // namespace tessel::ocl
