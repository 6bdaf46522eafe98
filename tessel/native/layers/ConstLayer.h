// A layer without inputs that answers one fixed tensor.
#pragma once

#include "tessel/native/graph/Layer.h"

namespace tessel {

class ConstLayer : public Layer {
 public:
  // Holds a counted reference to `tensor` (not null: "Const - no tensor").
  static ConstLayer* create(Tensor* tensor);

  ~ConstLayer() override;
  std::string getName() const override { return "Const"; }
  void getGraphInfo(GraphInfo& info) override;
  // The tensor itself (the same one on every call).
  Ref<Tensor> getCachedOutput() override { return tensor_; }

 private:
  explicit ConstLayer(Tensor* tensor) : tensor_(tensor) {}

  Ref<Tensor> tensor_;
};

}  // namespace tessel
