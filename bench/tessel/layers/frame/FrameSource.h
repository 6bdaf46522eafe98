// The frames of the input transform benchmarks: an NV12 1280 x 720 frame and
// an RGB 1920 x 1080 frame of random bytes, and the output size.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "tessel/native/core/Tensor.h"
#include "tessel/native/core/WorkerPool.h"

namespace framebench {

inline constexpr int32_t kOutWidth = 640, kOutHeight = 360;
inline constexpr int32_t kNv12Width = 1280, kNv12Height = 720;
inline constexpr int32_t kRgbWidth = 1920, kRgbHeight = 1080;

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng() & 0xff);
  return v;
}

// Y plane followed by the interleaved U,V rows.
inline const std::vector<uint8_t>& nv12Frame() {
  static const std::vector<uint8_t> f = randomBytes(size_t{kNv12Width} * kNv12Height * 3 / 2, 1);
  return f;
}
inline const std::vector<uint8_t>& rgbFrame() {
  static const std::vector<uint8_t> f = randomBytes(size_t{kRgbWidth} * kRgbHeight * 3, 2);
  return f;
}

inline tessel::WorkerPool* poolOf(int32_t workers) {
  static tessel::WorkerPool* pools[3] = {};
  if (!pools[workers]) pools[workers] = tessel::WorkerPool::create(workers);
  return pools[workers];
}

// A 640 x 360 x 3 frame of a smooth scene with noise (seeded), UInt8 or
// Float32, and a mask with a foreground block in the middle.
inline tessel::Ref<tessel::Tensor> workFrame(uint32_t seed, bool isFloat = false) {
  std::mt19937 rng(seed);
  tessel::Ref<tessel::Tensor> t(new tessel::Tensor(isFloat ? tessel::TensorType::f32 : tessel::TensorType::u8,
                                                   tessel::Shape{kOutHeight, kOutWidth, 3}));
  const size_t n = size_t{kOutWidth} * kOutHeight * 3;
  uint8_t* b = isFloat ? nullptr : t->cpuWrite<uint8_t>();
  float* f = isFloat ? t->cpuWrite<float>() : nullptr;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t v = static_cast<uint8_t>(((i / 3) % kOutWidth) / 4 + 40 + rng() % 8);
    if (isFloat)
      f[i] = v;
    else
      b[i] = v;
  }
  return t;
}
inline tessel::Ref<tessel::Tensor> workMask() {
  tessel::Ref<tessel::Tensor> t(new tessel::Tensor(tessel::TensorType::u8, tessel::Shape{kOutHeight, kOutWidth, 1}));
  uint8_t* m = t->cpuWrite<uint8_t>();
  for (int32_t y = 0; y < kOutHeight; ++y)
    for (int32_t x = 0; x < kOutWidth; ++x)
      m[y * kOutWidth + x] = x > 200 && x < 440 && y > 60 && y < 300 ? 255 : (x * 7 + y) % 256 < 20 ? 128 : 0;
  return t;
}

}  // namespace framebench
