// The smoothing of the point detector: 11 Gaussian taps of sigma 2.2
// (exp(-i^2 / sigma^2), centre 1), per-position norms that renormalise at
// the borders, and a Float32 map of values in 0 .. 1.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tessel/native/filter/FilterHalf.h"

namespace filterbench {

constexpr double kSigma = 2.2;

inline std::vector<double> gaussianTaps() {
  const int r = static_cast<int>(kSigma * 2.5);
  const double scale = -1.0 / (kSigma * kSigma);
  std::vector<double> taps;
  for (int i = -r; i <= r; ++i) taps.push_back(std::exp(static_cast<double>(i * i) * scale));
  return taps;
}

// The reciprocal of the sum of the weights whose places lie on a line of
// `size` samples, per position.
inline std::vector<double> borderNorms(const std::vector<double>& taps, int64_t size) {
  const int64_t r = static_cast<int64_t>(taps.size() / 2);
  std::vector<double> norm(static_cast<size_t>(size));
  for (int64_t l = 0; l < size; ++l) {
    double sum = 0.0;
    for (int64_t t = -r; t <= r; ++t)
      if (l + t >= 0 && l + t < size) sum += taps[static_cast<size_t>(t + r)];
    norm[static_cast<size_t>(l)] = 1.0 / sum;
  }
  return norm;
}

inline std::vector<float> randomMap(int64_t count) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> v(static_cast<size_t>(count));
  for (auto& x : v) x = u(rng);
  return v;
}

// Two filter half passes of one kernel over a Float32 map [H, W, C]: along
// the width into a transposed [W, H, C] buffer, then along the height back.
struct TwoPasses {
  int32_t height, width, channels;
  tessel::FilterHalfFn kernel;
  std::vector<float> src, temp, dst;
  std::vector<double> taps, normX, normY;

  TwoPasses(int32_t height_, int32_t width_, int32_t channels_, tessel::FilterHalfFn kernel_)
      : height(height_), width(width_), channels(channels_), kernel(kernel_),
        src(randomMap(int64_t{height} * width * channels)), temp(src.size()), dst(src.size()),
        taps(gaussianTaps()), normX(borderNorms(taps, width)), normY(borderNorms(taps, height)) {}
  void run() {
    const int32_t h = static_cast<int32_t>(taps.size() / 2);
    kernel({src.data(), temp.data(), taps.data(), normX.data(), h, height, width, channels});
    kernel({temp.data(), dst.data(), taps.data(), normY.data(), h, width, height, channels});
  }
};

}  // namespace filterbench
