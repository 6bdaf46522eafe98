// Tiny scalar models of the float convolution rows' accumulation orders:
// the bit-exact oracles of the 128-bit (four lanes, rounded products) and
// 256-bit (eight lanes, fused multiply-add) kernels.  Plain loops over one
// output value at a time, written from the stated orders, not from the
// kernels' code; the activation routines are the library's own (they are
// checked by value elsewhere).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "ConvTestSupport.h"
#include "tessel/native/conv/ConvFloatSteps.h"

namespace convtest::lanemodel {

// Products of the last length mod 8 positions, in the pieces of bits 2, 1, 0.
inline float tail(const float* a, const float* w, int length, float value) {
  int k = length / 8 * 8;
  auto p = [&](int i) { return a[i] * w[i]; };
  if (length & 4) {
    value += ((p(k + 1) + p(k)) + p(k + 2)) + p(k + 3);
    k += 4;
  }
  if (length & 2) {
    value += p(k + 1) + p(k);
    k += 2;
  }
  if (length & 1) value += p(k);
  return value;
}

// Four lanes over blocks of eight: lane j holds positions j, j + 4, ...
inline float dot4(const float* a, const float* w, int length, float bias) {
  const int end = length / 8 * 8;
  float value = bias;
  if (end > 0) {
    float l[4];
    for (int j = 0; j < 4; ++j) {
      l[j] = a[j] * w[j];
      for (int p = j + 4; p < end; p += 4) l[j] = l[j] + a[p] * w[p];
    }
    value = ((l[0] + l[1]) + (l[2] + l[3])) + bias;
  }
  return tail(a, w, length, value);
}

inline float tree8(const float* l) { return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7])); }

// Eight lanes: the first run a product, every further run fused.
inline float dot8(const float* a, const float* w, int length, float bias) {
  const int runs = length / 8;
  float value = bias;
  if (runs > 0) {
    float l[8];
    for (int j = 0; j < 8; ++j) {
      l[j] = w[j] * a[j];
      for (int r = 1; r < runs; ++r) l[j] = std::fma(w[8 * r + j], a[8 * r + j], l[j]);
    }
    value = tree8(l) + bias;
  }
  return tail(a, w, length, value);
}

// One channel of a packed step over `padded` (a multiple of 8) values,
// zeros past the row: four lanes from zero, (l0 + l2) + (l1 + l3); or
// eight lanes, product then fused, the lane tree.
inline float packed4(const float* x, const float* w, int padded) {
  float l[4] = {0, 0, 0, 0};
  for (int p = 0; p < padded; ++p) l[p % 4] = l[p % 4] + x[p] * w[p];
  return (l[0] + l[2]) + (l[1] + l[3]);
}
inline float packed8(const float* x, const float* w, int padded) {
  float l[8];
  for (int j = 0; j < 8; ++j) {
    l[j] = w[j] * x[j];
    for (int r = 1; r < padded / 8; ++r) l[j] = std::fma(w[8 * r + j], x[8 * r + j], l[j]);
  }
  return tree8(l);
}

struct Options {
  int lanes = 4;
  bool pairs = true;            // 256-bit: let the pair rule pair pixels
  bool pointwiseMember = false;  // the layer runs on the pointwise rows
};

