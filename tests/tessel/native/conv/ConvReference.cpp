#include "ConvReference.h"

#include <cmath>

#include "tessel/native/conv/ConvActivation.h"

namespace convtest {

namespace {

long floorDiv(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

double at(const std::vector<double>& in, int height, int width, int cin, long y, long x, int c) {
  if (y < 0 || y >= height || x < 0 || x >= width) return 0.0;
  return in[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * cin + c];
}

}  // namespace

std::vector<double> referenceSums(const RefConvolution& r, const std::vector<double>& in, int height, int width,
                                  std::vector<bool>* frame) {
  std::vector<double> out(static_cast<size_t>(r.outH) * r.outW * r.cout, 0.0);
  if (frame) frame->assign(static_cast<size_t>(r.outH) * r.outW, false);
  const bool oneByOne = r.kh * r.kw == 1 && !r.deconvolution;
  for (int y = 0; y < r.outH; ++y)
    for (int x = 0; x < r.outW; ++x) {
      double* dst = &out[(static_cast<size_t>(y) * r.outW + x) * r.cout];
      for (int o = 0; o < r.cout; ++o) dst[o] = r.bias.empty() ? 0.0 : r.bias[o];
      if (r.deconvolution) {
        const int rows = r.kh / r.strideY, cols = r.kw / r.strideX;
        const long qy = floorDiv(y + r.padY, r.strideY), py = y + r.padY - qy * r.strideY;
        const long qx = floorDiv(x + r.padX, r.strideX), px = x + r.padX - qx * r.strideX;
        for (int k = 0; k < rows; ++k)
          for (int i = 0; i < cols; ++i) {
            const long iy = qy - rows / 2 + k, ix = qx - cols / 2 + i;
            const int ky = static_cast<int>((k * r.strideY + py + r.kh / 2) % r.kh);
            const int kx = static_cast<int>((i * r.strideX + px + r.kw / 2) % r.kw);
            for (int o = 0; o < r.cout; ++o)
              for (int c = 0; c < r.cin; ++c)
                dst[o] += at(in, height, width, r.cin, iy, ix, c) *
                          r.weights[((static_cast<size_t>(o) * r.kh + ky) * r.kw + kx) * r.cin + c];
          }
        continue;
      }
      const int dy = oneByOne ? 1 : r.dilationY, dx = oneByOne ? 1 : r.dilationX;
      const long y0 = static_cast<long>(y) * r.strideY - static_cast<long>(dy) * r.padY;
      const long x0 = static_cast<long>(x) * r.strideX - static_cast<long>(dx) * r.padX;
      if (oneByOne && (y0 < 0 || y0 >= height || x0 < 0 || x0 >= width)) {
        if (frame) (*frame)[static_cast<size_t>(y) * r.outW + x] = true;
        for (int o = 0; o < r.cout; ++o) dst[o] = 0.0;
        continue;
      }
      std::vector<double> mid(static_cast<size_t>(r.cin), 0.0);
      for (int i = 0; i < r.kh; ++i)
        for (int j = 0; j < r.kw; ++j) {
          const long iy = y0 + static_cast<long>(i) * dy, ix = x0 + static_cast<long>(j) * dx;
          for (int c = 0; c < r.cin; ++c) {
            const double v = at(in, height, width, r.cin, iy, ix, c);
            if (r.kind == RefConvolution::Plain) {
              for (int o = 0; o < r.cout; ++o)
                dst[o] += v * r.weights[((static_cast<size_t>(o) * r.kh + i) * r.kw + j) * r.cin + c];
            } else {
              mid[c] += v * r.weights[(static_cast<size_t>(c) * r.kh + i) * r.kw + j];
            }
          }
        }
      if (r.kind == RefConvolution::Depthwise)
        for (int c = 0; c < r.cin; ++c) dst[c] += mid[c];
      if (r.kind == RefConvolution::Separable)
        for (int o = 0; o < r.cout; ++o)
          for (int c = 0; c < r.cin; ++c) dst[o] += mid[c] * r.pointwise[static_cast<size_t>(o) * r.cin + c];
    }
  return out;
}

std::vector<float> referenceConvolution(const RefConvolution& r, const std::vector<double>& input, int height,
                                        int width) {
  std::vector<bool> frame;
  std::vector<double> sums = referenceSums(r, input, height, width, &frame);
  std::vector<float> out(sums.size());
  for (size_t k = 0; k < sums.size(); ++k)
    out[k] = frame[k / r.cout] ? 0.0f : tessel::activateValue(static_cast<float>(sums[k]), r.activation);
  return out;
}

std::vector<uint8_t> referenceAlphaBytes(const RefConvolution& r, const std::vector<double>& input, int height,
                                         int width) {
  std::vector<bool> frame;
  std::vector<double> sums = referenceSums(r, input, height, width, &frame);
  std::vector<uint8_t> out(sums.size());
  for (size_t k = 0; k < sums.size(); ++k)
    out[k] = frame[k / r.cout] ? 0
                               : tessel::truncatedByte(tessel::activateValue(static_cast<float>(sums[k]),
                                                                             tessel::ActivationLogitsToAlpha));
  return out;
}

std::vector<uint8_t> referenceQuantizedConvolution(const RefQuantizedConvolution& r,
                                                   const std::vector<uint8_t>& in, int height, int width) {
  std::vector<uint8_t> out(static_cast<size_t>(r.outH) * r.outW * r.cout);
  for (int y = 0; y < r.outH; ++y)
    for (int x = 0; x < r.outW; ++x)
      for (int o = 0; o < r.cout; ++o) {
        int64_t acc = 0;
        for (int i = 0; i < r.kh; ++i)
          for (int j = 0; j < r.kw; ++j) {
            const long iy = static_cast<long>(y) * r.strideY - r.padY + i;
            const long ix = static_cast<long>(x) * r.strideX - r.padX + j;
            const bool inside = iy >= 0 && iy < height && ix >= 0 && ix < width;
            for (int c = 0; c < r.cin; ++c) {
              const int code = inside ? in[(static_cast<size_t>(iy) * width + ix) * r.cin + c] : r.paddingCode[c];
              acc += static_cast<int64_t>(code) * r.weights[((static_cast<size_t>(o) * r.kh + i) * r.kw + j) * r.cin + c];
            }
          }
        const double v = std::round(r.scale[o] * static_cast<double>(acc + r.bias[o]));
        out[(static_cast<size_t>(y) * r.outW + x) * r.cout + o] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return out;
}

}  // namespace convtest
