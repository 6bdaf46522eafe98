// Decodes a YOLO grid of raw predictions [H, W, C] (Float32, per cell
// anchorsPerCell runs of classes + 5 values) into detection boxes kept in
// the layer and read with getBoxes; the run's tensor result is a
// placeholder [1] holding 0.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/graph/Layer.h"

namespace tessel {

class YoloLayer : public Layer {
 public:
  // anchors: (width, height) pairs in grid cells, one pair per anchor.
  static YoloLayer* create(const std::vector<float>& anchors, int32_t anchorsPerCell, int32_t classes,
                           float scoreThreshold);

  ~YoloLayer() override;
  // "YoloLayer only supports Float32 H*W*C tensors" unless the input has
  // three dimensions (another number type is read as Float32); "YoloLayer
  // - input too small" unless anchorsPerCell >= 1, classes >= 0, C >=
  // anchorsPerCell x (classes + 5) and two anchor values per anchor.
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  // A copy of the boxes of the last run.
  void getBoxes(std::vector<Box>& boxes) override;

 private:
  YoloLayer(const std::vector<float>& anchors, int32_t anchorsPerCell, int32_t classes, float scoreThreshold);

  std::vector<float> anchors_;
  int32_t anchorsPerCell_, classes_;
  float scoreThreshold_;
  std::vector<Box> boxes_;
  std::vector<float> probabilities_;
  Ref<Tensor> placeholder_;
  Ref<Tensor> converted_;  // the grid read as Float32 when it holds another type
};

}  // namespace tessel
