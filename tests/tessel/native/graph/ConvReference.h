// A plain forward convolution in double precision, with the library's
// geometry: "same" output = the side divided by the stride, rounded up, and
// padding floor(t / 2) of t = (out - 1) x stride + kernel - side (not clamped
// at 0); "valid" (W - k + s) / s with no padding; an explicit amount p gives
// (W + 2p - k) / s + 1.  The padding counts in dilated steps; pixels outside
// the image are zeros.  Weights as a model file stores them: [kh, kw, in,
// out], depthwise [kh, kw, channels, 1].
#pragma once

#include <cstdint>
#include <vector>

namespace graphtest {

struct ConvGeometry {
  int32_t height, width, inputs, outputs;  // outputs: ignored for depthwise
  int32_t kernelHeight, kernelWidth;
  int32_t strideY = 1, strideX = 1;
  int32_t mode = 0;  // 0 same, 1 valid, 2 explicit `amount`
  int32_t amount = 0;
  int32_t dilationY = 1, dilationX = 1;
  bool depthwise = false;
};

struct ConvAxis {
  int64_t out = 0, pad = 0;
};

inline ConvAxis convAxis(int32_t mode, int64_t side, int64_t kernel, int64_t stride, int64_t amount) {
  if (mode == 0) {
    const int64_t out = (side + stride - 1) / stride;
    const int64_t t = (out - 1) * stride + kernel - side;
    return {out, t >= 0 ? t / 2 : -((-t + 1) / 2)};
  }
  if (mode == 2) return {(side + 2 * amount - kernel) / stride + 1, amount};
  return {(side - kernel + stride) / stride, 0};
}

// The output [outH, outW, channels] as a flat list, and its sides.
inline std::vector<double> referenceConv(const ConvGeometry& c, const std::vector<float>& in, const std::vector<float>& w,
                                         const std::vector<float>& bias, int64_t& outH, int64_t& outW) {
  const ConvAxis ay = convAxis(c.mode, c.height, c.kernelHeight, c.strideY, c.amount);
  const ConvAxis ax = convAxis(c.mode, c.width, c.kernelWidth, c.strideX, c.amount);
  outH = ay.out;
  outW = ax.out;
  const int32_t channels = c.depthwise ? c.inputs : c.outputs;
  std::vector<double> out;
  for (int64_t y = 0; y < outH; ++y)
    for (int64_t x = 0; x < outW; ++x)
      for (int32_t o = 0; o < channels; ++o) {
        double sum = bias.empty() ? 0.0 : bias[static_cast<size_t>(o)];
        for (int32_t ky = 0; ky < c.kernelHeight; ++ky)
          for (int32_t kx = 0; kx < c.kernelWidth; ++kx) {
            const int64_t r = y * c.strideY - c.dilationY * ay.pad + int64_t{ky} * c.dilationY;
            const int64_t s = x * c.strideX - c.dilationX * ax.pad + int64_t{kx} * c.dilationX;
            if (r < 0 || r >= c.height || s < 0 || s >= c.width) continue;
            const auto pixel = static_cast<size_t>((r * c.width + s) * c.inputs);
            const auto tap = static_cast<size_t>((ky * c.kernelWidth + kx) * c.inputs);
            if (c.depthwise) {
              sum += double{w[tap + static_cast<size_t>(o)]} * in[pixel + static_cast<size_t>(o)];
            } else {
              for (int32_t ch = 0; ch < c.inputs; ++ch)
                sum += double{w[(tap + static_cast<size_t>(ch)) * static_cast<size_t>(c.outputs) + static_cast<size_t>(o)]} *
                       in[pixel + static_cast<size_t>(ch)];
            }
          }
        out.push_back(sum);
      }
  return out;
}

}  // namespace graphtest
