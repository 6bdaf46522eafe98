// Default names of layers built without a "name": the type's prefix and
// the next value of a per-type counter that starts at 0 with the program
// and is never reset (the whole-network layer keeps its own counter).
#pragma once

#include <cstdint>
#include <string>

namespace tessel {

#define TESSEL_LAYER_NAME_PREFIXES(X)          \
  X(BilinearResize, "bilinearresize_")         \
  X(MaxPool, "maxpool_")                       \
  X(Concat, "concat_")                         \
  X(Conv2D, "conv2d_")                         \
  X(Crop2D, "crop2d_")                         \
  X(GaussianExtract, "gaussianextract_")       \
  X(Crop, "crop_")                             \
  X(Reorg, "reorg_")                           \
  X(Yolo, "yolo_")                             \
  X(Softmax, "softmax_")                       \
  X(GlobalPool, "globalpool_")                 \
  X(Movidius, "movidius_")                     \
  X(Eltwise, "eltwise_")

enum class LayerNameKind : int32_t {
#define TESSEL_LAYER_NAME_KIND(kind, prefix) kind,
  TESSEL_LAYER_NAME_PREFIXES(TESSEL_LAYER_NAME_KIND)
#undef TESSEL_LAYER_NAME_KIND
};

// The prefix and the counter's next value, e.g. "conv2d_0"; thread-safe.
std::string nextDefaultLayerName(LayerNameKind kind);

}  // namespace tessel
