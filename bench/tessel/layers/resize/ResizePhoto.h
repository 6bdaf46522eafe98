// The benchmark's photograph: 4000 x 3000 x 3 with smooth gradients and
// some texture, resized to 1024 x 512.
#pragma once

#include <cstdint>
#include <vector>

#include "support/SyntheticPhoto.h"
#include "tessel/native/core/Tensor.h"

namespace resizebench {

constexpr int32_t kWidth = 4000, kHeight = 3000, kChannels = 3;
constexpr int32_t kOutWidth = 1024, kOutHeight = 512;

inline const std::vector<uint8_t>& photo() {
  static const std::vector<uint8_t> pixels = benchsupport::syntheticPhoto(kWidth, kHeight, 12345);
  return pixels;
}

// The photograph as a tensor of element type T (values 0 .. 255).
template <class T>
tessel::Ref<tessel::Tensor> photoTensor(tessel::TensorType type) {
  tessel::Ref<tessel::Tensor> t(new tessel::Tensor(type, {kHeight, kWidth, kChannels}));
  T* p = t->cpuWrite<T>();
  const std::vector<uint8_t>& src = photo();
  for (size_t i = 0; i < src.size(); ++i) p[i] = static_cast<T>(src[i]);
  return t;
}

}  // namespace resizebench
