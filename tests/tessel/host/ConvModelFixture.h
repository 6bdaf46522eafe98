// Hand-built models of convolution layers on the real library, and a plain
// C++ reference to check them against: images and kernels as host arrays,
// a direct convolution summed in double, the channel concatenation, the
// batch-normalisation fold, and a graph holder that owns layers and
// tensors and gives everything back in reverse order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ModelTestSupport.h"
#include "tessel/host/Conv2D.h"
#include "tessel/host/Model.h"

namespace convtest {

using hostrt::Dyn;
using tessel::Layer;
using tessel::Tensor;

// ---- host images and kernels

// An image [h, w, c], channels fastest.
struct Image {
  int h = 0, w = 0, c = 0;
  std::vector<float> v;
  float& at(int y, int x, int ch) { return v[static_cast<size_t>((y * w + x) * c + ch)]; }
  float at(int y, int x, int ch) const { return v[static_cast<size_t>((y * w + x) * c + ch)]; }
};

// Values in [-1, 1) from a small linear congruential sequence.
inline std::vector<float> pattern(size_t n, uint32_t seed) {
  std::vector<float> out(n);
  uint32_t s = seed * 2654435761u + 12345u;
  for (float& f : out) {
    s = s * 1664525u + 1013904223u;
    f = static_cast<float>(static_cast<int32_t>(s >> 8) % 2001 - 1000) / 1000.0f;
  }
  return out;
}

inline Image makeImage(int h, int w, int c, uint32_t seed) {
  return Image{h, w, c, pattern(static_cast<size_t>(h) * w * c, seed)};
}

// [out, kh, kw, in] and one bias per output channel (empty: none).
struct Kernel {
  int out = 0, kh = 0, kw = 0, in = 0;
  std::vector<float> w;
  std::vector<float> bias;
  float at(int o, int y, int x, int i) const { return w[static_cast<size_t>(((o * kh + y) * kw + x) * in + i)]; }
};

inline Kernel makeKernel(int out, int kh, int kw, int in, uint32_t seed, bool withBias = true) {
  Kernel k{out, kh, kw, in, pattern(static_cast<size_t>(out) * kh * kw * in, seed), {}};
  if (withBias) k.bias = pattern(static_cast<size_t>(out), seed + 7);
  return k;
}

enum class Pad { Same, Valid, Custom };

struct ConvGeometry {
  int strideX = 1, strideY = 1;
  Pad pad = Pad::Same;
  int amount = 0;          // for Pad::Custom
  int activation = 0;      // 0 linear, 1 relu
};

struct Axis {
  int output = 0, before = 0;
};

// The library's output size and leading padding of one axis.
inline Axis axisOf(const ConvGeometry& s, int size, int kernel, int stride) {
  if (s.pad == Pad::Same) {
    const int out = (size + stride - 1) / stride;
    const int t = (out - 1) * stride + kernel - size;
    const int half = t + 1 >= 0 ? (t + 1) / 2 : -((-(t + 1) + 1) / 2);
    return {out, t - half};
  }
  if (s.pad == Pad::Custom) return {(size + 2 * s.amount - kernel) / stride + 1, s.amount};
  return {(size - kernel) / stride + 1, 0};
}

// The direct convolution summed in double, rounded once; pixels outside the
// image are 0.
inline Image referenceConv(const Image& in, const Kernel& k, const ConvGeometry& s) {
  const Axis ay = axisOf(s, in.h, k.kh, s.strideY);
  const Axis ax = axisOf(s, in.w, k.kw, s.strideX);
  Image out{ay.output, ax.output, k.out, std::vector<float>(static_cast<size_t>(ay.output) * ax.output * k.out)};
  for (int oy = 0; oy < out.h; ++oy)
    for (int ox = 0; ox < out.w; ++ox)
      for (int o = 0; o < k.out; ++o) {
        double sum = k.bias.empty() ? 0.0 : k.bias[static_cast<size_t>(o)];
        for (int y = 0; y < k.kh; ++y)
          for (int x = 0; x < k.kw; ++x) {
            const int iy = oy * s.strideY - ay.before + y;
            const int ix = ox * s.strideX - ax.before + x;
            if (iy < 0 || iy >= in.h || ix < 0 || ix >= in.w) continue;
            for (int i = 0; i < k.in; ++i) sum += static_cast<double>(k.at(o, y, x, i)) * in.at(iy, ix, i);
          }
        if (s.activation == 1 && sum < 0) sum = 0;
        out.at(oy, ox, o) = static_cast<float>(sum);
      }
  return out;
}

// [h, w, a.c + b.c]: a's channels, then b's.
inline Image referenceConcat(const Image& a, const Image& b) {
  Image out{a.h, a.w, a.c + b.c, std::vector<float>(static_cast<size_t>(a.h) * a.w * (a.c + b.c))};
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) {
      for (int ch = 0; ch < a.c; ++ch) out.at(y, x, ch) = a.at(y, x, ch);
      for (int ch = 0; ch < b.c; ++ch) out.at(y, x, a.c + ch) = b.at(y, x, ch);
    }
  return out;
}

