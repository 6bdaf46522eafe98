#include "tessel/host/TensorScope.h"

#include <algorithm>
#include <utility>

namespace tessel {

void TensorScope::add(const Tensor& t) {
  if (!created_) created_.emplace();
  created_->push_back(t);
}

void TensorScope::remove(const Tensor& t) {
  if (!created_) return;
  auto it = std::find(created_->begin(), created_->end(), t);
  if (it != created_->end()) created_->erase(it);
}

void TensorScope::release() {
  if (!created_) {
    created_.emplace();
    return;
  }
  // The list is taken out first: a release that reaches this scope again
  // (it may still be the thread's open one) finds it empty.
  std::vector<Tensor> list = std::move(*created_);
  created_.emplace();
  for (const Tensor& t : list)
    if (!t.isReleased()) t.release();
}

}  // namespace tessel
