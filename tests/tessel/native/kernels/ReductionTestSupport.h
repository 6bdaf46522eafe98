// Helpers of the reduction kernel tests: tensors from value lists, their
// elements back, and the message of a raised failure.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "support/InProcessNative.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/Convert.h"

namespace redtest {

using tessel::Ref;
using tessel::Shape;
using tessel::Tensor;

// A tensor of element type Tag whose elements are `values` converted by the
// plain conversion.
template <class Tag, class V>
Ref<Tensor> tensorOf(Shape shape, const std::vector<V>& values) {
  using Elem = typename Tag::Elem;
  Ref<Tensor> t = new Tensor(Tag::type, std::move(shape));
  EXPECT_EQ(t->elementCount(), static_cast<int64_t>(values.size()));
  Elem* p = t->template cpuWrite<Elem>();
  for (size_t i = 0; i < values.size(); ++i) p[i] = tessel::convertValue<Elem>(values[i]);
  return t;
}
template <class Tag>
Ref<Tensor> tensorOf(Shape shape, std::initializer_list<double> values) {
  return tensorOf<Tag>(std::move(shape), std::vector<double>(values));
}
// Values of another type (64-bit integers beyond double precision).
template <class Tag, class V>
Ref<Tensor> tensorOf(Shape shape, std::initializer_list<V> values) {
  return tensorOf<Tag>(std::move(shape), std::vector<V>(values));
}

template <class Tag>
std::vector<typename Tag::Elem> elementsOf(const Tensor& t) {
  const auto* p = t.cpuRead<typename Tag::Elem>();
  return std::vector<typename Tag::Elem>(p, p + t.elementCount());
}

// Every element as a double (Tensor::getAsDouble).
inline std::vector<double> doublesOf(const Tensor& t) {
  std::vector<double> out;
  for (int64_t i = 0; i < t.elementCount(); ++i) out.push_back(t.getAsDouble(static_cast<uint64_t>(i)));
  return out;
}

// The raw bytes of a tensor, for bit-exact comparisons.
inline std::vector<unsigned char> bytesOf(const Tensor& t) {
  const auto* p = t.cpuRead<unsigned char>();
  return std::vector<unsigned char>(p, p + t.byteSize());
}

using testhost::failureOf;

// Doubles compared bit for bit, so NaN equals NaN and -0 differs from +0.
inline bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// A small deterministic generator for oracle tests.
struct Lcg {
  uint64_t state;
  explicit Lcg(uint64_t seed) : state(seed) {}
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
};

}  // namespace redtest
