// Helpers of the layer tests: tensors from value lists, values back,
// failure messages (from the graph tests) and a scoped vector-level cap.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "../graph/GraphTestSupport.h"
#include "support/NativeTensors.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/layers/VectorLevel.h"

namespace layertest {

using graphtest::failureOf;
using testhost::randomFloats;
using tessel::Ref;
using tessel::Shape;
using tessel::Tensor;
using tessel::TensorType;

template <class T>
constexpr TensorType typeOf() {
  if constexpr (std::is_same_v<T, float>)
    return TensorType::f32;
  else if constexpr (std::is_same_v<T, uint8_t>)
    return TensorType::u8;
  else
    return TensorType::s16;
}

template <class T>
Ref<Tensor> tensorOf(const Shape& shape, const std::vector<T>& values) {
  Ref<Tensor> t(new Tensor(typeOf<T>(), shape));
  if (!values.empty()) std::memcpy(t->cpuWrite(), values.data(), values.size() * sizeof(T));
  return t;
}

template <class T>
std::vector<T> valuesOf(const Tensor& t) {
  const T* p = t.cpuRead<T>();
  return std::vector<T>(p, p + t.elementCount());
}

// Random floats in [-100, 100) with some ties, NaNs, infinities and signed
// zeros mixed in.
inline std::vector<float> awkwardFloats(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  std::uniform_int_distribution<int> pick(0, 19);
  std::vector<float> v(n);
  for (float& x : v) {
    switch (pick(rng)) {
      case 0: x = std::numeric_limits<float>::quiet_NaN(); break;
      case 1: x = -0.0f; break;
      case 2: x = 0.0f; break;
      case 3: x = -std::numeric_limits<float>::infinity(); break;
      case 4: x = 5.0f; break;
      default: x = value(rng);
    }
  }
  return v;
}

// Bitwise equality (NaN equals NaN, -0 differs from +0).
inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Caps the layers' vector level for its lifetime, then restores the cap
// it found.
class VectorCap {
 public:
  explicit VectorCap(tessel::VectorLevel cap) : previous_(tessel::setVectorLevelCap(cap)) {}
  ~VectorCap() { tessel::setVectorLevelCap(previous_); }
  VectorCap(const VectorCap&) = delete;
  VectorCap& operator=(const VectorCap&) = delete;

 private:
  tessel::VectorLevel previous_;
};

}  // namespace layertest
