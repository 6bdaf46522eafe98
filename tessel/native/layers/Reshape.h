// A layer that presents its input under another shape: the output is a
// view sharing the input's data block; nothing is copied.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/graph/Layer.h"

namespace tessel {

class Reshape : public Layer {
 public:
  // `target` lists the output dimensions; one 0 marks the dimension to
  // deduce from the input's element count.  Two or more 0s fail with
  // "Reshape - too many floating dimensions".
  static Reshape* create(const std::vector<int64_t>& target);

  ~Reshape() override;
  std::string getName() const override { return "Reshape"; }
  // A view of `input` in the output shape; `output` is answered unchanged
  // when it already is such a view.
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void getGraphInfo(GraphInfo& info) override;

  const Shape& outputShape() const { return outputShape_; }

  // The output shape for an input of `inputShape`: "Reshape - size
  // mismatch" when there is nothing to deduce and the counts differ,
  // "Reshape - could not deduce missing size" when the count is not a
  // multiple of the known dimensions.  A negative target dimension never
  // matches.
  Shape deduce(const Shape& inputShape) const;

 private:
  explicit Reshape(const std::vector<int64_t>& target);

  std::vector<int64_t> target_;
  Shape outputShape_;
  int32_t missingIndex_ = -1;
  int64_t knownProduct_ = 1;
  // The known product left 0 .. 2^63 - 1 (a negative dimension or an
  // overflow): no input can match.
  bool knownUnmatchable_ = false;
};

}  // namespace tessel
