// Max pooling on the OpenCL device, the twin of the processor MaxPool:
// 2x2 and 3x3 windows, strides 1 or 2 (the same on both axes).  Padding
// mode 0 pads centred and rounds the output up; other modes pad nothing
// and round down, as the processor does.
#pragma once

#include "tessel/native/gpu/OpenCLLayer.h"
#include "tessel/native/graph/LayerTypes.h"

namespace tessel::ocl {

class OpenCLMaxPool : public OpenCLLayer {
 public:
  OpenCLMaxPool(OpenCLContext* context, int32_t poolWidth, int32_t poolHeight, int32_t strideX, int32_t strideY,
                const Padding& padding);
  // True for the windows and strides the kernels compute.
  static bool hasKernelFor(int32_t poolWidth, int32_t poolHeight, int32_t strideX, int32_t strideY);

  std::string getName() const override { return "OpenCLMaxPool"; }
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void getGraphInfo(GraphInfo& info) override;

  // The kernel options for an input of H x W x C of `type` (after the size
  // rule of the run); "TODO - unimplemented OpenCL MaxPool size".
  std::string optionsFor(int32_t width, int32_t height, int32_t channels, TensorType type) const;
  int32_t padX() const { return padX_; }
  int32_t padY() const { return padY_; }

 private:
  // The type and rank checks and the output size; padding mode 0 sets the
  // paddings.
  void computeSize(TensorType type, const Shape& shape, int32_t& outWidth, int32_t& outHeight);

  int32_t poolHeight_, poolWidth_, strideX_, strideY_;
  Padding padding_;
  int32_t padX_ = 0, padY_ = 0;
  cl_kernel kernel_ = nullptr;
};

}  // namespace tessel::ocl
