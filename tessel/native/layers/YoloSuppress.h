// Box suppression of the YOLO decoders.  Both rank boxes by score with a
// stable sort, so boxes of equal score keep their scan order.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/core/Tensor.h"
#include "tessel/native/graph/LayerTypes.h"

namespace tessel {

// A kept detection in whole pixels: x1 > x0, y1 > y0.
struct CornerBox {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double score = 0;
  int32_t classId = 0;
};

// Sorts best first, then removes every box whose intersection with an
// earlier box exceeds half their union.  x, y are the minimum corner;
// the class is not looked at.
void suppressOverlappingBoxes(std::vector<Box>& boxes);

// The rows of a detection tensor [N, K] (Float32, K >= 6: centre x, centre
// y, width, height, objectness, K - 5 class scores) whose objectness and
// objectness x best class score exceed scoreThreshold, as corner boxes,
// best first; a candidate is dropped when its intersection with a kept box
// exceeds overlapThreshold x their enclosing box.  Appends to `kept`.
// Fails "yoloNms - expected a Float32 tensor [N, K] with K of 6 or more".
void suppressYoloBoxes(const Tensor& detections, double scoreThreshold, double overlapThreshold,
                       std::vector<CornerBox>& kept);

}  // namespace tessel
