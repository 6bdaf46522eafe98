// The Gaussian extraction written out from its rule in the layer's own
// precision and compared bit for bit: the automatic transform from the
// input size (single-precision products of whole-number halves), unit
// steps and kernel sigmas from the transform, taps from float(i * i) times
// alpha and scaled by sqrt(gain) / their float sum, pass 1's line of
// bilinear samples (the last pixel from size - 2 on) filtered by a float
// sum in tap order, pass 2's interpolated rows summed in double.  Explicit
// transforms (a mirror, a shear, a half-pixel shift, the identity of a
// plain filter) and automatic ones (rotated, up and down), Float32 and
// bytes, one to four channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "LayerTestSupport.h"
#include "tessel/native/layers/GaussianExtract.h"

using namespace tessel;

// Named: the area's test files are compiled in batches.
namespace gaussianrule {

using V = std::vector<float>;

struct Settings {
  int64_t h, w, c, tw, th;
  float gain, sigmaX, sigmaY;
  double rotation;
  bool explicitTransform;
  float t[6];  // a, b, c, d, tx, ty when explicit
};

// sqrt(p^2 + q^2), the squares summed in float.
double normOf(float p, float q) { return std::sqrt(static_cast<double>(p * p + q * q)); }

V kernelFor(float sigma, float gain) {
  const int64_t radius = std::max<int64_t>(1, static_cast<int64_t>(std::trunc(std::trunc(double(sigma)) * 2.5)));
  const float alpha = static_cast<float>(-0.5 / static_cast<double>(sigma * sigma));
  V taps;
  float sum = 0;
  for (int64_t i = -radius; i <= radius; ++i) {
    taps.push_back(static_cast<float>(std::exp(static_cast<double>(static_cast<float>(i * i) * alpha))));
    sum += taps.back();
  }
  const float scale = static_cast<float>(std::sqrt(static_cast<double>(gain)) / static_cast<double>(sum));
  for (float& t : taps) t *= scale;
  return taps;
}

// One axis of a sample: below 0 the first pixel, from size - 2 on the last,
// each without a second weight.
void axisOf(float p, int64_t size, int64_t& i0, int64_t& i1, float& weight) {
  if (!(p >= 0)) {
    i0 = i1 = 0, weight = 0;
  } else if (static_cast<int64_t>(p) + 1 >= size - 1) {
    i0 = i1 = size - 1, weight = 0;
  } else {
    i0 = static_cast<int64_t>(p), i1 = i0 + 1, weight = p - static_cast<float>(i0);
  }
}

V extractByTheRule(const V& in, const Settings& s) {
  const int64_t H = s.h, W = s.w, C = s.c, tw = s.tw, th = s.th;
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  if (s.explicitTransform) {
    a = s.t[0], b = s.t[1], c = s.t[2], d = s.t[3], tx = s.t[4], ty = s.t[5];
  } else if (s.sigmaX < 0 || s.sigmaY < 0) {
    const double phi = -s.rotation, m = double(W) / double(tw), o = double(H) / double(th);
    a = static_cast<float>(std::cos(phi) * m), b = static_cast<float>(std::sin(phi) * m);
    c = static_cast<float>(-std::sin(phi) * o), d = static_cast<float>(std::cos(phi) * o);
    tx = static_cast<float>(W / 2) - (static_cast<float>(th / 2) * b + static_cast<float>(tw / 2) * a);
    ty = static_cast<float>(H / 2) - (static_cast<float>(th / 2) * d + static_cast<float>(tw / 2) * c);
  }
  const double vScale = 1.0 / normOf(b, d), uScale = 1.0 / normOf(a, c);
  const float vx = static_cast<float>(b * vScale), vy = static_cast<float>(d * vScale);
  const float ux = static_cast<float>(a * uScale), uy = static_cast<float>(c * uScale);
  const V k1 = kernelFor(s.sigmaX > 0 ? s.sigmaX : static_cast<float>(double(static_cast<float>(normOf(a, b))) * 0.71),
                         s.gain);
  const V k2 = kernelFor(s.sigmaY > 0 ? s.sigmaY : static_cast<float>(double(static_cast<float>(normOf(c, d))) * 0.71),
                         s.gain);
  const int64_t r1 = static_cast<int64_t>(k1.size() / 2), r2 = static_cast<int64_t>(k2.size() / 2);
  const double L = normOf(a, c), M = normOf(b, d);
  const int64_t rows = static_cast<int64_t>(std::trunc(double(th - 1) * M + 1)) + static_cast<int64_t>(k2.size());
  const int64_t n = 2 * r1 + 1 + static_cast<int64_t>(std::trunc(double(tw - 1) * L));
  auto p = [&](int64_t y, int64_t x, int64_t ch) { return in[static_cast<size_t>((y * W + x) * C + ch)]; };

  V mid(static_cast<size_t>(tw * rows * C)), line(static_cast<size_t>(n * C));
  for (int64_t l = 0; l < rows; ++l) {
    float X = tx - static_cast<float>(r1) * ux + static_cast<float>(l - r2) * vx;
    float Y = ty - static_cast<float>(r1) * uy + static_cast<float>(l - r2) * vy;
    for (int64_t i = 0; i < n; ++i, X += ux, Y += uy) {
      int64_t x0, x1, y0, y1;
      float wx, wy;
      axisOf(X, W, x0, x1, wx);
      axisOf(Y, H, y0, y1, wy);
      for (int64_t ch = 0; ch < C; ++ch) {
        const float top = p(y0, x0, ch) + (p(y0, x1, ch) - p(y0, x0, ch)) * wx;
        const float bottom = p(y1, x0, ch) + (p(y1, x1, ch) - p(y1, x0, ch)) * wx;
        line[static_cast<size_t>(i * C + ch)] = top + (bottom - top) * wy;
      }
    }
    for (int64_t j = 0; j < tw; ++j) {
      const int64_t start = static_cast<int64_t>(double(j) * L);
      for (int64_t ch = 0; ch < C; ++ch) {
        float sum = 0;
        for (size_t k = 0; k < k1.size(); ++k) sum += line[static_cast<size_t>((start + int64_t(k)) * C + ch)] * k1[k];
        mid[static_cast<size_t>((j * rows + l) * C + ch)] = sum;
      }
    }
  }
  V out(static_cast<size_t>(th * tw * C));
  for (int64_t e = 0; e < tw; ++e)
    for (int64_t i = 0; i < th; ++i) {
      const float position = static_cast<float>(double(i) * M);
      const int64_t r0 = static_cast<int64_t>(position);
      const float f = position - static_cast<float>(r0);
      for (int64_t ch = 0; ch < C; ++ch) {
        double sum = 0;
        for (size_t k = 0; k < k2.size(); ++k) {
          const int64_t lo = r0 + int64_t(k), hi = std::min(lo + 1, rows - 1);
          const float p0 = mid[static_cast<size_t>((e * rows + lo) * C + ch)];
          const float p1 = mid[static_cast<size_t>((e * rows + hi) * C + ch)];
          sum += static_cast<double>(((p1 - p0) * f + p0) * k2[k]);
        }
        out[static_cast<size_t>((i * tw + e) * C + ch)] = static_cast<float>(sum);
      }
    }
  return out;
}

}  // namespace gaussianrule

