// Element-wise product, sum or maximum of two [H, W, C] inputs on the
// OpenCL device, with a fused ReLU or leaky ReLU: the twin of the
// processor Eltwise.  A 1x1 input is broadcast over the other; otherwise
// the crop index chooses the input that sizes the output, and the other is
// read through a window of that size at the crop offsets.  Without a crop
// index the output takes the smaller height and width of the two.
#pragma once

#include "tessel/native/gpu/OpenCLLayer.h"

namespace tessel::ocl {

class OpenCLEltwise : public OpenCLLayer {
 public:
  OpenCLEltwise(OpenCLContext* context, int32_t operation) : OpenCLLayer(context), operation_(operation) {}

  std::string getName() const override { return "OpenCLEltwise"; }
  Ref<Tensor> run2(Ref<Tensor> first, Ref<Tensor> second, Ref<Tensor> output) override;
  void setCropIndex(int32_t index, int32_t x, int32_t y) override;
  // Stores the code while the current one is 0 or 1.
  bool setActivation(int32_t activation) override;
  bool canCombineCrop() const override { return true; }
  void getGraphInfo(GraphInfo& info) override;

  // "OpenCLEltwise - unknown activation %d" for codes but 0, 1 and 3.
  std::string optionsFor(int32_t channels, bool broadcast, TensorType type) const;
  int32_t cropIndex() const { return cropIndex_; }
  int32_t activation() const { return activation_; }

 private:
  int32_t operation_;
  int32_t cropIndex_ = -1, cropX_ = 0, cropY_ = 0;
  int32_t activation_ = 0;
  cl_kernel kernel_ = nullptr;
};

}  // namespace tessel::ocl