// The window of `in` of h rows and w columns from column ox, row oy.
inline Image referenceCrop(const Image& in, int ox, int oy, int h, int w) {
  Image out{h, w, in.c, std::vector<float>(static_cast<size_t>(h) * w * in.c)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < in.c; ++ch) out.at(y, x, ch) = in.at(y + oy, x + ox, ch);
  return out;
}

// Max pooling of k x k windows at stride s, the library's "valid" geometry:
// h / s rows and w / s columns (truncated), a window reaching past the last
// row or column cut at the edge.
inline Image referenceMaxPool(const Image& in, int k, int s) {
  const int h = in.h / s, w = in.w / s;
  Image out{h, w, in.c, std::vector<float>(static_cast<size_t>(h) * w * in.c)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < in.c; ++ch) {
        float m = in.at(y * s, x * s, ch);
        for (int dy = 0; dy < k && y * s + dy < in.h; ++dy)
          for (int dx = 0; dx < k && x * s + dx < in.w; ++dx) m = std::max(m, in.at(y * s + dy, x * s + dx, ch));
        out.at(y, x, ch) = m;
      }
  return out;
}

enum class Op { Product = 0, Sum = 1, Max = 2 };

// op(a[y + oy][x + ox], b[y][x]) over b's size: a is read through a window
// from column ox, row oy.
inline Image referenceEltwise(const Image& a, const Image& b, Op op, int ox = 0, int oy = 0) {
  Image out{b.h, b.w, b.c, std::vector<float>(b.v.size())};
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x)
      for (int ch = 0; ch < b.c; ++ch) {
        const float p = a.at(y + oy, x + ox, ch), q = b.at(y, x, ch);
        out.at(y, x, ch) = op == Op::Product ? p * q : op == Op::Sum ? p + q : std::max(p, q);
      }
  return out;
}

// The fold factor of one channel: scale / (sqrt(variance) + 1e-6), the
// epsilon being the single-precision 1e-6 added to the square root,
// rounded to single precision.
inline float foldFactor(float scale, float variance) {
  return static_cast<float>(static_cast<double>(scale) /
                            (std::sqrt(static_cast<double>(variance)) + static_cast<double>(1e-6f)));
}

// The kernel with a batch normalisation folded in (weights x factor, bias
// - factor x mean, a missing bias taken as zero), in single precision.
inline Kernel referenceFold(Kernel k, const std::vector<float>& scales, const std::vector<float>& means,
                            const std::vector<float>& vars) {
  if (k.bias.empty()) k.bias.assign(static_cast<size_t>(k.out), 0.0f);
  const size_t row = static_cast<size_t>(k.kh) * k.kw * k.in;
  for (int o = 0; o < k.out; ++o) {
    const size_t c = static_cast<size_t>(o);
    const float f = foldFactor(scales[c], vars[c]);
    for (size_t j = 0; j < row; ++j) k.w[c * row + j] = k.w[c * row + j] * f;
    k.bias[c] = k.bias[c] - f * means[c];
  }
  return k;
}

// ---- tensors

inline Tensor toTensor(const Image& im) { return tensortest::f32(im.v, {im.h, im.w, im.c}); }
inline Tensor kernelTensor(const Kernel& k) { return tensortest::f32(k.w, {k.out, k.kh, k.kw, k.in}); }
inline Tensor floatTensor(const std::vector<float>& v) {
  return tensortest::f32(v, {static_cast<int32_t>(v.size())});
}

inline std::vector<float> floatsOf(const Tensor& t) {
  const std::vector<double> d = tensortest::values(t);
  return std::vector<float>(d.begin(), d.end());
}

