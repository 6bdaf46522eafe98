/*
 * Turns a YOLO grid of raw predictions into class probabilities on the device and a list of boxes
 * on the host. For each box slot, run copies the coordinates and objectness unchanged and applies
 * soft-max to the class planes. It then calls decode, which reads the result back and has pool
 * workers score the cells row by row. Workers write to separate lists, which decode merges in scan
 * order before overlapping boxes are suppressed.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/gpu/CudaLayers.h"
#include "tessel/native/graph/LayerOutputs.h"
#include "tessel/native/layers/YoloSuppress.h"

namespace tessel {

using namespace cudalayers;

namespace {
// The processor YOLO layer's logistic function.
inline float yoloSigmoid(float v) { return static_cast<float>(1.0 / (std::exp(-static_cast<double>(v)) + 1.0)); }
}  // namespace

CudaYoloLayer::CudaYoloLayer(CudaAccelerator* accelerator, const std::vector<float>& anchors, int32_t boxesPerCell,
                             int32_t classCount, float threshold)
    : accelerator_(accelerator),
      anchors_(anchors),
      boxesPerCell_(boxesPerCell),
      classCount_(classCount),
      threshold_(threshold) {}

Ref<Tensor> CudaYoloLayer::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input || input->dims() != 3 || input->type() != TensorType::f32)
    throwToHost("CudaYoloLayer only supports Float32 H*W*C tensors");
  // A box slot takes 4 coordinates, 1 objectness value and the class scores, so 5 slots with 20
  // classes need 5 * 25 = 125 channels.
  const int64_t n = boxesPerCell_, classes = classCount_, group = classes + 5;
  const int64_t H = input->shape()[0], W = input->shape()[1], C = input->shape()[2];
  if (n < 1 || classes < 0 || static_cast<int64_t>(anchors_.size()) < 2 * n)
    throwToHost("CudaYoloLayer - needs at least one box per cell and two anchor values per box");
  if (C != n * group) {
    char text[160];
    std::snprintf(text, sizeof text, "CudaYoloLayer - input has %zd channels, expected %zd (%zd boxes x (5 + %zd))",
                  static_cast<ssize_t>(C), static_cast<ssize_t>(n * group), static_cast<ssize_t>(n),
                  static_cast<ssize_t>(classes));
    throwToHost(text);
  }
  // decode keeps the grid sides as 32-bit values, so larger ones are refused before the narrowing.
  if (H > INT32_MAX || W > INT32_MAX) throwToHost("CudaYoloLayer - grid too large");
  beginTiming();
  // Cleared before any work so that an empty grid does not leave the previous run's boxes in
  // place.
  boxes_.clear();
  Ref<Tensor> result = reuseSeparateOutput(output, {H, W, C}, TensorType::f32, {input.get()});
  if (result->elementCount() > 0) {
    const float* x = deviceInput(*input, *accelerator_);
    float* y = deviceOutput(*result, *accelerator_);
    const size_t plane = static_cast<size_t>(H * W);
    if (classes > 0) setTensor(classPlanes_, 1, classes, H, W);
    for (int64_t j = 0; j < n; ++j) {
      // Device data is channel-planar, so slot j starts j * group whole planes in: on a 13 x 13
      // grid with 25 values per slot, slot 1 starts at 25 * 169 = 4225.
      const size_t first = static_cast<size_t>(j * group) * plane;
      // These five planes stay raw in the output tensor; the logistic and exponential are applied
      // only in runRows.
      checkCudaError(cuda::cudaMemcpy(y + first, x + first, 5 * plane * sizeof(float), cuda::DeviceToDevice),
                     "yolo copy");
      if (classes > 0)
        softmax(*accelerator_, classPlanes_, x + first + 5 * plane, classPlanes_, y + first + 5 * plane);
    }
    decode(*result);
  }
  endTiming();
  return result;
}

void CudaYoloLayer::decode(const Tensor& probabilities) {
  gridHeight_ = static_cast<int32_t>(probabilities.shape()[0]);
  gridWidth_ = static_cast<int32_t>(probabilities.shape()[1]);
  hostView_ = probabilities.cpuRead<float>(LayoutNhwc);
  WorkerPool& pool = pool_ ? *pool_ : WorkerPool::global();
  // The lists are sized before the workers start, so each worker can fill the one at its own index
  // without a lock.
  workerBoxes_.assign(static_cast<size_t>(pool.workerCount()), {});
  try {
    runParallelOn(pool);
  } catch (...) {
    // The view points into the tensor's host data and is valid only for this call, so it is
    // dropped on failure as well as on success.
    hostView_ = nullptr;
    throw;
  }
  hostView_ = nullptr;
  // Back in scan order, so boxes of equal score rank as the processor layer
  // ranks them, whichever worker found them.
  std::vector<std::pair<int64_t, Box>> all;
  for (const auto& list : workerBoxes_) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  boxes_.clear();
  for (const auto& entry : all) boxes_.push_back(entry.second);
  suppressOverlappingBoxes(boxes_);
}

void CudaYoloLayer::runRows(int32_t worker) {
  std::vector<std::pair<int64_t, Box>>& list = workerBoxes_[static_cast<size_t>(worker)];
  list.clear();
  const int64_t group = int64_t{classCount_} + 5, channels = group * boxesPerCell_;
  const float W = static_cast<float>(gridWidth_), H = static_cast<float>(gridHeight_);
  for (int32_t row = claimRow(); row < gridHeight_; row = claimRow()) {
    for (int32_t c = 0; c < gridWidth_; ++c) {
      const float* cell = hostView_ + (int64_t{row} * gridWidth_ + c) * channels;
      for (int32_t j = 0; j < boxesPerCell_; ++j) {
        const float* p = cell + j * group;
        const float objectness = yoloSigmoid(p[4]);
        int32_t best = -1;
        float value = 0.0f;
        // The strict comparison keeps the lowest class index on a tie. With no classes, or none
        // above zero, best stays -1 and the slot is skipped.
        for (int32_t k = 0; k < classCount_; ++k)
          if (p[5 + k] > value) value = p[5 + k], best = k;
        const float score = objectness * value;
        // Written as a negated comparison so that a NaN score is dropped too, along with one equal
        // to the threshold.
        if (best < 0 || !(score > threshold_)) continue;
        Box box;
        // Centres are fractions of the whole grid: a raw 0 in column 6 of 13 gives (0.5 + 6) / 13
        // = 0.5.
        box.x = (yoloSigmoid(p[0]) + static_cast<float>(c)) / W;
        box.y = (yoloSigmoid(p[1]) + static_cast<float>(row)) / H;
        // Anchors are measured in grid cells: a raw 0 with anchor 2.6 on 13 columns gives a width
        // of 0.2.
        box.w = static_cast<float>(std::exp(static_cast<double>(p[2])) * anchors_[static_cast<size_t>(2 * j)] /
                                   static_cast<double>(gridWidth_));
        box.h = static_cast<float>(std::exp(static_cast<double>(p[3])) * anchors_[static_cast<size_t>(2 * j + 1)] /
                                   static_cast<double>(gridHeight_));
        box.score = score;
        box.classId = best;
        // The key is the slot's position in scan order, for example (1 * 13 + 2) * 5 + 3 = 78 for
        // row 1, column 2, slot 3. No two slots share a key, so the sort in decode has one
        // possible outcome.
        list.emplace_back((int64_t{row} * gridWidth_ + c) * boxesPerCell_ + j, box);
      }
    }
  }
}

}  // namespace tessel
