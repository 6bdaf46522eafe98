/*
 * Two separate greedy filters that visit boxes from the highest score down and drop one that
 * overlaps an already kept box too much. The first thins a list in place; the second also decodes
 * candidates from a detection tensor. Neither looks at classId, so a box can be dropped because of
 * one of another class.
 */
#include "tessel/native/layers/YoloSuppress.h"

#include <algorithm>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel {

void suppressOverlappingBoxes(std::vector<Box>& boxes) {
  if (boxes.size() < 2) return;
  // The stable sort keeps equal scores in their incoming order, so the earlier box has priority.
  std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.score > b.score; });
  size_t i = 1;
  // Boxes before i are the ones kept so far. After an erase i stays put, since the next box has
  // moved into its place.
  while (i < boxes.size()) {
    const Box& b = boxes[i];
    bool removed = false;
    for (size_t k = 0; k < i && !removed; ++k) {
      const Box& a = boxes[k];
      const float ow = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
      const float oh = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
      if (!(ow > 0 && oh > 0)) continue;
      const float inter = ow * oh;
      const float uni = b.w * b.h + a.w * a.h - inter;
      // Two 2 x 2 boxes shifted by 0.5 share 3 of 5 and the lower one goes; shifted by 1 they
      // share 2 of 6 and both stay.
      removed = static_cast<double>(inter) > 0.5 * static_cast<double>(uni);
    }
    if (removed)
      boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
}

// Accepted boxes are appended to kept, which is not cleared: boxes already in it can suppress new
// ones.
void suppressYoloBoxes(const Tensor& detections, double scoreThreshold, double overlapThreshold,
                       std::vector<CornerBox>& kept) {
  if (detections.dims() != 2 || detections.type() != TensorType::f32 || detections.shape()[1] < 6)
    throwToHost("yoloNms - expected a Float32 tensor [N, K] with K of 6 or more");
  const int64_t rows = detections.shape()[0], K = detections.shape()[1];
  const float* data = rows > 0 ? detections.cpuRead<float>() : nullptr;
  std::vector<CornerBox> candidates;
  for (int64_t r = 0; r < rows; ++r) {
    const float* v = data + r * K;
    const float objectness = v[4];
    if (!(static_cast<double>(objectness) > scoreThreshold)) continue;
    int64_t column = 5;
    float best = v[5];
    for (int64_t c = 6; c < K; ++c)
      if (v[c] > best) best = v[c], column = c;
    const double score = static_cast<double>(objectness * best);
    // The product needs its own test: 0.6 * 0.5 = 0.3 fails a threshold of 0.4 that 0.6 passed.
    if (!(score > scoreThreshold)) continue;
    CornerBox box;
    box.x0 = truncToInt32(static_cast<double>(v[0]) - 0.5 * static_cast<double>(v[2]) + 0.5);
    box.y0 = truncToInt32(static_cast<double>(v[1]) - 0.5 * static_cast<double>(v[3]) + 0.5);
    // The far corner starts from the rounded near one: centre 10 and width 5 give x0 = 8 and x1 =
    // 13.
    box.x1 = truncToInt32(static_cast<double>(static_cast<float>(box.x0) + v[2]) + 0.5);
    box.y1 = truncToInt32(static_cast<double>(static_cast<float>(box.y0) + v[3]) + 0.5);
    // Wrapping add: a corner at the top of the range cannot overflow.
    if (box.x1 <= box.x0) box.x1 = static_cast<int32_t>(static_cast<uint32_t>(box.x0) + 1u);
    if (box.y1 <= box.y0) box.y1 = static_cast<int32_t>(static_cast<uint32_t>(box.y0) + 1u);
    box.score = score;
    box.classId = static_cast<int32_t>(column - 5);
    candidates.push_back(box);
  }
  if (candidates.size() > 1)
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CornerBox& a, const CornerBox& b) { return a.score > b.score; });
  for (const CornerBox& c : candidates) {
    bool dropped = false;
    for (size_t k = 0; k < kept.size() && !dropped; ++k) {
      const CornerBox& b = kept[k];
      const int64_t minX1 = std::min(b.x1, c.x1), maxX0 = std::max(b.x0, c.x0);
      const int64_t minY1 = std::min(b.y1, c.y1), maxY0 = std::max(b.y0, c.y0);
      if (!(minX1 > maxX0 && minY1 > maxY0)) continue;
      const int64_t inter = (minX1 - maxX0) * (minY1 - maxY0);
      // The overlap is measured against the rectangle enclosing both boxes, not their union.
      // Corners (0,0)-(10,10) and (2,2)-(12,12) share 64 of 144, about 0.44.
      const int64_t enclosing = (int64_t{std::max(b.x1, c.x1)} - std::min(b.x0, c.x0)) *
                                (int64_t{std::max(b.y1, c.y1)} - std::min(b.y0, c.y0));
      dropped = static_cast<double>(inter) > overlapThreshold * static_cast<double>(enclosing);
    }
    if (!dropped) kept.push_back(c);
  }
}

}  // namespace tessel
