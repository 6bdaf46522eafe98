// Cuts a window out of an H x W x C tensor.  With one input it drops x
// columns at the right and y rows at the bottom; with two it cuts the
// second input's height and width out of the first, starting at column x,
// row y.  Rows (channels-last) or channel planes (channels-first) are
// copied in parallel, in the input's current layout.
#pragma once

#include <cstdint>

#include "tessel/native/graph/Layer.h"

namespace tessel {

class Crop : public Layer {
 public:
  static Crop* create(int32_t x, int32_t y);

  ~Crop() override;
  std::string getName() const override { return "Crop"; }
  // "Crop only supports H*W*C tensors", "Crop - bad offsets (%d,%d) %zdx%zdx%zd
  // + %zdx%zdx%zd".  A window of the input's own size answers the input.
  Ref<Tensor> run2(Ref<Tensor> input, Ref<Tensor> reference, Ref<Tensor> output) override;
  // "Crop only supports H*W*C tensors", "Crop - bad offsets (%d,%d)".
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void runRows(int32_t workerIndex) override;
  bool setOutputSize(int32_t, int32_t) override { return true; }
  // Checks the inputs as the run will, so a crop that cannot run fails the
  // planning instead of planning a negative size.
  void getGraphInfo(GraphInfo& info) override;

 private:
  Crop(int32_t x, int32_t y) : x_(x), y_(y) {}
  Ref<Tensor> copyWindow(Ref<Tensor> input, Ref<Tensor> output, bool traceLayout);

  int32_t outputWidth_ = 0, outputHeight_ = 0;
  int32_t inputWidth_ = 0, inputHeight_ = 0;
  int32_t channels_ = 0;
  int32_t x_, y_;
  bool originWindow_ = false;
  // The input answered by the last two-input run when no cut was needed;
  // compared only, never used.
  const Tensor* answeredInput_ = nullptr;
  uint8_t layout_ = LayoutNhwc;
  const unsigned char* source_ = nullptr;
  unsigned char* destination_ = nullptr;
  int64_t elementSize_ = 0;
};

}  // namespace tessel
