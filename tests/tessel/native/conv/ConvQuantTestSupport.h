// Helpers of the 8-bit convolution tests: layers with recorded output
// statistics, input records, the scalar model of a layer whose 8-bit tables
// are built (ConvReference), byte comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ConvReference.h"
#include "ConvTestSupport.h"
#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/core/QuantizationData.h"

namespace convtest {

using tessel::ConvClass;
using tessel::DirectConv2D;
using tessel::Padding;
using tessel::QuantizationData;

inline const Padding same{0, 0}, valid{1, 0};

inline std::string formName(ConvClass form) { return form == ConvClass::Conv2D ? "Conv2D" : "Conv2DAvx"; }

// A layer of `form` with random weights and bias.
inline Ref<DirectConv2D> makeLayer(ConvClass form, Shape weightShape, int stride, int activation, Padding padding,
                                   uint32_t seed, int dilation = 1) {
  Ref<Tensor> w = randomFloats(weightShape, seed);
  Ref<Tensor> b = randomFloats({weightShape[0]}, seed + 1);
  return Ref<DirectConv2D>(static_cast<DirectConv2D*>(tessel::createCpuConv2DAs(
      form, stride, stride, false, activation, padding, w.get(), nullptr, b.get(), dilation, dilation)));
}

// Output statistics of `cout` channels: range `range` (channel o a little
// wider), minimum -range / 4 on every other channel when `negative`.
inline tessel::QuantRecord outputStatistics(int cout, float range = 4.0f, bool negative = true) {
  tessel::QuantRecord stats;
  for (int o = 0; o < cout; ++o) {
    stats.minimums.push_back(o % 2 && negative ? -0.25f * range : -0.0f);
    stats.maximums.push_back(range * (0.5f + 0.05f * static_cast<float>(o % 7)));
  }
  return stats;
}

inline void recordOutputStatistics(DirectConv2D& layer, float range = 4.0f, bool negative = true) {
  layer.setQuantization(outputStatistics(layer.outputChannels, range, negative));
}

// Input record of `cin` channels: minimums below 0 (channel-dependent, zero
// points inside 1 .. 254) or all 0.
inline Ref<QuantizationData> inputRecord(int cin, bool negative = true) {
  std::vector<float> mins, maxs;
  for (int c = 0; c < cin; ++c) {
    mins.push_back(negative ? -0.5f - 0.1f * static_cast<float>(c % 5) : 0.0f);
    maxs.push_back(1.0f + 0.2f * static_cast<float>(c % 3));
  }
  return Ref<QuantizationData>(new QuantizationData(mins, maxs));
}

inline std::vector<uint8_t> codesOf(const Tensor& t) {
  const uint8_t* p = t.cpuRead<uint8_t>();
  return std::vector<uint8_t>(p, p + t.elementCount());
}

// The scalar model of a layer whose 8-bit tables are built (a depthwise
// layer's rows hold its taps: see referenceQuantDepthwise).
inline RefQuantLayer quantModelOf(const DirectConv2D& l) {
  RefQuantLayer r;
  r.kh = l.kernelHeight;
  r.kw = l.kernelWidth;
  r.cin = l.inputChannels;
  r.cout = l.outputChannels;
  r.strideX = l.strideX;
  r.strideY = l.strideY;
  r.padX = l.padX;
  r.padY = l.padY;
  r.outW = l.outputWidth;
  r.outH = l.outputHeight;
  r.activation = l.activation;
  r.dilationX = l.is1x1 ? 1 : l.dilationX;
  r.dilationY = l.is1x1 ? 1 : l.dilationY;
  r.rowLength = static_cast<int>(l.qWeights16->elementCount() / l.outputChannels);
  const int8_t* w = reinterpret_cast<const int8_t*>(l.qWeights16->cpuRead<uint8_t>());
  r.weights.assign(w, w + l.qWeights16->elementCount());
  r.scale = l.weightScale;
  const float* fb = l.floatBias->cpuRead<float>();
  r.floatBias.assign(fb, fb + l.outputChannels);
  const int32_t* qb = l.qBias->cpuRead<int32_t>();
  r.qBias.assign(qb, qb + l.outputChannels);
  const int32_t* qm = l.qMultiplier->cpuRead<int32_t>();
  r.qMultiplier.assign(qm, qm + l.outputChannels);
  const int32_t* qr = l.qReciprocal->cpuRead<int32_t>();
  for (int o = 0; o < l.outputChannels; ++o) r.qReciprocal.push_back(static_cast<uint32_t>(qr[o]));
  r.outMinimum = l.outputQuantization->offset;
  r.outInverseStep = l.outputQuantization->inverseStep;
  r.allMinimumsZero = l.outputQuantization->allMinimumsZero != 0;
  const uint8_t* z = l.paddingRow->cpuRead<uint8_t>();
  r.zeroCodes.assign(z, z + l.inputChannels);
  return r;
}

// Reports the first three differing bytes and their count.
inline void expectSameBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                            const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  size_t bad = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i] && ++bad <= 3)
      ADD_FAILURE() << what << ": byte " << i << " is " << int(got[i]) << ", expected " << int(want[i]);
  EXPECT_EQ(bad, 0u) << what;
}

}  // namespace convtest
