/*
 * Turns an H x W x 1 float logit tensor into a byte mask, one claimed row at a time. run checks
 * the input, picks an output slot and publishes the sizes and raw pointers in members, which
 * runRows then reads, so those must be set before the rows start.
 */
#include "tessel/native/layers/LogitsToUint8.h"

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/graph/LogitsLayerFactory.h"
#include "tessel/native/layers/LogitToByte.h"

namespace tessel {

Layer* createLogitsToUint8() { return LogitsToUint8::create(); }

Ref<Tensor> LogitsToUint8::run(Ref<Tensor> input, Ref<Tensor> previous) {
  if (!input || input->dims() != 3 || input->shape()[2] != 1)
    throwToHost("LogitsToUint8 only supports H*W*1 tensors");
  if (input->type() != TensorType::f32) throwToHost("LogitsToUint8 only supports Float32 tensors");
  // Without the null test, a first call with a null previous would equal the still empty slot 0
  // and pick slot 1.
  Ref<Tensor>& slot = slots_[previous && previous == slots_[0] ? 1 : 0];
  if (!slot || slot->shape() != input->shape()) slot = new Tensor(TensorType::u8, input->shape());
  rows_ = static_cast<int32_t>(input->shape()[0]);
  columns_ = static_cast<int32_t>(input->shape()[1]);
  beginTiming();
  in_ = input->cpuRead<float>();
  out_ = slot->cpuWrite<uint8_t>();
  // Resets the borrowed pointers on return and when an exception leaves run.
  struct Clear {
    LogitsToUint8* l;
    ~Clear() { l->in_ = nullptr, l->out_ = nullptr; }
  } clear{this};
  runRowsInParallel();
  endTiming();
  return slot;
}

void LogitsToUint8::runRows(int32_t) {
  for (int32_t r = claimRow(); r < rows_; r = claimRow()) {
    const int64_t first = static_cast<int64_t>(r) * columns_;
    for (int64_t c = first; c < first + columns_; ++c) out_[c] = logitToByte(in_[c]);
  }
}

}  // namespace tessel
