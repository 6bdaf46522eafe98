// Tensors from and to plain value lists, for the batch builder's tests.
#pragma once

#include <utility>
#include <vector>

#include "tessel/native/core/Tensor.h"

namespace batchtest {

// A tensor of type `type` and shape `shape` holding `values`, element by
// element in the type's own layout.
template <class T>
tessel::Ref<tessel::Tensor> make(tessel::TensorType type, tessel::Shape shape, const std::vector<T>& values) {
  return new tessel::Tensor(type, std::move(shape), values.data());
}

// The elements of a tensor read as T.
template <class T>
std::vector<T> values(const tessel::Tensor& t) {
  const T* p = t.cpuRead<T>();
  return std::vector<T>(p, p + t.elementCount());
}

}  // namespace batchtest
