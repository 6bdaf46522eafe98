// Small tensors for in-process tests of the native library.
#pragma once

#include <cstdint>
#include <random>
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

// n random floats drawn evenly from [low, high), the same for a seed.
inline std::vector<float> randomFloats(size_t n, uint32_t seed, float low = -1.0f, float high = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(low, high);
  std::vector<float> v(n);
  for (float& x : v) x = value(rng);
  return v;
}

}  // namespace testhost
