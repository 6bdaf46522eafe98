/*
 * Works out an output shape from a target list and hands back the input's data block under it. The
 * constructor reduces the target to a product and the place of its one 0; deduce checks an input
 * shape against these, and both getGraphInfo and run go through it.
 */
#include "tessel/native/layers/Reshape.h"

#include "tessel/native/boundary/ThrowToHost.h"

namespace tessel {

Reshape* Reshape::create(const std::vector<int64_t>& target) { return new Reshape(target); }

Reshape::Reshape(const std::vector<int64_t>& target) : target_(target) {
  for (size_t i = 0; i < target_.size(); ++i) {
    const int64_t d = target_[i];
    if (d == 0) {
      if (missingIndex_ >= 0) throwToHost("Reshape - too many floating dimensions");
      missingIndex_ = static_cast<int32_t>(i);
    } else if (d < 0 || __builtin_mul_overflow(knownProduct_, d, &knownProduct_)) {
      // Not an error yet: deduce throws later. After an overflow knownProduct_ holds a wrapped
      // value and must not be used.
      knownUnmatchable_ = true;
    }
  }
}

Reshape::~Reshape() = default;

Shape Reshape::deduce(const Shape& inputShape) const {
  int64_t total = 1;
  for (int64_t d : inputShape)
    if (d < 0 || __builtin_mul_overflow(total, d, &total)) throwToHost("Reshape - size mismatch");
  Shape out = target_;
  if (missingIndex_ < 0) {
    if (knownUnmatchable_ || total != knownProduct_) throwToHost("Reshape - size mismatch");
    return out;
  }
  // The flag is tested first because a wrapped product could be 0 and the remainder would divide
  // by it. Input 4 x 6 with target {3, 0} gives 24 / 3 = 8.
  if (knownUnmatchable_ || total % knownProduct_ != 0) throwToHost("Reshape - could not deduce missing size");
  out[static_cast<size_t>(missingIndex_)] = total / knownProduct_;
  return out;
}

void Reshape::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.empty() || info.inputTypes.empty()) throwToHost("Bad input count");
  outputShape_ = deduce(info.inputShapes[0]);
  info.outputShape = outputShape_;
  info.outputType = info.inputTypes[0];
}

Ref<Tensor> Reshape::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input) throwToHost("Bad input count");
  // The shape follows the input itself, so a run never presents the block
  // under a shape planned for another input.
  outputShape_ = deduce(input->shape());
  if (output && output->data() == input->data() && output->type() == input->type() &&
      output->shape() == outputShape_)
    return output;
  return Ref<Tensor>(new Tensor(input->type(), outputShape_, input->data()));
}

}  // namespace tessel
