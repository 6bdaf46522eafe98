// Inputs of the convolution benchmarks: tensors of deterministic values in
// [-1, 1] and the one-worker pool the layers run on.
#pragma once

#include <cstdint>
#include <utility>

#include "tessel/native/core/Ref.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/core/WorkerPool.h"

namespace convbench {

inline tessel::Ref<tessel::Tensor> filledTensor(tessel::Shape shape, uint32_t seed) {
  tessel::Ref<tessel::Tensor> t(new tessel::Tensor(tessel::TensorType::f32, std::move(shape)));
  float* p = t->cpuWrite<float>();
  uint32_t s = seed;
  for (int64_t i = 0; i < t->elementCount(); ++i) {
    s = s * 1664525u + 1013904223u;
    p[i] = static_cast<float>(static_cast<int32_t>(s >> 8) % 2001 - 1000) / 1000.0f;
  }
  return t;
}

inline tessel::WorkerPool& oneWorkerPool() {
  static tessel::WorkerPool* pool = tessel::WorkerPool::create(1);
  return *pool;
}

}  // namespace convbench
