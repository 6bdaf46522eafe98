// Decodes already-activated YOLO predictions [H, W, ...] (Float32, per cell
// n anchors of classes + 5 values) into rows [H W n, classes + 5]: centre
// and size in input pixels, then objectness and class scores unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/graph/Layer.h"

namespace tessel {

class YoloOutput : public Layer {
 public:
  // anchors: Float32 whose first axis is n, holding 2 n values: (width,
  // height) rows in input pixels.  The second argument is not used.
  // "YoloOutput - bad anchors or classes".
  static YoloOutput* create(int32_t stride, int32_t unused, int32_t classes, Tensor* anchors);

  ~YoloOutput() override;
  // "YoloOutput only supports Float32 tensors"; "YoloOutput - input too
  // small" below H x W x n x (classes + 5) elements.
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void runRows(int32_t workerIndex) override;
  // Always empty.
  void getBoxes(std::vector<Box>& boxes) override;
  void getGraphInfo(GraphInfo& info) override;

 private:
  YoloOutput(int32_t stride, int32_t classes, Tensor* anchors);
  void checkInput(const Shape& shape) const;

  float stride_;
  int32_t classes_;
  Ref<Tensor> anchors_;
  int64_t anchorCount_ = 0;
  std::vector<float> anchorValues_;  // taken at creation
  int64_t cells_ = 0, gridWidth_ = 0, rowLength_ = 0;
  const float* input_ = nullptr;  // during a run
  float* output_ = nullptr;
  std::vector<Box> boxes_;
};

}  // namespace tessel
