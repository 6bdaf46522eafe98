// Small tensors for in-process tests of the native library.
#pragma once

#include <vector>

#include "tessel/native/core/Tensor.h"

namespace testhost {

// A tensor holding `values` (shape [n] unless given).
template <class T>
tessel::Ref<tessel::Tensor> tensorOf(tessel::TensorType type, const std::vector<T>& values, tessel::Shape shape = {}) {
  if (shape.empty()) shape = {static_cast<int64_t>(values.size())};
  return new tessel::Tensor(type, shape, values.data());
}

// The elements of a tensor, read as T.
template <class T>
std::vector<T> elementsOf(const tessel::Tensor& t) {
  const T* p = t.cpuRead<T>();
  return std::vector<T>(p, p + t.elementCount());
}

}  // namespace testhost
