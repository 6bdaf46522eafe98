// The Winograd forms of 3x3 stride-1 Float32 convolutions, F(6x6, 3x3):
// Conv2DWinograd (128-bit, four channels a vector) and Conv2DWinogradAvx
// (256-bit, eight).  Each 6x6 block of output pixels comes from the 8x8
// input window around it, transformed once per tile and multiplied element
// by element with the transformed kernels (WinogradTile.h).
//
// The factory makes them only for 4-D [out][3][3][in] weights with channel
// counts that are multiples of 4 (of 8 for the 256-bit form), stride and
// dilation 1, no pointwise weights, no deconvolution, and a padding of one
// pixel (PadSame, or custom padding 1).  The tiles always pad by one pixel
// and cover the input's size, so a run whose geometry differs (a crop or an
// output bound that cuts the output, another padding) or whose channels no
// longer fit the vector width (after channel trimming) takes the scalar
// rows of the direct form instead.
#pragma once

#include <vector>

#include "tessel/native/conv/Conv2DBase.h"
#include "tessel/native/conv/ConvRowDispatch.h"
#include "tessel/native/conv/ScalarConvolution.h"
#include "tessel/native/conv/WinogradTile.h"

namespace tessel {

class WinogradConv2D : public Conv2DBase {
 public:
  std::string getName() const override { return Conv2DBase::getName() + " Winograd"; }
  // The Winograd forms keep no output statistics.
  void setQuantization(const QuantRecord&) override {}
  void weightsChanged() override;
  void runConvolution(Tensor* input, Tensor* output) override;
  void runRows(int32_t workerIndex) override;
  ~WinogradConv2D() override;

  ConvClass convClass() const { return form_; }
  ConvRowChoice rowChoice() const { return selectConvRowKernel(*this, form_, TensorType::f32, TensorType::f32); }
  // Channels a vector: 4 or 8.
  int32_t vectorWidth() const { return form_ == ConvClass::Conv2DWinogradAvx ? 8 : 4; }
  // Whether the last run (or, before any, the next one) took the tiles
  // rather than the direct form's scalar rows.
  bool ranTiles() const { return useTiles_; }

  // The row functions: claim tiles until none is left; Float32 output, or
  // UInt8 under activation 4.
  void runWinogradRows(int32_t workerIndex);
  void runWinogradRowsToU8(int32_t workerIndex);

  // Per worker: the 8x8 input windows of a tile set (kWinogradTileSet x 64
  // x inputChannels floats) and their products of one output group
  // (kWinogradTileSet x 64 vectors of 4 or 8 floats); null until the worker
  // makes them at the start of its first run (makeWorkerBlocks).
  std::vector<float*> workerTiles;
  std::vector<float*> workerProducts;
  float* transformedWeights = nullptr;  // null when the channels do not fit the width
  const float* biasData = nullptr;
  Tensor* runInput = nullptr;
  Tensor* runOutput = nullptr;

 protected:
  WinogradConv2D(ConvClass form, int32_t activation, Padding padding, Tensor* weights, Tensor* bias);

 private:
  // The tiles compute this run's geometry exactly.
  bool tilesFitGeometry() const;
  template <class Out>
  void runTiles(int32_t workerIndex);
  // Worker `workerIndex`'s blocks, made on the thread that runs it: in
  // the memory that thread's allocations come from, apart from the other
  // workers' (with all the blocks made by one thread, one of two workers
  // took 2 to 4 times as long a tile; see convolution.md, "Two workers").
  void makeWorkerBlocks(int32_t workerIndex);
  void freeWorkerBlocks();
  void gatherWindow(float* window, int64_t x0, int64_t y0) const;

  ConvClass form_;
  bool useTiles_ = true;
  // The run of the tiles: the step, its job and the mapped tensors.
  WinogradTileStep tileStep_ = nullptr;
  WinogradTileJob tileJob_;
  const float* inputData_ = nullptr;
  int64_t inputRowStride_ = 0, inputPixelStride_ = 0;
  void* outputData_ = nullptr;
  int64_t tilesX_ = 0, tileCount_ = 0;
  // The direct form's run.
  ScalarConvolutionJob job_;
  int32_t gatherStride_ = 0;
  size_t tileFloats_ = 0, productFloats_ = 0;  // of one worker's blocks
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
