// Channel concatenation on the OpenCL device, the twin of the processor
// Concat along the last axis of two [H, W, C] inputs.  A 1x1 first input
// is broadcast over every pixel of the second; otherwise the sizes must
// match ("Concat - mismatch image sizes", as the processor and the
// planner say).
#pragma once

#include "tessel/native/gpu/OpenCLLayer.h"

namespace tessel::ocl {

class OpenCLConcat : public OpenCLLayer {
 public:
  explicit OpenCLConcat(OpenCLContext* context) : OpenCLLayer(context) {}

  std::string getName() const override { return "OpenCLConcat"; }
  Ref<Tensor> run2(Ref<Tensor> first, Ref<Tensor> second, Ref<Tensor> output) override;
  void getGraphInfo(GraphInfo& info) override;

  // The kernel options for the pair (after the run's checks).
  static std::string optionsFor(const Shape& a, const Shape& b, TensorType type);

 private:
  cl_kernel kernel_ = nullptr;
};

}  // namespace tessel::ocl
