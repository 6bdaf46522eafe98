// The mean of each channel over all positions of an [H, W, C] input, on
// the OpenCL device in two passes: per column and channel the mean over
// the rows into a scratch tensor of W x C, then per channel the mean of
// those.  The twin of the processor GlobalPool (within the rounding of
// two summation orders).
#pragma once

#include "tessel/native/gpu/OpenCLLayer.h"

namespace tessel::ocl {

class OpenCLGlobalPool : public OpenCLLayer {
 public:
  // `flag` is kept and has no effect.
  OpenCLGlobalPool(OpenCLContext* context, bool useHalf, bool flag)
      : OpenCLLayer(context), useHalf_(useHalf), flag_(flag) {}
  ~OpenCLGlobalPool() override;

  std::string getName() const override { return "OpenCLGlobalPool"; }
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void getGraphInfo(GraphInfo& info) override;

  static std::string optionsFor(TensorType type);
  const Ref<Tensor>& scratch() const { return scratch_; }

 private:
  bool useHalf_;
  bool flag_;
  cl_kernel horizontal_ = nullptr, final_ = nullptr;
  Ref<Tensor> scratch_;
};

}  // namespace tessel::ocl
