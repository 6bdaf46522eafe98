// Decoding of a detection tensor [N, K] (centre x, centre y, width, height,
// objectness, K - 5 class scores per row) into integer corner boxes, with
// suppression of boxes that overlap a better one.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/core/Tensor.h"

namespace tessel::prims {

struct CornerBox {
  int32_t x0, y0, x1, y1;  // right and bottom exclusive
  double score;
  int32_t classId;
};

// The kept boxes, best first.  The tensor must be 2-D Float32 with at least
// 6 columns ("yoloNms - expected a 2-D Float32 tensor with at least 6
// columns").
std::vector<CornerBox> decodeYoloBoxes(const Tensor& detections, double scoreThreshold, double overlapThreshold);

}  // namespace tessel::prims
