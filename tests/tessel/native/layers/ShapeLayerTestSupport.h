// Helpers of the reshape, crop, up-sampling and resize layer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tessel/native/core/Tensor.h"
#include "tessel/native/graph/GraphTestSupport.h"

namespace shapetest {

using graphtest::failureOf;

// Builds tensors from plain vectors and reads them back, so that tests can state inputs and
// results as value lists. The typed shorthands go through makeTensor, which checks the element
// count and the element size against T before copying the bytes in storage order.
template <class T>
tessel::Ref<tessel::Tensor> makeTensor(tessel::TensorType type, tessel::Shape shape, const std::vector<T>& values) {
  tessel::Ref<tessel::Tensor> t(new tessel::Tensor(type, std::move(shape)));
  EXPECT_EQ(static_cast<size_t>(t->elementCount()), values.size());
  EXPECT_EQ(static_cast<size_t>(t->elementSize()), sizeof(T));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!values.empty()) std::memcpy(t->cpuWrite<T>(), values.data(), values.size() * sizeof(T));
  return t;
}

inline tessel::Ref<tessel::Tensor> floats(tessel::Shape shape, const std::vector<float>& values) {
  return makeTensor(tessel::TensorType::f32, std::move(shape), values);
}
inline tessel::Ref<tessel::Tensor> bytes(tessel::Shape shape, const std::vector<uint8_t>& values) {
  return makeTensor(tessel::TensorType::u8, std::move(shape), values);
}

// Every element in storage order, as stored.
template <class T>
std::vector<T> valuesOf(const tessel::Tensor& t) {
  // The values are copied out, so later writes to the tensor do not change the result.
  const T* p = t.cpuRead<T>();
  return std::vector<T>(p, p + t.elementCount());
}

// f(index) for index 0 .. n - 1.
template <class T, class F>
std::vector<T> generate(int64_t n, F f) {
  std::vector<T> v(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<T>(f(i));
  return v;
}

}  // namespace shapetest
