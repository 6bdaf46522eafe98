// The processor twin of a device convolution and the tolerance of each
// output value: 2 n 2^-24 (sum |w x| + |b|), n the number of terms (KH KW I
// + 1, KH KW + 1 depthwise), the bound any two float summation orders
// meet.  ReLU and leaky ReLU keep it, sigmoid and swish add 4 ulp of the
// value (and swish's slope, at most 1.1), and code 4's bytes are equal or
// off by one where the float lies within the bound of a rounding tie.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "GpuConvTestSupport.h"
#include "tessel/native/conv/ConvActivation.h"
#include "tessel/native/graph/ConvolutionFactory.h"

namespace gpuconvtest {

// A layer's arguments, as the model reader passes them.
struct TwinLayer {
  int32_t stride = 1;          // horizontal, and vertical unless verticalStride is given
  int32_t verticalStride = 0;  // 0: the same as `stride`
  bool deconvolution = false;
  int32_t activation = 0;
  tessel::Padding padding{0, 0};
  Ref<Tensor> weights, bias;
};

inline Ref<tessel::Layer> twinMake(const TwinLayer& l, int32_t activation, Tensor* weights, Tensor* bias) {
  const int32_t strideY = l.verticalStride != 0 ? l.verticalStride : l.stride;
  return Ref<tessel::Layer>(tessel::createCpuConv2D(strideY, l.stride, l.deconvolution, activation, l.padding,
                                                    weights, nullptr, bias, true, 1, 1, false));
}

inline Ref<Tensor> twinAbs(const Tensor& t) {
  Ref<Tensor> a(new Tensor(TensorType::f32, t.shape()));
  float* p = a->cpuWrite<float>();
  for (int64_t k = 0; k < t.elementCount(); ++k) p[k] = static_cast<float>(std::fabs(t.getAsDouble(k)));
  return a;
}

inline Ref<Tensor> twinAsFloat(const Tensor& t) {
  Ref<Tensor> f(new Tensor(TensorType::f32, t.shape()));
  float* p = f->cpuWrite<float>();
  for (int64_t k = 0; k < t.elementCount(); ++k) p[k] = static_cast<float>(t.getAsDouble(k));
  return f;
}

// The twin's answer for the same input (bytes read as their values): the
// pre-activation sums, the bound of each and the activation code.
struct TwinResult {
  std::vector<float> sums;       // activation 0
  std::vector<float> activated;  // the twin's own answer (codes other than 4)
  std::vector<float> bounds;  // 2 n 2^-24 (sum |w x| + |b|)
  int64_t height = 0, width = 0, channels = 0;
};

inline TwinResult twinRun(const TwinLayer& l, const Tensor& input, int64_t terms) {
  Ref<Tensor> x = twinAsFloat(input);
  TwinResult r;
  Ref<Tensor> sums = twinMake(l, 0, l.weights.get(), l.bias.get())->run(x, nullptr);
  Ref<Tensor> aw = twinAbs(*l.weights), ab = twinAbs(*l.bias), ax = twinAbs(*x);
  Ref<Tensor> absSums = twinMake(l, 0, aw.get(), ab.get())->run(ax, nullptr);
  r.height = sums->shape()[0];
  r.width = sums->shape()[1];
  r.channels = sums->shape()[2];
  r.sums.resize(static_cast<size_t>(sums->elementCount()));
  sums->readFloat32s(r.sums.data(), sums->elementCount());
  if (l.activation != tessel::ActivationLogitsToAlpha) {
    Ref<Tensor> out = twinMake(l, l.activation, l.weights.get(), l.bias.get())->run(x, nullptr);
    r.activated.resize(r.sums.size());
    out->readFloat32s(r.activated.data(), out->elementCount());
  }
  std::vector<float> a(static_cast<size_t>(absSums->elementCount()));
  absSums->readFloat32s(a.data(), absSums->elementCount());
  r.bounds.resize(a.size());
  // The absolute sums are themselves rounded: a little slack on them.
  for (size_t k = 0; k < a.size(); ++k)
    r.bounds[k] = static_cast<float>(2.0 * static_cast<double>(terms) * std::ldexp(1.0, -24) * a[k] * 1.0001);
  return r;
}

// The worst ratio error / tolerance over the device output (channel offset
// `offset` of a buffer with `stride` channels), or a negative value naming
// a failure through `failure`.
inline double twinWorstRatio(const TwinResult& t, int32_t activation, const Tensor& device, int32_t offset,
                             int32_t stride, std::string& failure) {
  double worst = 0;
  for (int64_t p = 0; p < t.height * t.width; ++p)
    for (int64_t c = 0; c < t.channels; ++c) {
      const size_t k = static_cast<size_t>(p * t.channels + c);
      const double got = device.getAsDouble(static_cast<uint64_t>(p * stride + offset + c));
      const float s = t.sums[k];
      const double bound = t.bounds[k];
      double error, tolerance;
      // No term at all: a 1x1 output outside the image, 0 whatever the code.
      if (bound == 0 && t.bounds.size() == t.sums.size() && got != 0 && activation == tessel::ActivationLogitsToAlpha) {
        failure = "outside pixel " + std::to_string(k) + " not 0";
        return -1;
      }
      if (bound == 0 && activation == tessel::ActivationLogitsToAlpha) continue;
      if (activation == tessel::ActivationLogitsToAlpha) {
        uint8_t four[4];
        const float quad[4] = {s, 0, 0, 0};
        tessel::applyActivation(four, quad, activation);
        const uint8_t expected = four[0];
        error = std::fabs(got - expected);
        const double scaled = (static_cast<double>(s) + 2.5) * 51.0;
        const double nearTie = std::fabs(scaled - std::floor(scaled) - 0.5);
        tolerance = nearTie <= 51.0 * bound + 1e-4 ? 1.0 : 0.0;
        if (error > tolerance) {
          failure = "byte " + std::to_string(static_cast<int>(got)) + " expected " + std::to_string(expected) +
                    " at " + std::to_string(k);
          return -1;
        }
        worst = std::max(worst, tolerance > 0 ? error / tolerance : 0.0);
        continue;
      }
      const double expected = t.activated[k];
      tolerance = bound;
      if (activation == tessel::ActivationSigmoid || activation == tessel::ActivationSwish)
        tolerance = bound * 1.1 + 4.0 * std::ldexp(std::fabs(expected) > 1e-30 ? std::fabs(expected) : 1e-30, -23);
      // The twin's own sum is a float sum too: its rounding is in the bound,
      // with a floor for exact zeros.
      tolerance = std::max(tolerance, 1e-30);
      error = std::fabs(got - expected);
      if (!(error <= tolerance)) {
        failure = "value " + std::to_string(got) + " expected " + std::to_string(expected) + " bound " +
                  std::to_string(tolerance) + " at pixel " + std::to_string(p) + " channel " + std::to_string(c);
        return -1;
      }
      worst = std::max(worst, error / tolerance);
    }
  return worst;
}

}  // namespace gpuconvtest
