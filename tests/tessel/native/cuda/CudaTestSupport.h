// The fixture of the CUDA back-end tests: the fake runtime installed, one
// accelerator on its device, and tensors in and out.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FakeCuda.h"
#include "support/InProcessNative.h"
#include "support/NativeTensors.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/gpu/CudaAccelerator.h"
#include "tessel/native/gpu/CudaLayers.h"

namespace cudatest {

using tessel::Ref;
using tessel::Shape;
using tessel::Tensor;
using tessel::TensorType;

using testhost::failureOf;

class CudaFixture : public testing::Test {
 protected:
  void SetUp() override {
    testhost::connectInProcess();
    fakecuda::install();
    accelerator = tessel::CudaAccelerator::create(0);
    ASSERT_TRUE(accelerator);
  }
  void TearDown() override { accelerator = nullptr; }

  Ref<tessel::CudaAccelerator> accelerator;
};

inline Ref<Tensor> tensorOf(const Shape& shape, const std::vector<float>& values) {
  Ref<Tensor> t(new Tensor(TensorType::f32, shape));
  if (!values.empty()) std::memcpy(t->cpuWrite(), values.data(), values.size() * sizeof(float));
  return t;
}

// Host-order values (fetched from the device when that copy is newer).
inline std::vector<float> valuesOf(const Tensor& t) {
  const float* p = t.cpuRead<float>();
  return std::vector<float>(p, p + t.elementCount());
}

inline std::vector<float> randomValues(size_t n, uint32_t seed, float low = -2.0f, float high = 2.0f) {
  return testhost::randomFloats(n, seed, low, high);
}

inline Ref<Tensor> randomTensor(const Shape& shape, uint32_t seed, float low = -2.0f, float high = 2.0f) {
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  return tensorOf(shape, randomValues(static_cast<size_t>(n), seed, low, high));
}

// Sums (convolution, dense, pooling means, soft-max): |a - b| within
// 2 n 2^-24 times the sum of the magnitudes of the n terms; `scale` is that
// sum (or a bound of it) per element.
inline void expectNearSums(const std::vector<float>& got, const std::vector<float>& want, double termCount,
                           double magnitude) {
  ASSERT_EQ(got.size(), want.size());
  const double bound = 2.0 * termCount * std::ldexp(1.0, -24) * magnitude + 1e-30;
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_LE(std::fabs(static_cast<double>(got[i]) - want[i]), bound) << "element " << i;
}

// Activations: within 4 units in the last place.
inline void expectUlps(const std::vector<float>& got, const std::vector<float>& want, int ulps = 4) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    float x = want[i];
    for (int k = 0; k < ulps; ++k) x = std::nextafter(x, got[i]);
    ASSERT_TRUE(got[i] == x || std::fabs(got[i] - want[i]) <= std::fabs(x - want[i]))
        << "element " << i << ": " << got[i] << " vs " << want[i];
  }
}

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace cudatest
