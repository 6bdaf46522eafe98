// The 8-bit tables of the direct processor convolutions: signed 8-bit
// weights with one scale per output channel, the bias with the input's
// minimum folded in, the integer bias, multiplier and clamp of the integer
// requantisation, and the zero codes of the input.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/kernels/Saturate.h"

namespace tessel {

namespace {

// A double rounded half away from zero into the 32-bit range (NaN 0).
int32_t roundedInt32(double v) {
  if (std::isnan(v)) return 0;
  return saturateValue<int32_t>(std::round(v));
}

Ref<Tensor> zeroTensor(TensorType type, int64_t count) {
  Ref<Tensor> t(new Tensor(type, Shape{count}));
  t->zero();
  return t;
}

}  // namespace

void DirectConv2D::quantizeWeights(const QuantizationData* in) {
  const int32_t cin = inputChannels, cout = outputChannels;
  if (in && (in->step.size() < static_cast<size_t>(cin) || in->offset.size() < static_cast<size_t>(cin) ||
             in->inverseStep.size() < static_cast<size_t>(cin)))
    throwToHost("Conv2D - input quantisation has too few channels");
  if (!outputQuantization) {
    std::vector<float> minimums = quantMinimums();
    if (minimums.size() < quantMaximums().size()) minimums.assign(quantMaximums().size(), 0.0f);
    outputQuantization = new QuantizationData(std::move(minimums), quantMaximums());
  }
  // A separable layer's weights are its depthwise stage: no weight row per
  // output channel to quantise.  Its 8-bit runs take the scalar rows.
  if (pointwiseWeights) {
    qWeights = qWeights16 = qWeights8x4 = qMultiplier = qReciprocal = qBias = floatBias = nullptr;
    weightScale.clear();
    return;
  }
  const int32_t taps = kernelHeight * kernelWidth;
  const int32_t K = isDepthwise ? taps : taps * cin;
  const int32_t K16 = (K + 15) / 16 * 16;
  const int32_t C16 = (cout + 15) / 16 * 16;
  const float* w = weights->cpuRead<float>();
  const float* b = bias ? bias->cpuRead<float>() : nullptr;
  // Channel of weight k of row o.
  auto channelOf = [&](int32_t o, int32_t k) { return isDepthwise ? o : k % cin; };
  const bool offsets = in && !in->allMinimumsZero;

  // Scaled weights and the zero-offset term: per row the sum of weight x
  // its channel's low value, in row order; a depthwise row reads one
  // channel, so its term is that low value times the sum of the row.
  std::vector<float> S(static_cast<size_t>(K) * cout);
  std::vector<float> Z(static_cast<size_t>(cout), 0.0f);
  for (int32_t o = 0; o < cout; ++o) {
    float& z = Z[static_cast<size_t>(o)];
    for (int32_t k = 0; k < K; ++k) {
      const float wv = w[static_cast<int64_t>(o) * K + k];
      const int32_t c = channelOf(o, k);
      S[static_cast<size_t>(o) * K + k] = in ? wv * in->step[static_cast<size_t>(c)] : wv;
      if (offsets) z += isDepthwise ? wv : wv * in->offset[static_cast<size_t>(c)];
    }
    if (offsets && isDepthwise) z = in->offset[static_cast<size_t>(o)] * z;
  }

  // Weight scales and 8-bit weights.
  const bool pairBound = form_ == ConvClass::Conv2DAvx;
  qWeights = zeroTensor(TensorType::u8, static_cast<int64_t>(K) * cout);
  int8_t* q = reinterpret_cast<int8_t*>(qWeights->cpuUpdate<uint8_t>());
  weightScale.assign(static_cast<size_t>(cout), 0.0f);
  for (int32_t o = 0; o < cout; ++o) {
    const float* row = &S[static_cast<size_t>(o) * K];
    float a = 0.0f;
    for (int32_t k = 0; k < K; ++k) a = std::max(a, std::fabs(row[k]));
    if (pairBound)
      for (int32_t j = 0; j + 1 < K; j += 2) a = std::max(a, std::fabs(row[j] + row[j + 1]));
    if (a == 0.0f) a = 1.0f;
    weightScale[static_cast<size_t>(o)] = static_cast<float>(static_cast<double>(a) / 127.0);
    const float factor = 127.0f / a;
    for (int32_t k = 0; k < K; ++k) {
      double v = std::round(static_cast<double>(factor * row[k]));
      v = std::isnan(v) ? 0.0 : std::min(127.0, std::max(-127.0, v));
      q[static_cast<int64_t>(o) * K + k] = static_cast<int8_t>(v);
    }
  }

  if (K == K16) {
    qWeights16 = qWeights;
  } else {
    qWeights16 = zeroTensor(TensorType::u8, static_cast<int64_t>(K16) * cout);
    uint8_t* d = qWeights16->cpuUpdate<uint8_t>();
    for (int32_t o = 0; o < cout; ++o)
      std::memcpy(d + static_cast<int64_t>(o) * K16, q + static_cast<int64_t>(o) * K, static_cast<size_t>(K));
  }
  qWeights8x4 = nullptr;
  if (cout % 8 == 0 && !isDepthwise) {
    qWeights8x4 = zeroTensor(TensorType::u8, static_cast<int64_t>(K16) * cout);
    const uint8_t* src = qWeights16->cpuRead<uint8_t>();
    uint8_t* d = qWeights8x4->cpuUpdate<uint8_t>();
    for (int32_t o0 = 0; o0 < cout; o0 += 8)
      for (int32_t r = 0; r < K16 / 4; ++r)
        for (int32_t j = 0; j < 8; ++j)
          for (int32_t i = 0; i < 4; ++i)
            d[static_cast<int64_t>(o0) * K16 + 32 * r + 4 * j + i] =
                src[static_cast<int64_t>(o0 + j) * K16 + 4 * r + i];
  }

  const QuantizationData& out = *outputQuantization;

  qMultiplier = zeroTensor(TensorType::s32, C16);
  qReciprocal = zeroTensor(TensorType::s32, C16);
  qBias = zeroTensor(TensorType::s32, C16);
  floatBias = zeroTensor(TensorType::f32, C16);
  int32_t* mult = qMultiplier->cpuUpdate<int32_t>();
  uint32_t* recip = reinterpret_cast<uint32_t*>(qReciprocal->cpuUpdate<int32_t>());
  int32_t* ib = qBias->cpuUpdate<int32_t>();
  float* fb = floatBias->cpuUpdate<float>();
  for (int32_t o = 0; o < cout; ++o) {
    const size_t u = static_cast<size_t>(o);
    const float ws = weightScale[u];
    const float inv = out.inverseStep[u];
    const float low = out.allMinimumsZero ? 0.0f : out.offset[u];
    fb[o] = (b ? b[o] : 0.0f) + Z[u];
    ib[o] = ws == 0.0f ? 0 : roundedInt32(static_cast<double>((fb[o] - low) / ws));
    const double d = static_cast<double>(inv * ws);
    // A non-finite d (a zero output range) is as unusable as a large one.
    const int32_t m = std::isfinite(d) && d < 127.0 ? roundedInt32(d * 16777216.0) : 0;
    if (m > 0) {
      mult[o] = m;
      recip[o] = static_cast<uint32_t>(4294967295u / static_cast<uint32_t>(m));
    } else {
      mult[o] = 0;
      recip[o] = 0;
    }
  }
}

// Per pixel and channel the code of the real value 0; codes outside 0 ..
// 255 (non-finite statistics included) are reported and clamped.
void DirectConv2D::buildPaddingRow(const QuantizationData* in, int64_t width) {
  const int32_t cin = inputChannels;
  std::vector<uint8_t> codes(static_cast<size_t>(cin), 0);
  if (in && !in->allMinimumsZero) {
    for (int32_t c = 0; c < cin; ++c) {
      const size_t u = static_cast<size_t>(c);
      const float m = in->offset[u];
      const double z = 0.5 - static_cast<double>(m * in->inverseStep[u]);
      const int32_t code = truncToInt32(z);
      const bool bad = std::isnan(z) || z >= 256.0 || z <= -1.0;
      if (bad) {
        std::printf("Bad zero point %d  f0=%f  %f..%f\n", code, static_cast<double>(m),
                    static_cast<double>(u < in->minimums.size() ? in->minimums[u] : 0.0f),
                    static_cast<double>(u < in->maximums.size() ? in->maximums[u] : 0.0f));
        std::fflush(stdout);
      }
      codes[u] = std::isnan(z) || z <= 0.0 ? 0 : z >= 255.0 ? 255 : static_cast<uint8_t>(code);
    }
  }
  const int64_t w = width < 1 ? 1 : width;
  paddingRow = new Tensor(TensorType::u8, Shape{w * cin});
  uint8_t* d = paddingRow->cpuWrite<uint8_t>();
  for (int64_t x = 0; x < w; ++x) std::memcpy(d + x * cin, codes.data(), codes.size());
  paddingRecord_ = in;
  paddingChannels_ = cin;
  paddingWidth_ = w;
}

}  // namespace tessel
