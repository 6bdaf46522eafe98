/*
 * Turns raw grid predictions into boxes in a single pass inside run. Each anchor of each cell
 * gives at most one box, for its best class, and suppressOverlappingBoxes then sorts and thins the
 * list. The result stays in boxes_, which the next valid run clears, so getBoxes has to be called
 * between runs.
 */
#include "tessel/native/layers/YoloLayer.h"

#include <cmath>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/layers/YoloSuppress.h"

namespace tessel {

namespace {

// A very negative v makes the exponential infinite, which gives 0 and not NaN.
inline float sigmoidOf(float v) { return static_cast<float>(1.0 / (std::exp(-static_cast<double>(v)) + 1.0)); }

}  // namespace

YoloLayer* YoloLayer::create(const std::vector<float>& anchors, int32_t anchorsPerCell, int32_t classes,
                             float scoreThreshold) {
  return new YoloLayer(anchors, anchorsPerCell, classes, scoreThreshold);
}

YoloLayer::YoloLayer(const std::vector<float>& anchors, int32_t anchorsPerCell, int32_t classes, float scoreThreshold)
    : anchors_(anchors), anchorsPerCell_(anchorsPerCell), classes_(classes), scoreThreshold_(scoreThreshold) {
  // The same tensor is returned from every run.
  placeholder_ = new Tensor(TensorType::f32, {1});
  placeholder_->cpuWrite<float>()[0] = 0.0f;
}

YoloLayer::~YoloLayer() = default;

void YoloLayer::getBoxes(std::vector<Box>& boxes) { boxes = boxes_; }

Ref<Tensor> YoloLayer::run(Ref<Tensor> input, Ref<Tensor>) {
  if (!input || input->dims() != 3) throwToHost("YoloLayer only supports Float32 H*W*C tensors");
  // A grid of another number type (a back end's Float16, say) is read as
  // Float32.
  if (input->type() != TensorType::f32) input = converted_ = input->toFloat32(converted_);
  const int64_t H = input->shape()[0], W = input->shape()[1], C = input->shape()[2];
  const int64_t n = anchorsPerCell_, classes = classes_, length = classes + 5;
  // Channels beyond n * length are accepted and ignored.
  if (n < 1 || classes < 0 || C < n * length || static_cast<int64_t>(anchors_.size()) < 2 * n)
    throwToHost("YoloLayer - input too small");
  beginTiming();
  boxes_.clear();
  probabilities_.resize(static_cast<size_t>(classes));
  float* p = probabilities_.data();
  const float* data = H * W > 0 ? input->cpuRead<float>() : nullptr;
  for (int64_t r = 0; r < H; ++r)
    for (int64_t c = 0; c < W; ++c)
      for (int64_t k = 0; k < n; ++k) {
        const float* v = data + (r * W + c) * C + k * length;
        const float objectness = sigmoidOf(v[4]);
        // Without classes v[5] would belong to the next anchor or lie past the data, so no box is
        // made.
        if (classes == 0) continue;
        float top = v[5];
        for (int64_t j = 1; j < classes; ++j)
          if (v[5 + j] > top) top = v[5 + j];
        // Soft-max with the largest score subtracted: for finite scores the exponents are at most
        // 0, so nothing overflows and the sum is at least 1. Scores 1000 and 999 give 1 and 0.368,
        // then 0.731 and 0.269.
        float sum = 0.0f;
        for (int64_t j = 0; j < classes; ++j) {
          p[j] = static_cast<float>(std::exp(static_cast<double>(v[5 + j] - top)));
          sum += p[j];
        }
        for (int64_t j = 0; j < classes; ++j) p[j] = p[j] / sum;
        // Starting from the threshold makes one comparison do both jobs: index stays -1 when no
        // class exceeds it, and on a tie the lower class wins.
        float best = scoreThreshold_;
        int64_t index = -1;
        for (int64_t j = 0; j < classes; ++j)
          if (objectness * p[j] > best) best = objectness * p[j], index = j;
        if (index < 0) continue;
        Box box;
        // Results are fractions of the grid: v[0] = 0 in column 6 of 13 gives (0.5 + 6) / 13 =
        // 0.5.
        box.x = (sigmoidOf(v[0]) + static_cast<float>(c)) / static_cast<float>(W);
        box.y = (sigmoidOf(v[1]) + static_cast<float>(r)) / static_cast<float>(H);
        box.w = static_cast<float>(std::exp(static_cast<double>(v[2])) * anchors_[static_cast<size_t>(2 * k)] /
                                   static_cast<double>(W));
        box.h = static_cast<float>(std::exp(static_cast<double>(v[3])) * anchors_[static_cast<size_t>(2 * k + 1)] /
                                   static_cast<double>(H));
        box.score = best;
        box.classId = static_cast<int32_t>(index);
        boxes_.push_back(box);
      }
  suppressOverlappingBoxes(boxes_);
  endTiming();
  return placeholder_;
}

}  // namespace tessel
