/*
 * Computes a sliding window maximum and a whole-image mean per channel. MaxPool derives its
 * geometry in computeSize, for planning through getGraphInfo and again for the actual input in
 * run, which then picks a row kernel, sets the input and output pointers and lets workers claim
 * output rows in runRows. Geometry, kernel and pointers are shared members, so planning or a
 * second run must not overlap a run in progress. GlobalPool keeps no run state and does its sums
 * within the call.
 */
#include "tessel/native/layers/Pooling.h"

#include <cstdio>
#include <vector>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

// ---- MaxPool

MaxPool* MaxPool::create(int32_t poolWidth, int32_t poolHeight, int32_t strideX, int32_t strideY,
                         const Padding& padding) {
  // computeSize divides by the strides, so zero must be refused here.
  if (poolWidth < 1 || poolHeight < 1 || strideX < 1 || strideY < 1)
    throwToHost("MaxPool - pool size and stride must be at least 1");
  return new MaxPool(poolWidth, poolHeight, strideX, strideY, padding);
}

MaxPool::MaxPool(int32_t poolWidth, int32_t poolHeight, int32_t strideX, int32_t strideY, const Padding& padding)
    : padding_(padding) {
  geometry_.poolWidth = poolWidth;
  geometry_.poolHeight = poolHeight;
  geometry_.strideX = strideX;
  geometry_.strideY = strideY;
}

std::string MaxPool::getName() const {
  // Four positive 32-bit numbers take at most 40 digits and the fixed text 14 characters, so 96
  // bytes are enough.
  char name[96];
  std::snprintf(name, sizeof name, "MaxPool %dx%d, (%d,%d)", geometry_.poolWidth, geometry_.poolHeight,
                geometry_.strideX, geometry_.strideY);
  return name;
}

void MaxPool::computeSize(TensorType type, const Shape& shape) {
  if (type != TensorType::f32 && type != TensorType::u8)
    throwToHost("MaxPool only supports Float32 or UInt8 tensors");
  if (shape.size() != 3) throwToHost("MaxPool only supports H*W*C tensors");
  MaxPoolGeometry& g = geometry_;
  g.height = static_cast<int32_t>(shape[0]);
  g.width = static_cast<int32_t>(shape[1]);
  g.channels = static_cast<int32_t>(shape[2]);
  g.padX = g.padY = 0;
  if (padding_.mode == 0) {
    // Rounds up, in 64 bits so that the sum cannot overflow: width 7 at stride 2 gives (2 + 7 - 1)
    // / 2 = 4.
    g.outWidth = static_cast<int32_t>((int64_t{g.strideX} + g.width - 1) / g.strideX);
    g.outHeight = static_cast<int32_t>((int64_t{g.strideY} + g.height - 1) / g.strideY);
    // Half the overhang, rounded toward minus infinity (-1 stays -1).
    auto pad = [](int32_t stride, int32_t out, int32_t pool, int32_t length) {
      // The overhang is how far the windows, laid end to end by stride, extend past the input.
      // Length 7, stride 2, pool 3 gives 2 * 3 + 3 - 7 = 2 and a pad of 1; length 5, stride 3,
      // pool 1 gives -1, which plain division would turn into 0.
      const int64_t over = int64_t{stride} * (out - 1) + pool - length;
      return static_cast<int32_t>(over >= 0 ? over / 2 : -((-over + 1) / 2));
    };
    g.padX = pad(g.strideX, g.outWidth, g.poolWidth, g.width);
    g.padY = pad(g.strideY, g.outHeight, g.poolHeight, g.height);
  } else {
    // Width 8 at stride 2 gives 4 columns; with a pool of 3 the last window starts at 6 and has
    // only columns 6 and 7 to read.
    g.outWidth = g.width / g.strideX;
    g.outHeight = g.height / g.strideY;
  }
  // The length of a packed row, which run replaces with the tensor's own stride.
  g.inRowStride = int64_t{g.width} * g.channels;
}

void MaxPool::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.empty() || info.inputTypes.empty()) throwToHost("MaxPool - expected 1 input");
  computeSize(info.inputTypes[0], info.inputShapes[0]);
  info.outputShape = {geometry_.outHeight, geometry_.outWidth, geometry_.channels};
  info.outputType = info.inputTypes[0];
}

