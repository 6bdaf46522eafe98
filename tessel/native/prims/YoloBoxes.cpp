/*
 * Turns detection rows into pixel boxes and thins them greedily. Rows that pass both score tests
 * become candidates, which are sorted by score and then compared one by one with the boxes already
 * kept. The order matters: a box can only be dropped by one that ranks before it.
 */
#include "tessel/native/prims/YoloBoxes.h"

#include <algorithm>
#include <cmath>

#include "tessel/native/boundary/ThrowToHost.h"

namespace tessel::prims {

namespace {

// trunc(v) as a 32-bit integer, limited to the range (NaN gives 0).
int32_t truncToInt(double v) {
  // NaN would pass both range tests below and reach the cast, which is undefined for it.
  if (!(v == v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

std::vector<CornerBox> decodeYoloBoxes(const Tensor& t, double scoreThreshold, double overlapThreshold) {
  if (t.type() != TensorType::f32 || t.dims() != 2 || t.shape()[1] < 6)
    throwToHost("yoloNms - expected a 2-D Float32 tensor with at least 6 columns");
  const int64_t rows = t.shape()[0], columns = t.shape()[1];
  const float* data = t.cpuRead<float>();
  std::vector<CornerBox> candidates;
  for (int64_t r = 0; r < rows; ++r) {
    const float* row = data + r * columns;
    // Written as a negated "greater" so that a NaN score is skipped too.
    if (!(static_cast<double>(row[4]) > scoreThreshold)) continue;
    int64_t best = 5;
    // The strict comparison leaves a tie with the lower class.
    for (int64_t c = 6; c < columns; ++c)
      if (row[c] > row[best]) best = c;
    const float probability = row[4] * row[best];
    if (!(static_cast<double>(probability) > scoreThreshold)) continue;
    CornerBox box;
    box.x0 = truncToInt(static_cast<double>(row[0]) - static_cast<double>(row[2]) * 0.5 + 0.5);
    box.y0 = truncToInt(static_cast<double>(row[1]) - static_cast<double>(row[3]) * 0.5 + 0.5);
    // The right edge starts from the rounded left one, so the box's size does not depend on the
    // fraction of its centre: centre 10 and width 5 give x0 = 8 and x1 = 13.
    box.x1 = truncToInt(static_cast<double>(static_cast<float>(box.x0) + row[2]) + 0.5);
    box.y1 = truncToInt(static_cast<double>(static_cast<float>(box.y0) + row[3]) + 0.5);
    if (box.x1 <= box.x0) box.x1 = box.x0 == INT32_MAX ? INT32_MAX : box.x0 + 1;
    if (box.y1 <= box.y0) box.y1 = box.y0 == INT32_MAX ? INT32_MAX : box.y0 + 1;
    box.score = probability;
    box.classId = static_cast<int32_t>(best - 5);
    candidates.push_back(box);
  }
  // Stable, so equal scores keep their row order and the result is repeatable.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const CornerBox& a, const CornerBox& b) { return a.score > b.score; });
  std::vector<CornerBox> kept;
  // Classes are not compared: a box can displace one of another class.
  for (const CornerBox& c : candidates) {
    bool drop = false;
    for (const CornerBox& k : kept) {
      // Areas and extents in 64 bits: corners may lie anywhere in 32 bits.
      const int64_t w = int64_t{std::min(c.x1, k.x1)} - std::max(c.x0, k.x0);
      const int64_t h = int64_t{std::min(c.y1, k.y1)} - std::max(c.y0, k.y0);
      if (w <= 0 || h <= 0) continue;
      // The overlap is measured against the rectangle enclosing both boxes, not their union: (0,
      // 0, 10, 10) and (5, 5, 15, 15) give 25 / 225, about 0.11, where the union would give 25 /
      // 175.
      const int64_t enclosing = (int64_t{std::max(c.x1, k.x1)} - std::min(c.x0, k.x0)) *
                                (int64_t{std::max(c.y1, k.y1)} - std::min(c.y0, k.y0));
      if (static_cast<double>(w * h) > overlapThreshold * static_cast<double>(enclosing)) {
        drop = true;
        break;
      }
    }
    if (!drop) kept.push_back(c);
  }
  return kept;
}

}  // namespace tessel::prims
