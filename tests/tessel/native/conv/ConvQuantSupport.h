// Helpers of the 8-bit convolution tests: layers with recorded output
// statistics, input records, the scalar model of a layer whose tables are
// built, byte comparisons.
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

// Output statistics with negative minimums on every other channel.
inline void recordOutputStatistics(tessel::DirectConv2D& layer, float range = 4.0f) {
  tessel::QuantRecord stats;
  for (int o = 0; o < layer.outputChannels; ++o) {
    stats.minimums.push_back(o % 2 ? -0.25f * range : -0.0f);
    stats.maximums.push_back(range * (0.5f + 0.05f * static_cast<float>(o % 7)));
  }
  layer.setQuantization(stats);
}

// An input record whose minimums lie below 0 (zero points inside 1 .. 254).
inline Ref<tessel::QuantizationData> signedInputRecord(int cin) {
  std::vector<float> mins, maxs;
  for (int c = 0; c < cin; ++c) {
    mins.push_back(-0.5f - 0.1f * static_cast<float>(c % 5));
    maxs.push_back(1.0f + 0.2f * static_cast<float>(c % 3));
  }
  return Ref<tessel::QuantizationData>(new tessel::QuantizationData(mins, maxs));
}

inline std::vector<uint8_t> codesOf(const Tensor& t) {
  const uint8_t* p = t.cpuRead<uint8_t>();
  return std::vector<uint8_t>(p, p + t.elementCount());
}

// The scalar model of a plain layer whose 8-bit tables are built (a
// depthwise layer's rows hold its taps: see depthwiseModelBytes).
inline RefQuantLayer quantModelOf(const tessel::DirectConv2D& l) {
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
  const uint8_t* w = l.qWeights16->cpuRead<uint8_t>();
  r.weights.assign(reinterpret_cast<const int8_t*>(w),
                   reinterpret_cast<const int8_t*>(w) + l.qWeights16->elementCount());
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

// A depthwise layer's bytes: per channel the exact sum of its own input
// channel (zero points outside the image) and the per-channel
// requantisation G.
inline std::vector<uint8_t> depthwiseModelBytes(const tessel::DirectConv2D& l, const std::vector<uint8_t>& in,
                                                int height, int width) {
  const RefQuantLayer m = quantModelOf(l);
  std::vector<uint8_t> out(static_cast<size_t>(m.outH) * m.outW * m.cout);
  for (int y = 0; y < m.outH; ++y)
    for (int x = 0; x < m.outW; ++x)
      for (int o = 0; o < m.cout; ++o) {
        int32_t sum = 0;
        for (int i = 0; i < m.kh; ++i)
          for (int k = 0; k < m.kw; ++k) {
            const int iy = y * m.strideY + (i - m.padY) * m.dilationY;
            const int ix = x * m.strideX + (k - m.padX) * m.dilationX;
            const bool inside = iy >= 0 && iy < height && ix >= 0 && ix < width;
            const int code = inside ? in[(static_cast<size_t>(iy) * width + ix) * m.cin + o] : m.zeroCodes[o];
            sum += code * m.weights[static_cast<size_t>(o) * m.rowLength + i * m.kw + k];
          }
        out[(static_cast<size_t>(y) * m.outW + x) * m.cout + o] = refRequantG(m, o, sum);
      }
  return out;
}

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
