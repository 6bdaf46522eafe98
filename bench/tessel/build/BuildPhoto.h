// The benchmark's photograph (4032 x 3024 x 3 bytes, gradients and noise),
// the two network input sizes it is built into, and the network-input build
// itself (bilinear, clamped border, bytes scaled to x / 255 - 0.5).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/SyntheticPhoto.h"
#include "tessel/native/build/BuildOptions.h"
#include "tessel/native/core/Tensor.h"

namespace buildbench {

constexpr int32_t kWidth = 4032, kHeight = 3024, kChannels = 3;

struct InputSize {
  int32_t width, height;
};
constexpr InputSize kInputs[2] = {{1024, 512}, {512, 384}};

inline const std::vector<uint8_t>& photo() {
  static const std::vector<uint8_t> pixels = benchsupport::syntheticPhoto(kWidth, kHeight, 2024);
  return pixels;
}

inline tessel::Ref<tessel::Tensor> photoTensor() {
  static tessel::Ref<tessel::Tensor> t = [] {
    tessel::Ref<tessel::Tensor> p(new tessel::Tensor(tessel::TensorType::u8, {kHeight, kWidth, kChannels}));
    std::memcpy(p->cpuWrite<uint8_t>(), photo().data(), photo().size());
    return p;
  }();
  return t;
}

// Destination pixel -> source position: the photograph fitted to the input.
inline tessel::BuildBatchOptions fitOptions(int32_t width, int32_t height) {
  tessel::BuildBatchOptions o;
  o.interp = tessel::INTERP_LINEAR;
  o.border = tessel::BORDER_CLAMP;
  o.scaling = tessel::SCALING_1275;
  const float sx = static_cast<float>(kWidth) / width, sy = static_cast<float>(kHeight) / height;
  o.transform = tessel::Transform{sx, 0, 0, sy, 0.5f * sx - 0.5f, 0.5f * sy - 0.5f};
  return o;
}

}  // namespace buildbench
