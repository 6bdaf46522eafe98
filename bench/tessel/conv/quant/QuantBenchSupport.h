// Set-up shared by the 8-bit convolution benchmarks: the seeded value and
// code sequences, one worker pool per worker count, and the records that
// put a layer and its input on the 8-bit path.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tessel/native/core/QuantizationData.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/graph/Layer.h"

namespace quantbench {

using tessel::Ref;
using tessel::Shape;
using tessel::Tensor;

// Float32 values scale x n / divisor, n in -1000 .. 1000 from the sequence
// seeded `seed`.
inline Ref<Tensor> benchFloats(Shape shape, uint32_t seed, float divisor = 10000.0f, float scale = 1.0f) {
  Ref<Tensor> t(new Tensor(tessel::TensorType::f32, std::move(shape)));
  std::vector<float> v(static_cast<size_t>(t->elementCount()));
  uint32_t s = seed;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    x = scale * static_cast<float>(static_cast<int32_t>(s >> 8) % 2001 - 1000) / divisor;
  }
  t->writeFloat32s(v.data(), t->elementCount());
  return t;
}

// UInt8 codes from the same sequence, without a record.
inline Ref<Tensor> benchCodes(Shape shape, uint32_t seed) {
  Ref<Tensor> t(new Tensor(tessel::TensorType::u8, std::move(shape)));
  uint8_t* p = t->cpuWrite<uint8_t>();
  uint32_t s = seed;
  for (int64_t i = 0; i < t->elementCount(); ++i) {
    s = s * 1664525u + 1013904223u;
    p[i] = static_cast<uint8_t>(s >> 24);
  }
  return t;
}

// Codes [height][width][channels] whose record is -1 .. 1 on every channel.
inline Ref<Tensor> codedInput(Shape shape, uint32_t seed) {
  const size_t channels = static_cast<size_t>(shape[2]);
  Ref<Tensor> t = benchCodes(std::move(shape), seed);
  t->setQuantization(Ref<tessel::QuantizationData>(
      new tessel::QuantizationData(std::vector<float>(channels, -1.0f), std::vector<float>(channels, 1.0f))));
  return t;
}

// Output statistics 0 .. maximum on every one of `channels`.
inline void recordFlatStatistics(tessel::Layer& layer, int64_t channels, float maximum) {
  tessel::QuantRecord stats;
  stats.minimums.assign(static_cast<size_t>(channels), 0.0f);
  stats.maximums.assign(static_cast<size_t>(channels), maximum);
  layer.setQuantization(stats);
}

// One pool per worker count, kept for the whole run.
inline tessel::WorkerPool& poolOf(int32_t count) {
  static std::map<int32_t, tessel::WorkerPool*> pools;
  auto& p = pools[count];
  if (!p) p = tessel::WorkerPool::create(count);
  return *p;
}

}  // namespace quantbench
