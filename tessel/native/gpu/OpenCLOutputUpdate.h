// The device alpha refinement in two passes, as the processor OutputUpdate
// computes it: the horizontal pass ("OUTPUTUPDATE" with X_FILTER) writes
// per-pixel (num, den) sums as Float32 [width, height, 2], transposed; the
// vertical pass (Y_FILTER) reads them so and writes the byte alpha.
#pragma once

#include <cstdint>
#include <string>

#include "tessel/native/gpu/OpenCLImageLayer.h"

namespace tessel::ocl {

class OpenCLOutputUpdate : public OpenCLImageLayer {
 public:
  OpenCLOutputUpdate(OpenCLContext* context, int32_t width, int32_t height, bool horizontal)
      : OpenCLImageLayer(context), width_(width), height_(height), horizontal_(horizontal) {}

  std::string getName() const override { return "OpenCLOutputUpdate"; }
  // (guide, centre guide, alpha): guides [height, width, 3] of one type,
  // UInt8 or Float32 (a guide of another type than the centre guide is
  // replaced by it), else "OpenclOutputUpdate - source size mismatch"; the
  // alpha of the horizontal pass UInt8 of the layer's size, of the vertical
  // pass the horizontal pass's Float32 [width, height, 2], else "OutputUpdate
  // - alpha size mismatch".
  Ref<Tensor> runUpdate(Ref<Tensor> guide, Ref<Tensor> centre, Ref<Tensor> alpha) override;
  // The hardness, whatever the name; a new value rebuilds at the next run.
  void setOption(const std::string& name, double value) override { hardness_ = static_cast<float>(value); }

  const Ref<Tensor>& output() const { return output_; }

 private:
  const int32_t width_, height_;
  int32_t builtWidth_ = 0, builtHeight_ = 0;
  Ref<Tensor> output_;
  const bool horizontal_;
  cl_kernel kernel_ = nullptr;
  float hardness_ = 2.0f;
};

}  // namespace tessel::ocl