// The output of `layer` (after its run's input check) for the input values
// `in` (height x width x channels, UInt8 codes already turned into values),
// written into `dest` (the whole destination buffer, destC channels per
// pixel) exactly where and as the kernels write.
template <class Out>
void modelRun(const tessel::DirectConv2D& layer, const std::vector<float>& in, Options opt, Out* dest) {
  namespace steps = tessel::convsteps;
  const int kh = layer.kernelHeight, kw = layer.kernelWidth, cin = layer.inputChannels, cout = layer.outputChannels;
  const int sx = layer.strideX, sy = layer.strideY, inW = layer.inputWidth, inH = layer.inputHeight;
  const int W = layer.outputWidth, H = layer.outputHeight, act = layer.activation;
  const bool single = kh * kw == 1;
  const int dx = single ? 1 : layer.dilationX, dy = single ? 1 : layer.dilationY;
  const std::vector<float> w = contents(*layer.weights), b = contents(*layer.bias);
  const std::vector<float> pw = layer.pointwiseWeights ? contents(*layer.pointwiseWeights) : std::vector<float>();
  const bool depthwise = layer.weights->dims() == 3;
  const int packW = layer.pack8 ? 8 : layer.pack4 ? 4 : 0;
  const bool eight = opt.lanes == 8;
  auto dot = [&](const float* a, const float* r, int n, float bias) { return eight ? dot8(a, r, n, bias) : dot4(a, r, n, bias); };
  auto pixel = [&](int y, int x) {
    return dest + layer.outputChannelOffset + (int64_t{y} * W + x) * layer.outputPixelStride;
  };
  auto value = [&](int64_t iy, int64_t ix, int c) {
    return (iy >= 0 && iy < inH && ix >= 0 && ix < inW) ? in[static_cast<size_t>((iy * inW + ix) * cin + c)] : 0.0f;
  };

  if (layer.deconvolution) {
    const int rows = kh / sy, cols = kw / sx, k = rows * cols * cin;
    std::vector<float> win(static_cast<size_t>(k)), row(static_cast<size_t>(k));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int64_t ny = y + layer.padY, nx = x + layer.padX;
        const int64_t qy = ny >= 0 ? ny / sy : -((-ny + sy - 1) / sy), qx = nx >= 0 ? nx / sx : -((-nx + sx - 1) / sx);
        const int py = static_cast<int>(ny - qy * sy), px = static_cast<int>(nx - qx * sx);
        for (int j = 0; j < rows; ++j)
          for (int i = 0; i < cols; ++i)
            for (int c = 0; c < cin; ++c)
              win[static_cast<size_t>((j * cols + i) * cin + c)] = value(qy - rows / 2 + j, qx - cols / 2 + i, c);
        for (int o = 0; o < cout; ++o) {
          for (int j = 0; j < rows; ++j)
            for (int i = 0; i < cols; ++i) {
              const int ky = (j * sy + py + kh / 2) % kh, kx = (i * sx + px + kw / 2) % kw;
              for (int c = 0; c < cin; ++c)
                row[static_cast<size_t>((j * cols + i) * cin + c)] = w[static_cast<size_t>(((o * kh + ky) * kw + kx) * cin + c)];
            }
          steps::storeActivated(pixel(y, x) + o, dot(win.data(), row.data(), k, b[static_cast<size_t>(o)]), act);
        }
      }
    return;
  }

  const int taps = kh * kw, k = taps * cin, padded = (k + 7) / 8 * 8;
  // Weight rows zero-padded to a multiple of 8 (ordinary layers).
  std::vector<float> rows(depthwise ? 0 : static_cast<size_t>(cout) * padded, 0.0f);
  for (int o = 0; o < cout && !depthwise; ++o)
    for (int i = 0; i < k; ++i) rows[static_cast<size_t>(o * padded + i)] = w[static_cast<size_t>(o * k + i)];
  auto rowOf = [&](int o) { return rows.data() + static_cast<size_t>(o) * padded; };

  auto windowOf = [&](int y, int x, bool& outside) {
    std::vector<float> v(static_cast<size_t>(padded), 0.0f);
    const int64_t y0 = opt.pointwiseMember ? y - layer.padY : int64_t{y} * sy - int64_t{dy} * layer.padY;
    const int64_t x0 = opt.pointwiseMember ? x - layer.padX : int64_t{x} * sx - int64_t{dx} * layer.padX;
    outside = true;
    for (int i = 0; i < kh; ++i)
      for (int j = 0; j < kw; ++j) {
        const int64_t iy = y0 + int64_t{i} * dy, ix = x0 + int64_t{j} * dx;
        if (iy >= 0 && iy < inH && ix >= 0 && ix < inW) outside = false;
        for (int c = 0; c < cin; ++c) v[static_cast<size_t>((i * kw + j) * cin + c)] = value(iy, ix, c);
      }
    return v;
  };
  auto zero = [&](Out* dst) {
    for (int o = 0; o < cout; ++o) dst[o] = Out(0);
  };
  // The packed step of one pixel; `paired` selects the two-pixel step's
  // activation.
  auto packedPixel = [&](Out* dst, const std::vector<float>& win, bool paired) {
    for (int g = 0; g < cout / 4; ++g) {
      float s[4];
      for (int c = 0; c < 4; ++c) {
        const int o = 4 * g + c;
        s[c] = (eight ? packed8(win.data(), rowOf(o), padded) : packed4(win.data(), rowOf(o), padded)) + b[static_cast<size_t>(o)];
      }
      if (paired)
        steps::storeApplied(dst + 4 * g, s, act);
      else
        steps::storePackedActivated(dst + 4 * g, s, act, eight);
    }
  };
  auto tapSum = [&](const std::vector<float>& win, int c) {
    float s = 0.0f;
    for (int t = 0; t < taps; ++t) s = s + win[static_cast<size_t>(t * cin + c)] * w[static_cast<size_t>(c * taps + t)];
    return s;
  };
  auto computePixel = [&](Out* dst, const std::vector<float>& win) {
    if (depthwise && !pw.empty()) {
      const int mid = layer.pointwiseInputChannels;
      std::vector<float> d(static_cast<size_t>(mid));
      for (int m = 0; m < mid; ++m) d[static_cast<size_t>(m)] = tapSum(win, m);
      for (int o = 0; o < cout; ++o)
        steps::storeActivated(dst + o, dot(d.data(), pw.data() + static_cast<size_t>(o) * mid, mid, b[static_cast<size_t>(o)]), act);
    } else if (depthwise && packW != 0) {
      for (int c0 = 0; c0 < cout; c0 += packW) {
        float s[8];
        for (int c = 0; c < packW; ++c) {
          s[c] = b[static_cast<size_t>(c0 + c)];
          for (int t = 0; t < taps; ++t) {
            const float x = win[static_cast<size_t>(t * cin + c0 + c)], wt = w[static_cast<size_t>((c0 + c) * taps + t)];
            s[c] = packW == 8 ? std::fma(wt, x, s[c]) : s[c] + x * wt;
          }
        }
        for (int q = 0; q < packW; q += 4) steps::storeApplied(dst + c0 + q, s + q, act);
      }
    } else if (depthwise) {
      for (int c = 0; c < cin; ++c) steps::storeActivated(dst + c, tapSum(win, c) + b[static_cast<size_t>(c)], act);
    } else if (packW != 0) {
      packedPixel(dst, win, false);
    } else {
      for (int o = 0; o < cout; ++o) steps::storeActivated(dst + o, dot(win.data(), rowOf(o), k, b[static_cast<size_t>(o)]), act);
    }
  };

  for (int y = 0; y < H; ++y) {
    if (opt.pointwiseMember) {
      const bool sixteen = std::is_same_v<Out, uint8_t> && packW == 0 && cin == 16 && cout == 1 &&
                           layer.outputPixelStride == 1 && act == tessel::ActivationLogitsToAlpha;
      const int n = inW, sixteenEnd = sixteen ? n / 4 * 4 : 0;
      for (int x = 0; x < W; ++x) {
        bool outside;
        std::vector<float> win = windowOf(y, x, outside);
        const int ix = x - layer.padX;
        if (outside) {
          zero(pixel(y, x));
        } else if (packW != 0 && eight) {
          // Pixels (0, 1), (2, 3), ... take the two-pixel step; an odd last one
          // the single-pixel step.
          packedPixel(pixel(y, x), win, opt.pairs && (ix % 2 == 1 || ix + 1 < n));
        } else if (ix < sixteenEnd) {
          float l[8], sum;
          if (eight) {
            for (int j = 0; j < 8; ++j) l[j] = std::fma(rows[static_cast<size_t>(8 + j)], win[static_cast<size_t>(8 + j)], rows[static_cast<size_t>(j)] * win[static_cast<size_t>(j)]);
            sum = tree8(l);
          } else {
            auto p = [&](int i) { return win[static_cast<size_t>(i)] * rows[static_cast<size_t>(i)]; };
            for (int j = 0; j < 4; ++j) l[j] = ((p(4 + j) + p(j)) + p(8 + j)) + p(12 + j);
            sum = (l[0] + l[2]) + (l[1] + l[3]);
          }
          *pixel(y, x) = static_cast<Out>(steps::roundedAlphaByte(sum, b[0] + 2.5f));
        } else {
          computePixel(pixel(y, x), win);
        }
      }
      continue;
    }
    for (int x = 0; x < W;) {
      const int64_t x0 = int64_t{x} * sx - int64_t{dx} * layer.padX;
      const int64_t y0 = int64_t{y} * sy - int64_t{dy} * layer.padY;
      const bool rowOutside = single && (y0 < 0 || y0 >= inH);
      if (eight && opt.pairs && packW == 8 && !depthwise && dx == 1 && x0 >= 0 && x + 1 < W && x0 + sx + kw - 1 < inW &&
          !rowOutside) {
        bool o1, o2;
        packedPixel(pixel(y, x), windowOf(y, x, o1), true);
        packedPixel(pixel(y, x + 1), windowOf(y, x + 1, o2), true);
        x += 2;
        continue;
      }
      bool outside;
      std::vector<float> win = windowOf(y, x, outside);
      if (single && outside)
        zero(pixel(y, x));
      else
        computePixel(pixel(y, x), win);
      ++x;
    }
  }
}

}  // namespace convtest::lanemodel
