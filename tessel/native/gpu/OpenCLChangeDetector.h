// The device change detector: counts changed pixels per block of 8 rows by
// 16 columns with the "CHANGEDETECTOR" program and sums the counts on the
// processor.  A pixel counts as the processor ChangeDetector counts it with
// its starting threshold 10, which stays fixed here: the first run's level
// equals the processor layer's first run, later runs may differ as that
// one adapts its threshold.
#pragma once

#include <cstdint>
#include <string>

#include "tessel/native/gpu/OpenCLImageLayer.h"

namespace tessel::ocl {

class OpenCLChangeDetector : public OpenCLImageLayer {
 public:
  explicit OpenCLChangeDetector(OpenCLContext* context) : OpenCLImageLayer(context) {}

  std::string getName() const override { return "OpenCLChangeDetector"; }
  // (previous frame, mask or none, frame): the frame [height, width, 3]
  // UInt8 or Float32 (a previous frame of another type is replaced by the
  // frame), the previous frame of its shape and type, the mask UInt8 of at
  // least height x width bytes; else "OpenCLChangeDetector - size
  // mismatch".  Sets the level; answers none.  The counts are read under the
  // context's sleep slot 2, the slot selected before is selected again
  // whatever happens; a failed read leaves the level at 100.
  Ref<Tensor> runUpdate(Ref<Tensor> previous, Ref<Tensor> mask, Ref<Tensor> frame) override;
  double getLevel() const override { return level_; }
  // 2: luma-chroma frames (channel 0 compared); a new mode rebuilds.
  bool setMode(int32_t mode) override {
    mode_ = mode;
    return true;
  }

  const Ref<Tensor>& counts() const { return counts_; }

 private:
  double level_ = 100.0;
  cl_kernel kernel_ = nullptr;
  Ref<Tensor> counts_;
  int32_t mode_ = 0;
};

}  // namespace tessel::ocl
