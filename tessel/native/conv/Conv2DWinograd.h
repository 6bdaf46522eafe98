// The Winograd forms of 3x3 stride-1 Float32 convolutions: Conv2DWinograd
// (128-bit) and Conv2DWinogradAvx (256-bit).  The factory makes them only
// for 4-D [out][3][3][in] weights with channel counts that are multiples
// of 4 (of 8 for the 256-bit form), stride and dilation 1, no pointwise
// weights, no deconvolution.  Until their tile kernels exist the scalar
// rows compute them from the plain weight rows.
#pragma once

#include <vector>

#include "tessel/native/conv/Conv2DBase.h"
#include "tessel/native/conv/ConvRowDispatch.h"
#include "tessel/native/conv/ScalarConvolution.h"

namespace tessel {

class WinogradConv2D : public Conv2DBase {
 public:
  std::string getName() const override { return Conv2DBase::getName() + " Winograd"; }
  // The Winograd forms keep no output statistics.
  void setQuantization(const QuantRecord&) override {}
  void weightsChanged() override;
  void runConvolution(Tensor* input, Tensor* output) override;
  void runRows(int32_t workerIndex) override;

  ConvClass convClass() const { return form_; }
  ConvRowChoice rowChoice() const { return selectConvRowKernel(*this, form_, TensorType::f32, TensorType::f32); }

  // Per worker: the 8x8 input window (64 x inputChannels floats) and the
  // products of one output group (64 vectors of 4 or 8 floats).
  std::vector<float*> workerTiles;
  std::vector<float*> workerProducts;
  float* transformedWeights = nullptr;  // made by the tile kernels
  const float* biasData = nullptr;
  Tensor* runInput = nullptr;
  Tensor* runOutput = nullptr;

 protected:
  WinogradConv2D(ConvClass form, int32_t activation, Padding padding, Tensor* weights, Tensor* bias);

 private:
  ConvClass form_;
  ScalarConvolutionJob job_;
  int32_t gatherStride_ = 0;
};

class Conv2DWinograd : public WinogradConv2D {
 public:
  Conv2DWinograd(int32_t activation, Padding padding, Tensor* weights, Tensor* bias);
};

class Conv2DWinogradAvx : public WinogradConv2D {
 public:
  Conv2DWinogradAvx(int32_t activation, Padding padding, Tensor* weights, Tensor* bias);
};

}  // namespace tessel
