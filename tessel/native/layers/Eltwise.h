// The element-wise layer: multiply, add or maximum of two tensors with the
// same channel count, optionally followed by a ReLU, on Float32 or (with
// the ReLU) quantised UInt8 data.  Input 1 may be a single pixel
// ([1, 1, C]) applied to every pixel of input 0, and one input may be read
// through a window of the other's size at an offset (the crop window).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/graph/Layer.h"
#include "tessel/native/layers/EltwiseKernels.h"

namespace tessel {

class Eltwise : public Layer {
 public:
  // Operation 0 multiply, 1 add, 2 maximum; any other fails with
  // "Eltwise - unknown operation".
  static Eltwise* create(int32_t operation);
  ~Eltwise() override;

  std::string getName() const override { return "Eltwise"; }
  Ref<Tensor> run2(Ref<Tensor> first, Ref<Tensor> second, Ref<Tensor> output) override;
  // Three inputs or more: (((i0 op i1) op i2) ...), the activation applied
  // to the Float32 result once, at the end.
  Ref<Tensor> runMany(const std::vector<Ref<Tensor>>& inputs, Ref<Tensor> output) override;
  void runRows(int32_t workerIndex) override;
  // Index -1 no window, 0 window on input 1, 1 window on input 0, at
  // (x, y); negative offsets fail with "Eltwise - negative crop offset".
  void setCropIndex(int32_t index, int32_t x, int32_t y) override;
  // Takes over codes 0 (none) and 1 (ReLU) only.
  bool setActivation(int32_t activation) override;
  bool canCombineCrop() const override { return true; }
  // Checks a pair and sets the sizes, roles and broadcast; answers the
  // output width.
  int32_t checkPair(const Shape& shapeA, TensorType typeA, const Shape& shapeB, TensorType typeB);
  void checkInputs(const std::vector<Shape>& shapes, const std::vector<TensorType>& types) override;
  void getGraphInfo(GraphInfo& info) override;
  bool supportsInt8() const override { return activation_ == ActivationRelu; }

  int32_t operation() const { return operation_; }
  int32_t activation() const { return activation_; }
  bool broadcast() const { return broadcast_; }
  const Ref<QuantizationData>& outputQuantization() const { return outputQuant_; }

 private:
  explicit Eltwise(int32_t operation) : operation_(operation) {}
  Shape outputShape() const;
  void rowsFloat(int32_t r, const float* a, const float* b, float* out) const;
  void rowsUInt8(int32_t r, const uint8_t* a, const uint8_t* b, uint8_t* out) const;

  int32_t operation_;
  int32_t width_ = 0, rows_ = 0, channels_ = 0;
  int32_t cropIndex_ = -1, cropX_ = 0, cropY_ = 0;
  bool broadcast_ = false;
  int32_t activation_ = ActivationLinear;
  int32_t rank_ = 3;
  TensorType type_ = TensorType::f32;
  Ref<QuantizationData> outputQuant_;
  // Window offsets (rows, columns) at which inputs 0 and 1 are read.
  int32_t offsetY_[2] = {0, 0}, offsetX_[2] = {0, 0};

  // During a run.
  const uint8_t* first_ = nullptr;
  const uint8_t* second_ = nullptr;
  uint8_t* output_ = nullptr;
  int64_t firstRowStride_ = 0, secondRowStride_ = 0, outputRowStride_ = 0;  // elements
  EltwiseRowKernel kernel_ = nullptr;
  const QuantizationData* firstQuant_ = nullptr;
  const QuantizationData* secondQuant_ = nullptr;
};

// Rounds to the nearest integer, halves away from zero, clamped to 0..255
// (NaN gives 0).
uint8_t saturateToUInt8(float v);

}  // namespace tessel
