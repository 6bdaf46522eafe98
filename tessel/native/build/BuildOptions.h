// The options record of the batch builder (Tensor::buildBatch), filled by
// the primitives that reach it.
#pragma once

#include <cstdint>

#include "tessel/native/core/Transform.h"

namespace tessel {

enum : int32_t { INTERP_NEAREST = 0, INTERP_LINEAR = 1 };
enum : int32_t { BORDER_ZERO = 0, BORDER_CLAMP = 1 };
enum : int32_t { SCALING_NONE = 0, SCALING_1275 = 1, SCALING_1on255 = 2, SCALING_CUSTOM = 3, SCALING_128 = 4 };

struct BuildBatchOptions {
  int32_t interp = INTERP_NEAREST;  // INTERP_LINEAR: bilinear; anything else nearest
  int32_t border = BORDER_ZERO;     // BORDER_CLAMP: edge pixels repeat; anything else zero
  int32_t oneHot = 0;               // > 0: class count of one-hot output
  double gamma = 1.0;               // scaling-table gamma (<= 0 taken as 1)
  double alpha = 1.0;               // below 1: blend weight; otherwise overwrite
  int32_t scaling = SCALING_NONE;   // how UInt8 becomes Float32
  Transform transform{1, 0, 0, 1, 0, 0};  // destination pixel -> source position
  bool batchMode = false;           // batch checks and row form
  double valueOffset = 0.0;         // subtracted from each copied value
  double valueScale = 1.0;          // then multiplied
};

}  // namespace tessel
