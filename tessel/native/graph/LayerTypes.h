// Small records shared by layers, the model graph and back ends.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/core/Tensor.h"
#include "tessel/native/core/TensorType.h"

namespace tessel {

// Activation codes of model files, layers and back ends.
enum ActivationCode : int32_t {
  ActivationLinear = 0,
  ActivationRelu = 1,
  ActivationSigmoid = 2,
  ActivationLeakyRelu = 3,  // slope 0.1
  ActivationLogitsToAlpha = 4,
  ActivationSwish = 5,
  ActivationSoftmax = 6,  // over the last axis
  ActivationTanh = 7,
};

// Padding of convolutions and pooling: mode 0 same, 1 valid, 2 custom with
// `amount`.
struct Padding {
  int32_t mode = 0;
  int32_t amount = 0;
};

// A detection box.
struct Box {
  float x = 0, y = 0, w = 0, h = 0, score = 0;
  int32_t classId = 0;
};

// Stored output ranges of one layer.  `kernel` is compared with the layer's
// getKernelShape (output channels, kernel height, kernel width, input
// channels).
struct QuantRecord {
  int32_t kernel[4] = {0, 0, 0, 0};
  int32_t reserved = 0;
  std::vector<float> minimums;
  std::vector<float> maximums;
};

// What a layer will produce for given inputs.  The graph fills the inputs
// and zeroes the rest before each getGraphInfo; the layer fills the rest.
struct GraphInfo {
  std::vector<Shape> inputShapes;
  std::vector<TensorType> inputTypes;
  std::vector<bool> inputResizable;
  Shape outputShape;
  TensorType outputType = static_cast<TensorType>(0);
  // The output may take over the first input's buffer when outputShape
  // equals the first input's shape.
  bool canRunInPlace = false;
  // The layer can be told to produce a requested size (setOutputSize).
  bool acceptsOutputSize = false;
};

}  // namespace tessel