inline Image fromTensor(const Tensor& t) {
  const std::vector<int32_t> s = t.shape();
  if (s.size() != 3) return {};
  return Image{s[0], s[1], s[2], floatsOf(t)};
}

// Same shape, and every value within `relative` of the reference's; the
// magnitude the tolerance scales with is at least 1 % of the reference's
// largest, since single-precision sums that nearly cancel keep the error of
// their terms.
inline ::testing::AssertionResult closeTo(const Tensor& t, const Image& ref, double relative = 1e-4) {
  if (!t) return ::testing::AssertionFailure() << "no tensor";
  const std::vector<int32_t> want{ref.h, ref.w, ref.c};
  if (t.shape() != want)
    return ::testing::AssertionFailure() << "shape " << ::testing::PrintToString(t.shape()) << ", want "
                                         << ::testing::PrintToString(want);
  const std::vector<float> got = floatsOf(t);
  double largest = 0;
  for (float r : ref.v) largest = std::max(largest, static_cast<double>(std::fabs(r)));
  for (size_t i = 0; i < got.size(); ++i) {
    const double r = ref.v[i];
    if (!(std::fabs(got[i] - r) <= relative * std::max(std::fabs(r), 0.01 * largest)))
      return ::testing::AssertionFailure() << "at " << i << ": " << got[i] << ", want " << r;
  }
  return ::testing::AssertionSuccess();
}

// ---- definition records

// A convolution record: name (empty: none), padding (empty: none) and
// activation (empty: none).
inline tessel::RecordDefinition convRecord(const std::string& name, const std::string& padding = "same",
                                           const std::string& activation = "") {
  tessel::RecordDefinition d;
  if (!name.empty()) hostrt::setField(d.record(), "name", hostrt::makeString(name));
  if (!padding.empty()) hostrt::setField(d.record(), "padding", hostrt::makeString(padding));
  if (!activation.empty()) hostrt::setField(d.record(), "activation", hostrt::makeString(activation));
  return d;
}

inline tessel::RecordDefinition with(tessel::RecordDefinition d, const char* field, Dyn value) {
  hostrt::setField(d.record(), field, std::move(value));
  return d;
}

// ---- a free-standing graph

// Owns its layers and the tensors handed to `keep`; `clear` (or the end of
// the holder) destroys the layers last-made first, then releases the
// tensors.  Tests call `clear` before the live-tensor count is checked.
class Graph {
 public:
  Graph() : input_(std::make_unique<tessel::InputLayer>(nullptr)) {}
  ~Graph() { clear(); }
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  tessel::InputLayer& input() { return *input_; }

  template <class L, class... Args>
  L& add(Args&&... args) {
    auto layer = std::make_unique<L>(std::forward<Args>(args)...);
    L& ref = *layer;
    layers_.push_back(std::move(layer));
    return ref;
  }

  Tensor keep(Tensor t) {
    tensors_.push_back(t);
    return t;
  }

  // The kernel tensor and (when `k` has one) the bias tensor, kept.
  std::vector<Tensor> weights(const Kernel& k) {
    std::vector<Tensor> w{keep(kernelTensor(k))};
    if (!k.bias.empty()) w.push_back(keep(floatTensor(k.bias)));
    return w;
  }

  // A convolution of `k` on `input`, its weights (and bias) set.
  tessel::Conv2D& conv(const std::string& name, Layer* from, const Kernel& k, const std::string& padding = "same",
                       const std::string& activation = "") {
    auto& c = add<tessel::Conv2D>(nullptr, convRecord(name, padding, activation), from);
    c.setWeights(weights(k));
    return c;
  }

  // Gives everything back and starts again with a fresh input layer.
  void clear() {
    while (!layers_.empty()) layers_.pop_back();
    input_ = std::make_unique<tessel::InputLayer>(nullptr);
    for (Tensor& t : tensors_) t.release();
    tensors_.clear();
  }

 private:
  std::unique_ptr<tessel::InputLayer> input_;
  std::vector<std::unique_ptr<Layer>> layers_;
  std::vector<Tensor> tensors_;
};

// ---- layers of a model

// A layer of `model` (which owns it), built with the model and `args`.
template <class L, class... Args>
L& addTo(tessel::Model& model, Args&&... args) {
  auto layer = std::make_shared<L>(&model, std::forward<Args>(args)...);
  model.addLayer(layer);
  return *layer;
}

}  // namespace convtest
