// The device output filter: smooths the network's byte mask over time with
// the "OUTPUTFILTER" program, computing per pixel what the processor
// OutputFilter computes.  Without a previous result the layer's own last
// result stands in, so successive runs form the same recursive filter.
#pragma once

#include <cstdint>
#include <string>

#include "tessel/native/gpu/OpenCLImageLayer.h"

namespace tessel::ocl {

class OpenCLOutputFilter : public OpenCLImageLayer {
 public:
  // `enabled` bit 0 clear: runs answer the mask.
  OpenCLOutputFilter(OpenCLContext* context, int32_t enabled, int32_t width, int32_t height)
      : OpenCLImageLayer(context), width_(width), height_(height), enabled_(enabled) {}

  std::string getName() const override { return "OpenCLOutputFilter"; }
  // (previous frame, current frame, previous result or none, mask): frames
  // [height, width, 3] UInt8 or Float32 (one of another type than the
  // current frame is replaced by the current frame), the mask UInt8 of at
  // least height x width bytes, a previous result UInt8 of as many; else
  // "OpenCLOutputFilter - size mismatch" before anything changes.
  Ref<Tensor> runFilter(Ref<Tensor> previousFrame, Ref<Tensor> frame, Ref<Tensor> previous,
                        Ref<Tensor> mask) override;
  // runFilter without a previous result.
  Ref<Tensor> runUpdate(Ref<Tensor> previousFrame, Ref<Tensor> frame, Ref<Tensor> mask) override;

  const Ref<Tensor>& output() const { return output_; }
  bool kernelBuilt() const { return kernel_ != nullptr; }

 private:
  const int32_t width_, height_, enabled_;
  Ref<Tensor> output_;
  cl_kernel kernel_ = nullptr;
};

}  // namespace tessel::ocl
