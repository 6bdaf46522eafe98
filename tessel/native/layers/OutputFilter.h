// The temporal smoothing of a UInt8 segmentation mask: every mask pixel is
// pulled towards the previous output by a weight that falls as two images
// (the current and the previous network input) differ at that pixel:
//   s = |B0 - A0| + |B1 - A1| + |B2 - A2|,  w = 0.99 - 0.025 s (0 unless
//   above 0),  out = trunc(w (p - m) + m).
// Without a previous output a run filters against the layer's own last
// result, so successive runs form a recursive filter.  One of four row
// kernels (interleaved or channels-first, UInt8 or Float32 images) is
// chosen once per run.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/layers/FrameLayer.h"

namespace tessel {

class OutputFilter : public FrameLayer {
 public:
  // `enabled` bit 0 clear: runs answer the mask itself.
  static OutputFilter* create(int32_t enabled, int32_t width, int32_t height) {
    return new OutputFilter(enabled, width, height);
  }

  std::string getName() const override { return "OutputFilter"; }
  // Images A and B height x width x 3 of one type (UInt8 or Float32), the
  // mask height x width elements (UInt8, or Float32 logits through
  // logitToByte) and previous (may be null) height x width UInt8 bytes;
  // otherwise "OutputFilter - size mismatch" before anything changes.
  // Answers the layer's output tensor.
  Ref<Tensor> runFilter(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> previous, Ref<Tensor> mask) override;
  // runFilter without a previous output.
  Ref<Tensor> runUpdate(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> mask) override;
  void runRows(int32_t workerIndex) override;

  // The output of the last run (null before the first enabled run).
  const Ref<Tensor>& output() const { return output_; }
  // Of the last run: the images were read channels-first.
  bool imagesPlanar() const { return planar_; }

 private:
  OutputFilter(int32_t enabled, int32_t width, int32_t height) : enabled_(enabled), width_(width), height_(height) {}
  template <class T, bool Planar>
  void filterRows();

  const int32_t enabled_, width_, height_;
  Ref<Tensor> output_;
  std::vector<uint8_t> maskScratch_;
  std::vector<uint8_t> imageScratch_;
  // run state
  bool bytes_ = true, planar_ = false;
  const void* a_ = nullptr;
  const void* b_ = nullptr;
  const uint8_t* mask_ = nullptr;
  const uint8_t* previous_ = nullptr;
  uint8_t* out_ = nullptr;
};

}  // namespace tessel
