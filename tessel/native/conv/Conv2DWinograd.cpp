/*
 * Computes 3x3 convolutions in 6x6 output tiles through a Winograd step, or through scalar rows
 * when the weights or the run's geometry do not suit tiles. weightsChanged prepares what depends
 * on the weights and must come before a run. runConvolution then picks the path, fills that path's
 * job and starts the workers. Each worker enters runRows, makes its own blocks if it has none, and
 * claims work until none is left. The job and mapped pointers are set before the workers start and
 * are shared by them, while the blocks belong to one worker each.
 */
#include "tessel/native/conv/Conv2DWinograd.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "tessel/native/conv/ConvScalarJob.h"
#include "tessel/native/conv/WinogradTransform.h"
#include "tessel/native/core/GuardedBlock.h"

namespace tessel {

WinogradConv2D::WinogradConv2D(ConvClass form, int32_t activation_, Padding padding_, Tensor* weights_,
                               Tensor* bias_)
    : Conv2DBase(1, 1, false, activation_, padding_, weights_, nullptr, bias_), form_(form) {}

Conv2DWinograd::Conv2DWinograd(int32_t activation_, Padding padding_, Tensor* weights_, Tensor* bias_)
    : WinogradConv2D(ConvClass::Conv2DWinograd, activation_, padding_, weights_, bias_) {
  // Called here because vectorWidth() needs form_, which the base constructor has set by now.
  weightsChanged();
}

Conv2DWinogradAvx::Conv2DWinogradAvx(int32_t activation_, Padding padding_, Tensor* weights_, Tensor* bias_)
    : WinogradConv2D(ConvClass::Conv2DWinogradAvx, activation_, padding_, weights_, bias_) {
  weightsChanged();
}

WinogradConv2D::~WinogradConv2D() { freeWorkerBlocks(); }

void WinogradConv2D::freeWorkerBlocks() {
  for (std::vector<float*>* blocks : {&workerTiles, &workerProducts})
    for (float*& block : *blocks) {
      if (block) freeCpuAligned(block);
      // The null lets makeWorkerBlocks allocate again and keeps a second call from freeing twice.
      block = nullptr;
    }
}

// Each worker touches just its own entry, so no lock is needed. Blocks stay for later runs until
// weightsChanged drops them.
void WinogradConv2D::makeWorkerBlocks(int32_t workerIndex) {
  const size_t w = static_cast<size_t>(workerIndex);
  if (!workerTiles[w]) workerTiles[w] = static_cast<float*>(allocCpuAligned(tileFloats_ * sizeof(float)));
  if (!workerProducts[w]) workerProducts[w] = static_cast<float*>(allocCpuAligned(productFloats_ * sizeof(float)));
}

// Everything derived from the weights, at once: the sizes of the per-worker
// blocks (made by the workers), the transformed kernels (when the weights
// suit the tiles) and the bias.
void WinogradConv2D::weightsChanged() {
  freeScratch();
  // Must come before the vectors are cleared below, since they hold the pointers to the blocks.
  freeWorkerBlocks();
  halfWeights = nullptr;
  halfBias = nullptr;
  workerTiles.clear();
  workerProducts.clear();
  transformedWeights = nullptr;
  biasData = bias ? bias->cpuRead<float>() : allocScratch(static_cast<size_t>(outputChannels), true);
  const int32_t v = vectorWidth();
  // Channels must fill whole vectors: 12 input channels suit a width of 4 but not 8 (12 % 8 = 4).
  // Then transformedWeights stays null and runs take the scalar rows.
  const bool tiles = weights->dims() == 4 && kernelHeight == 3 && kernelWidth == 3 && inputChannels % v == 0 &&
                     outputChannels % v == 0 && !pointwiseWeights && !deconvolution;
  if (tiles) {
    // An 8x8 transformed kernel for each pair of output and input channel: 32 outputs and 16
    // inputs need 32 x 16 x 64 = 32768 values.
    const size_t count = static_cast<size_t>(outputChannels) * static_cast<size_t>(inputChannels) * 64;
    transformedWeights = allocScratch(count, true);
    winogradTransformWeights(weights->cpuRead<float>(), outputChannels, inputChannels, v, transformedWeights);
  }
  // The tile block also serves as the direct form's gather block.
  gatherStride_ = gatherStrideFor(kernelHeight, kernelWidth, inputChannels);
  const size_t window = 64 * static_cast<size_t>(inputChannels);
  // The larger of the two needs, because the path is chosen anew each run and the block is not
  // resized between runs.
  tileFloats_ = std::max<size_t>(kWinogradTileSet * window, 2 * static_cast<size_t>(gatherStride_));
  productFloats_ = kWinogradTileSet * 64 * static_cast<size_t>(v);
  const size_t workers = static_cast<size_t>(workerCount());
  workerTiles.assign(workers, nullptr);
  workerProducts.assign(workers, nullptr);
}

bool WinogradConv2D::tilesFitGeometry() const {
  // Partial tiles count as whole ones: a width of 13 gives (13 + 5) / 6 = 3 columns, the last with
  // one pixel. The bound on the product lets runConvolution pass the count as an int32_t.
  const int64_t tiles = ((int64_t{inputWidth} + 5) / 6) * ((int64_t{inputHeight} + 5) / 6);
  return padX == 1 && padY == 1 && outputWidth == inputWidth && outputHeight == inputHeight && tiles < INT32_MAX;
}

void WinogradConv2D::runConvolution(Tensor* input, Tensor* output) {
  beginTiming();
  // Workers index the block vectors by their number, so a changed worker count needs new vectors
  // before any worker starts.
  if (workerTiles.size() != static_cast<size_t>(workerCount())) weightsChanged();
  runInput = input;
  runOutput = output;
  // Resets the run's pointers on every way out of the function, exceptions included.
  struct Clear {
    WinogradConv2D& l;
    ~Clear() {
      l.runInput = l.runOutput = nullptr;
      l.inputData_ = nullptr;
      l.outputData_ = nullptr;
    }
  } clear{*this};
  void* outputData = concatTarget ? output->cpuUpdate() : output->cpuWrite();
  const bool bytesOut = output->type() == TensorType::u8;
  useTiles_ = transformedWeights && tilesFitGeometry();
  if (useTiles_) {
    tileStep_ = winogradTileStepFor(vectorWidth());
    WinogradTileJob& t = tileJob_;
    t.inputChannels = inputChannels;
    t.outputChannels = outputChannels;
    t.transformedWeights = transformedWeights;
    t.bias = biasData;
    t.activation = activation;
    t.bytesOut = bytesOut;
    t.outputPixelStride = outputPixelStride;
    // Counted in output elements, not bytes, so the same value serves Float32 and UInt8.
    t.outputRowStride = int64_t{outputWidth} * outputPixelStride;
    inputData_ = input->cpuRead<float>();
    inputRowStride_ = input->strides()[0];
    inputPixelStride_ = input->strides()[1];
    outputData_ = outputData;
    tilesX_ = (int64_t{inputWidth} + 5) / 6;
    tileCount_ = tilesX_ * ((int64_t{inputHeight} + 5) / 6);
  } else {
    ScalarConvolutionJob& j = job_;
    // Replaces the whole job, so nothing from an earlier run remains; the fields below are then
    // set for this run.
    j = scalarJobGeometry(*this, 1, 1);
    j.input = input->cpuRead();
    j.inputBytes = false;
    j.inputRowStride = input->strides()[0];
    j.inputPixelStride = input->strides()[1];
    j.output = outputData;
    j.outputMode = bytesOut ? ScalarOutput::AlphaBytes : ScalarOutput::Float32;
    j.weightRows = weights->cpuRead<float>();
    j.rowLength = kernelHeight * kernelWidth * inputChannels;
    j.bias = biasData;
    j.gatherBlocks = &workerTiles;
    j.gatherStride = gatherStride_;
  }
  // Tiles (or output rows) in bands: neighbouring tiles share their
  // windows' input and their outputs' cache lines; the worker's own range
  // first (tiles in row order are places in the image like rows).
  runParallelRangesOn(workerPool(), useTiles_ ? static_cast<int32_t>(tileCount_) : job_.outputHeight);
  endTiming();
}

void WinogradConv2D::runRows(int32_t workerIndex) {
  // Comes before the choice of path because the direct form gathers into workerTiles too.
  makeWorkerBlocks(workerIndex);
  if (!useTiles_)
    runScalarConvolutionRows(job_, *this, workerIndex);
  else if (tileJob_.bytesOut)
    runWinogradRowsToU8(workerIndex);
  else
    runWinogradRows(workerIndex);
}

void WinogradConv2D::runWinogradRows(int32_t workerIndex) { runTiles<float>(workerIndex); }

void WinogradConv2D::runWinogradRowsToU8(int32_t workerIndex) { runTiles<uint8_t>(workerIndex); }

// Tile t covers output columns 6 (t mod tilesX) .. + 5 and rows 6 (t div
// tilesX) .. + 5; its window is the input one pixel around that, zero
// outside the image.  A worker claims up to a set of tiles per step.
template <class Out>
void WinogradConv2D::runTiles(int32_t workerIndex) {
  float* windows = workerTiles[static_cast<size_t>(workerIndex)];
  float* products = workerProducts[static_cast<size_t>(workerIndex)];
  const size_t window = 64 * static_cast<size_t>(inputChannels);
  // The offset moves to this layer's first channel within each output pixel.
  Out* out = static_cast<Out*>(outputData_) + outputChannelOffset;
  bool more = true;
  while (more) {
    WinogradTileSet set;
    while (set.count < kWinogradTileSet) {
      const int64_t t = claimRow();
      // Running out ends both loops, but tiles already collected in the set are still computed
      // below.
      if (t < 0 || t >= tileCount_) {
        more = false;
        break;
      }
      // With tilesX_ = 3, tile 4 starts at column 6 x (4 % 3) = 6 and row 6 x (4 / 3) = 6.
      const int64_t x0 = 6 * (t % tilesX_), y0 = 6 * (t / tilesX_);
      float* w = windows + static_cast<size_t>(set.count) * window;
      gatherWindow(w, x0, y0);
      set.windows[set.count] = w;
      set.outputs[set.count] = out + (y0 * outputWidth + x0) * outputPixelStride;
      // Tiles at the right edge may be narrower: at width 13 and x0 = 12 this is min(13, 18) - 12
      // = 1.
      set.widths[set.count] = static_cast<int32_t>(std::min<int64_t>(outputWidth, x0 + 6) - x0);
      set.heights[set.count] = static_cast<int32_t>(std::min<int64_t>(outputHeight, y0 + 6) - y0);
      ++set.count;
    }
    if (set.count > 0) tileStep_(tileJob_, set, products);
  }
}

void WinogradConv2D::gatherWindow(float* window, int64_t x0, int64_t y0) const {
  const size_t cin = static_cast<size_t>(inputChannels);
  // At x0 = 12 and width 13, columns 11 and 12 are copied: left = 0, count = 2, right = 6. At x0 =
  // 0, left is 1 for the padding column.
  const int64_t xFirst = std::max<int64_t>(x0 - 1, 0), xEnd = std::min<int64_t>(x0 + 7, inputWidth);
  const size_t left = static_cast<size_t>(xFirst - (x0 - 1));
  const size_t count = static_cast<size_t>(xEnd - xFirst);
  const size_t right = 8 - left - count;
  for (int64_t r = 0; r < 8; ++r) {
    float* row = window + static_cast<size_t>(r) * 8 * cin;
    const int64_t iy = y0 - 1 + r;
    if (iy < 0 || iy >= inputHeight) {
      // Blocks are reused from tile to tile, so padding must be written each time or old pixels
      // would enter the transform.
      std::memset(row, 0, sizeof(float) * 8 * cin);
      continue;
    }
    if (left) std::memset(row, 0, sizeof(float) * left * cin);
    const float* src = inputData_ + iy * inputRowStride_ + xFirst * inputPixelStride_;
    float* dst = row + left * cin;
    // Packed pixels copy as one run; with a wider stride each pixel is copied alone, so the window
    // is dense either way.
    if (inputPixelStride_ == inputChannels) {
      std::memcpy(dst, src, sizeof(float) * count * cin);
    } else {
      for (size_t c = 0; c < count; ++c)
        std::memcpy(dst + c * cin, src + static_cast<int64_t>(c) * inputPixelStride_, sizeof(float) * cin);
    }
    if (right) std::memset(dst + count * cin, 0, sizeof(float) * right * cin);
  }
}

}  // namespace tessel
