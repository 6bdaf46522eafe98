// Helpers of the convolution tests: tensors, deterministic values, worker
// pools of a given size, failure messages and the reference record of a
// layer.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConvReference.h"
#include "hostrt/Value.h"
#include "support/InProcessNative.h"
#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/core/WorkerPool.h"

namespace convtest {

using tessel::Ref;
using tessel::Shape;
using tessel::Tensor;
using tessel::TensorType;

using testhost::failureOf;

// Values in [-1, 1) from a small linear congruential sequence.
inline std::vector<float> values(size_t n, uint32_t seed) {
  // The sequence state is unsigned and wraps modulo 2^32, so a seed gives the same values on every
  // run and platform.
  std::vector<float> v(n);
  uint32_t s = seed * 2654435761u + 12345u;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    // The shift leaves 24 bits, so the signed cast cannot go negative and the remainder lies in 0
    // to 2000. Subtracting 1000 and dividing by 1000 gives steps of 0.001; a remainder of 1500,
    // for example, becomes 0.5.
    x = static_cast<float>(static_cast<int32_t>(s >> 8) % 2001 - 1000) / 1000.0f;
  }
  return v;
}

inline Ref<Tensor> floats(Shape shape, const std::vector<float>& v) {
  Ref<Tensor> t(new Tensor(TensorType::f32, std::move(shape)));
  // A value list that does not fill the shape throws here, so a mistyped test literal cannot pass
  // for a layer failure.
  if (static_cast<size_t>(t->elementCount()) != v.size()) throw std::logic_error("floats: size");
  if (!v.empty()) t->writeFloat32s(v.data(), static_cast<int64_t>(v.size()));
  return t;
}

inline Ref<Tensor> randomFloats(Shape shape, uint32_t seed) {
  int64_t n = 1;
  // The product must be taken first, because the shape is moved away in the return statement.
  for (int64_t d : shape) n *= d;
  return floats(std::move(shape), values(static_cast<size_t>(n), seed));
}

inline Ref<Tensor> bytes(Shape shape, uint32_t seed) {
  Ref<Tensor> t(new Tensor(TensorType::u8, std::move(shape)));
  uint8_t* p = t->cpuWrite<uint8_t>();
  uint32_t s = seed;
  for (int64_t i = 0; i < t->elementCount(); ++i) {
    s = s * 1664525u + 1013904223u;
    // Takes the top byte: the low bits of such a sequence repeat after few steps, the lowest one
    // simply alternating.
    p[i] = static_cast<uint8_t>(s >> 24);
  }
  return t;
}

inline std::vector<float> contents(const Tensor& t) {
  std::vector<float> v(static_cast<size_t>(t.elementCount()));
  if (!v.empty()) t.readFloat32s(v.data(), static_cast<int64_t>(v.size()));
  return v;
}

inline std::vector<double> inputValues(const Tensor& t) {
  std::vector<double> v(static_cast<size_t>(t.elementCount()));
  // Goes through getAsDouble rather than a typed read, so byte tensors serve as reference input as
  // well as float ones.
  for (size_t i = 0; i < v.size(); ++i) v[i] = t.getAsDouble(i);
  return v;
}

// A pool of `count` workers, made once per count for the whole test run.
inline tessel::WorkerPool& pool(int32_t count) {
  // The count is the index, so it must lie in 0 to 8. Pools are not deleted, which keeps the
  // returned reference valid for layers that still hold it.
  static tessel::WorkerPool* pools[9] = {};
  if (!pools[count]) pools[count] = tessel::WorkerPool::create(count);
  return *pools[count];
}

// The reference record of a layer after its last input check.
inline RefConvolution referenceOf(const tessel::Conv2DBase& layer, int dilationX = 1, int dilationY = 1) {
  RefConvolution r;
  // Pointwise weights are looked at first: a layer that has them counts as separable whatever
  // isDepthwise says.
  r.kind = layer.pointwiseWeights ? RefConvolution::Separable
           : layer.isDepthwise    ? RefConvolution::Depthwise
                                  : RefConvolution::Plain;
  r.deconvolution = layer.deconvolution;
  r.kh = layer.kernelHeight;
  r.kw = layer.kernelWidth;
  r.cin = layer.inputChannels;
  r.cout = layer.outputChannels;
  r.strideX = layer.strideX;
  r.strideY = layer.strideY;
  r.dilationX = dilationX;
  r.dilationY = dilationY;
  r.padX = layer.padX;
  r.padY = layer.padY;
  r.outW = layer.outputWidth;
  r.outH = layer.outputHeight;
  r.activation = layer.activation;
  // Copies the weights as they stand now, so trimming, turning or folding done before this call is
  // part of the reference.
  r.weights = contents(*layer.weights);
  if (layer.pointwiseWeights) r.pointwise = contents(*layer.pointwiseWeights);
  r.bias = contents(*layer.bias);
  return r;
}

// Float results against the reference: relative and absolute 1e-4.
inline void expectClose(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  size_t bad = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    float tol = 1e-4f * (1.0f + std::fabs(want[i]));
    // Written as a negated comparison so that a NaN result counts as bad. The tolerance for an
    // expected 3.0 is 4e-4, for 0.0 it is 1e-4.
    if (!(std::fabs(got[i] - want[i]) <= tol)) {
      // Details stop after five elements; the check after the loop still reports the full count.
      if (++bad <= 5) ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", expected " << want[i];
    }
  }
  EXPECT_EQ(bad, 0u) << what;
}

}  // namespace convtest
