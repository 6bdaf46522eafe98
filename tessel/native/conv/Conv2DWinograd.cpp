#include "tessel/native/conv/Conv2DWinograd.h"

#include <algorithm>

#include "tessel/native/conv/ConvScalarJob.h"

namespace tessel {

WinogradConv2D::WinogradConv2D(ConvClass form, int32_t activation_, Padding padding_, Tensor* weights_,
                               Tensor* bias_)
    : Conv2DBase(1, 1, false, activation_, padding_, weights_, nullptr, bias_), form_(form) {}

Conv2DWinograd::Conv2DWinograd(int32_t activation_, Padding padding_, Tensor* weights_, Tensor* bias_)
    : WinogradConv2D(ConvClass::Conv2DWinograd, activation_, padding_, weights_, bias_) {
  weightsChanged();
}

Conv2DWinogradAvx::Conv2DWinogradAvx(int32_t activation_, Padding padding_, Tensor* weights_, Tensor* bias_)
    : WinogradConv2D(ConvClass::Conv2DWinogradAvx, activation_, padding_, weights_, bias_) {
  weightsChanged();
}

void WinogradConv2D::weightsChanged() {
  freeScratch();
  halfWeights = nullptr;
  halfBias = nullptr;
  workerTiles.clear();
  workerProducts.clear();
  transformedWeights = nullptr;
  biasData = bias ? bias->cpuRead<float>() : allocScratch(static_cast<size_t>(outputChannels), true);
  // The tile block also serves as the scalar rows' gather block.
  gatherStride_ = gatherStrideFor(kernelHeight, kernelWidth, inputChannels);
  const size_t tile = std::max<size_t>(64 * static_cast<size_t>(inputChannels), 2 * static_cast<size_t>(gatherStride_));
  const size_t products = form_ == ConvClass::Conv2DWinogradAvx ? 512 : 256;
  const int32_t workers = workerCount();
  for (int32_t w = 0; w < workers; ++w) {
    workerTiles.push_back(allocScratch(tile, false));
    workerProducts.push_back(allocScratch(products, false));
  }
}

void WinogradConv2D::runConvolution(Tensor* input, Tensor* output) {
  beginTiming();
  if (workerTiles.size() != static_cast<size_t>(workerCount())) weightsChanged();
  runInput = input;
  runOutput = output;
  struct Clear {
    WinogradConv2D& l;
    ~Clear() { l.runInput = l.runOutput = nullptr; }
  } clear{*this};
  ScalarConvolutionJob& j = job_;
  j = scalarJobGeometry(*this, 1, 1);
  j.input = input->cpuRead();
  j.inputBytes = false;
  j.inputRowStride = input->strides()[0];
  j.inputPixelStride = input->strides()[1];
  j.output = concatTarget ? output->cpuUpdate() : output->cpuWrite();
  j.outputMode = output->type() == TensorType::u8 ? ScalarOutput::AlphaBytes : ScalarOutput::Float32;
  j.weightRows = weights->cpuRead<float>();
  j.rowLength = kernelHeight * kernelWidth * inputChannels;
  j.bias = biasData;
  j.gatherBlocks = &workerTiles;
  j.gatherStride = gatherStride_;
  runParallelOn(workerPool());
  endTiming();
}

// runWinogradRowsToU8 (activation 4) or runWinogradRows: both served by the
// scalar rows until the tile kernels exist.
void WinogradConv2D::runRows(int32_t workerIndex) { runScalarConvolutionRows(job_, *this, workerIndex); }

}  // namespace tessel