TEST(GaussianExtractRule, EveryOutputHasTheRulesBits) {
  using namespace gaussianrule;
  const Settings cases[] = {
      {24, 32, 1, 32, 24, 1, 2.2f, 2.2f, 0, true, {1, 0, 0, 1, 0, 0}},            // a plain filter
      {20, 20, 3, 10, 10, 1, -1, -1, 0, true, {-1.5f, 0, 0, 2, 18, 0}},          // mirrored
      {20, 25, 1, 8, 9, 1, 1.2f, -1, 0, true, {0.8f, 0.3f, -0.2f, 1.1f, 2, 3}},  // sheared
      {9, 9, 4, 9, 9, 1, 0.6f, 0.6f, 0, true, {1, 0, 0, 1, 0.5f, 0.25f}},        // half a pixel on
      {20, 17, 1, 7, 5, 1, -1, -1, 0, false, {}},                                // automatic, down
      {13, 9, 3, 6, 9, 2, -1, -1, 0.3, false, {}},                               // rotated, gain 2
      {37, 41, 3, 40, 33, 1, -1, -1, 0, false, {}},                              // up
      {30, 30, 3, 11, 7, 1, -1, 2.2f, -0.7, false, {}},                          // one sigma given
      {33, 70, 2, 17, 6, 0.5f, -1, -1, 0, false, {}},                            // two channels
      {1, 1, 1, 3, 2, 1, -1, -1, 0, false, {}},                                  // one pixel
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  for (const Settings& s : cases)
    for (bool bytes : {false, true}) {
      SCOPED_TRACE(testing::Message() << s.h << "x" << s.w << "x" << s.c << " -> " << s.tw << "x" << s.th
                                      << (bytes ? " bytes" : " floats"));
      V in(static_cast<size_t>(s.h * s.w * s.c));
      for (float& v : in) v = bytes ? std::floor(value(rng)) : value(rng);
      Ref<GaussianExtractLayer> layer(
          GaussianExtractLayer::create(static_cast<int32_t>(s.tw), static_cast<int32_t>(s.th), s.gain, s.sigmaX,
                                       s.sigmaY, s.rotation));
      if (s.explicitTransform) layer->setTransform(s.t[0], s.t[1], s.t[2], s.t[3], s.t[4], s.t[5]);
      Ref<Tensor> input;
      if (bytes) {
        std::vector<uint8_t> b(in.size());
        for (size_t i = 0; i < in.size(); ++i) b[i] = static_cast<uint8_t>(in[i]);
        input = layertest::tensorOf<uint8_t>({s.h, s.w, s.c}, b);
      } else {
        input = layertest::tensorOf<float>({s.h, s.w, s.c}, in);
      }
      const V got = layertest::valuesOf<float>(*layer->run(input, nullptr));
      EXPECT_TRUE(layertest::sameBits(got, extractByTheRule(in, s)));
    }
}