Ref<Tensor> MaxPool::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input) throwToHost("MaxPool - no input");
  computeSize(input->type(), input->shape());
  beginTiming();
  const MaxPoolGeometry& g = geometry_;
  // Neighbouring windows share input rows and workers finish rows in no fixed order, so writing
  // over the input would spoil maxima still to be taken.
  Ref<Tensor> result = reuseSeparateOutput(output, {g.outHeight, g.outWidth, g.channels}, input->type(), {input.get()});
  // UInt8 maxima keep the input's quantisation.
  result->setQuantization(input->quantization());
  // g refers to geometry_, and the kernels receive geometry_ itself, so this must be set before
  // the workers start.
  geometry_.inRowStride = input->strides()[0];
  if (result->elementCount() > 0) {
    kernel_ = chooseMaxPoolKernel(input->type(), g.channels, vectorLevel());
    input_ = input->cpuRead();
    output_ = result->cpuWrite();
    // The pointers are valid for this run only, so they are cleared on failure too before the
    // exception goes on.
    try {
      runParallelRanges(geometry_.outHeight);
    } catch (...) {
      input_ = output_ = nullptr;
      throw;
    }
    input_ = output_ = nullptr;
  }
  endTiming();
  return result;
}

void MaxPool::runRows(int32_t) {
  for (int32_t y = claimRow(); y < geometry_.outHeight; y = claimRow()) kernel_(geometry_, input_, output_, y);
}

// ---- GlobalPool

GlobalPool* GlobalPool::create(bool flag) { return new GlobalPool(flag); }

namespace {
void checkGlobalPoolInput(TensorType type, const Shape& shape) {
  if (shape.size() != 3) throwToHost("GlobalPool only supports H*W*C tensors");
  if (type != TensorType::f32) throwToHost("GlobalPool only supports Float32 tensors");
}
}  // namespace

void GlobalPool::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.empty() || info.inputTypes.empty()) throwToHost("GlobalPool - expected 1 input");
  checkGlobalPoolInput(info.inputTypes[0], info.inputShapes[0]);
  info.outputShape = {1, 1, info.inputShapes[0][2]};
  info.outputType = info.inputTypes[0];
}

Ref<Tensor> GlobalPool::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input) throwToHost("GlobalPool - no input");
  checkGlobalPoolInput(input->type(), input->shape());
  const int64_t h = input->shape()[0], w = input->shape()[1], c = input->shape()[2];
  beginTiming();
  // Every value is summed before any is written: the output may share storage.
  Ref<Tensor> result = reuseOutput(output, {1, 1, c}, input->type());
  // The result is written in the layout that was read. With a 1 x 1 image both layouts place
  // channel k at index k, so one write loop serves both.
  const uint8_t layout = currentLayout(*input);
  std::vector<float> sum(static_cast<size_t>(c), 0.0f);
  if (input->elementCount() > 0) {
    const float* v = input->cpuRead<float>(layout);
    if (layout == LayoutNhwc) {
      for (int64_t p = 0; p < h * w; ++p, v += c)
        for (int64_t k = 0; k < c; ++k) sum[static_cast<size_t>(k)] += v[k];
    } else {
      // The same order of additions per channel: pixels in scan order.
      for (int64_t k = 0; k < c; ++k) {
        const float* plane = v + k * h * w;
        float s = 0.0f;
        for (int64_t p = 0; p < h * w; ++p) s += plane[p];
        sum[static_cast<size_t>(k)] = s;
      }
    }
  }
  // The reciprocal is rounded to single precision once and then multiplied, which can differ in
  // the last bit from dividing each sum. A 2 x 2 image with a channel sum of 10 gives 0.25 * 10 =
  // 2.5.
  const float scale = static_cast<float>(1.0 / static_cast<double>(h * w));
  if (c > 0) {
    float* out = result->cpuWrite<float>(layout);
    for (int64_t k = 0; k < c; ++k) out[k] = scale * sum[static_cast<size_t>(k)];
  }
  endTiming();
  return result;
}

}  // namespace tessel
