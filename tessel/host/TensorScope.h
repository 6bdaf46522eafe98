// The tensors a thread made while its scope was open, released together when
// the scope ends.  The program itself opens none.
#pragma once

#include <optional>
#include <vector>

#include "tessel/host/Tensor.h"

namespace tessel {

class TensorScope {
 public:
  TensorScope() = default;

  // Registers t; a tensor registered twice is listed twice.
  void add(const Tensor& t);
  // Removes the first entry of t, if any.
  void remove(const Tensor& t);
  // Releases every registered tensor (skipping those already released, so
  // a duplicate or a tensor released elsewhere goes back once), then empties
  // the list.
  void release();

  // Null until the first tensor is added; empty after release.
  const std::optional<std::vector<Tensor>>& created() const { return created_; }

 private:
  std::optional<std::vector<Tensor>> created_;
};

}  // namespace tessel
