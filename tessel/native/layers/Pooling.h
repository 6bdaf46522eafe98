// Pooling layers over channels-last [H, W, C] tensors: MaxPool (a sliding
// window maximum per channel, Float32 or UInt8) and GlobalPool (the mean of
// each channel over the image, Float32).
#pragma once

#include <cstdint>
#include <string>

#include "tessel/native/graph/Layer.h"
#include "tessel/native/layers/MaxPoolKernels.h"

namespace tessel {

// Padding mode 0 pads centred and rounds the output size up
// (ceil(W / sx)); any other mode pads nothing and rounds down, cutting
// windows at the last row and column.  The padding amount is kept for back
// ends only.
class MaxPool : public Layer {
 public:
  // Sizes and strides below 1 fail with "MaxPool - pool size and stride
  // must be at least 1".
  static MaxPool* create(int32_t poolWidth, int32_t poolHeight, int32_t strideX, int32_t strideY,
                         const Padding& padding);

  // "MaxPool %dx%d, (%d,%d)": pool width, height, stride x, y.
  std::string getName() const override;
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void runRows(int32_t workerIndex) override;
  void getGraphInfo(GraphInfo& info) override;
  bool supportsInt8() const override { return true; }

  // The sizes of the last input seen.
  const MaxPoolGeometry& geometry() const { return geometry_; }
  const Padding& padding() const { return padding_; }

 private:
  MaxPool(int32_t poolWidth, int32_t poolHeight, int32_t strideX, int32_t strideY, const Padding& padding);
  // Checks the input ("MaxPool only supports Float32 or UInt8 tensors",
  // "MaxPool only supports H*W*C tensors") and sets the geometry.
  void computeSize(TensorType type, const Shape& shape);

  MaxPoolGeometry geometry_;
  Padding padding_;
  MaxPoolRowKernel kernel_ = nullptr;
  const void* input_ = nullptr;  // during a run
  void* output_ = nullptr;
};

class GlobalPool : public Layer {
 public:
  // The flag is kept and never read.
  static GlobalPool* create(bool flag);

  std::string getName() const override { return "GlobalPool"; }
  // [1, 1, C] of the input's type: per channel, the single-precision sum
  // over the pixels in scan order times float(1 / (H * W)).  Works in the
  // layout the input's newest copy is in.  Raises "GlobalPool only supports
  // H*W*C tensors" and "GlobalPool only supports Float32 tensors".
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void getGraphInfo(GraphInfo& info) override;

  bool flag() const { return flag_; }

 private:
  explicit GlobalPool(bool flag) : flag_(flag) {}

  bool flag_;
};

}  // namespace tessel
