// Up-sampling by whole factors on the OpenCL device, the twin of the
// processor UpSampling2D: nearest, bilinear (source = output / factor) or
// bilinear with half-pixel centres, on Float32, Float16 or UInt8 data,
// with optional explicit output sizes.  Each work item writes the
// factor x factor block of output pixels that one input pixel starts.
#pragma once

#include "tessel/native/gpu/OpenCLLayer.h"

namespace tessel::ocl {

class OpenCLUpSampling2D : public OpenCLLayer {
 public:
  // Mode 1 or 2: bilinear; mode 2 also half-pixel centres.
  OpenCLUpSampling2D(OpenCLContext* context, int32_t factorX, int32_t factorY, int32_t mode)
      : OpenCLLayer(context),
        factorX_(factorX),
        factorY_(factorY),
        bilinear_(mode == 1 || mode == 2),
        alignCorners_(mode == 2) {}

  // The base's name, "OpenCLLayer".
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  bool setOutputSize(int32_t width, int32_t height) override;
  void getGraphInfo(GraphInfo& info) override;

  std::string optionsFor(int32_t channels, TensorType type) const;
  void outputSizeFor(int32_t width, int32_t height, int32_t& outWidth, int32_t& outHeight) const;
  int32_t factorX() const { return factorX_; }
  int32_t factorY() const { return factorY_; }

 private:
  int32_t factorX_, factorY_;
  bool bilinear_, alignCorners_;
  int32_t widthOverride_ = -1, heightOverride_ = -1;
  cl_kernel kernel_ = nullptr;
};

}  // namespace tessel::ocl
