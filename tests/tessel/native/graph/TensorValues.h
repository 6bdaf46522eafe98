// Float32 tensors from and to plain value lists, for the graph tests.
#pragma once

#include <vector>

#include "tessel/native/core/Tensor.h"

namespace graphtest {

// Float32 values of a tensor.
inline std::vector<float> valuesOf(const tessel::Tensor& t) {
  const float* p = t.cpuRead<float>();
  return std::vector<float>(p, p + t.elementCount());
}

// A Float32 tensor holding `values`.
inline tessel::Ref<tessel::Tensor> floats(const tessel::Shape& shape, const std::vector<float>& values) {
  return tessel::Ref<tessel::Tensor>(new tessel::Tensor(tessel::TensorType::f32, shape, values.data()));
}

}  // namespace graphtest
