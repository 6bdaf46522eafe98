// The 2 x 2 space-to-depth step of YOLO detectors on a three-channel
// image [H, W, 3] (4- or 1-byte elements) to [H/2, W/2, 12]: per output
// pixel the input pixels (2y, 2x), (2y+1, 2x), (2y, 2x+1), (2y+1, 2x+1),
// three channels each.  Works in the layout of the input's current copy,
// on the caller's thread.
#pragma once

#include <cstdint>

#include "tessel/native/graph/Layer.h"

namespace tessel {

class YoloReorder : public Layer {
 public:
  static YoloReorder* create();

  ~YoloReorder() override;
  // "YoloReorder - only supports H*W*C tensors", "YoloReorder - only types
  // of size 4 or 1 supported", "YoloReorder - only 3 channels supported".
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void runRows(int32_t workerIndex) override;
  // "YoloReorder - only works on images" unless three dimensions.
  void getGraphInfo(GraphInfo& info) override;

 private:
  YoloReorder() = default;
  template <class T>
  void rowsAs();

  int64_t height_ = 0, width_ = 0, channels_ = 0;
  int32_t elementSize_ = 0;
  uint8_t layout_ = 0;
  const void* input_ = nullptr;  // during a run
  void* output_ = nullptr;
  Shape outputShape_;
};

}  // namespace tessel
