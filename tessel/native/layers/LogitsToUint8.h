// Float32 logits of shape H x W x 1 into a UInt8 mask of the same shape
// through logitToByte.  The layer keeps two output buffers: a caller that
// hands back the last result as `previous` gets the other one, so the last
// result stays intact while the new one is written.
#pragma once

#include <cstdint>

#include "tessel/native/layers/FrameLayer.h"

namespace tessel {

class LogitsToUint8 : public FrameLayer {
 public:
  static LogitsToUint8* create() { return new LogitsToUint8(); }

  // "LogitsToUint8 only supports H*W*1 tensors", then "LogitsToUint8 only
  // supports Float32 tensors", before anything changes.  Slot 1 when
  // `previous` is slot 0's tensor, else slot 0; a slot's tensor is kept
  // while its shape equals the input's.
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> previous) override;
  void runRows(int32_t workerIndex) override;

 private:
  LogitsToUint8() = default;

  Ref<Tensor> slots_[2];
  int32_t rows_ = 0, columns_ = 0;
  const float* in_ = nullptr;
  uint8_t* out_ = nullptr;
};

}  // namespace tessel
