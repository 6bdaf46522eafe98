// The smoothing of the point detector: 11 Gaussian taps of sigma 2.2
// (exp(-i^2 / sigma^2), centre 1), per-position norms that renormalise at
// the borders, and a Float32 map of values in 0 .. 1.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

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

}  // namespace filterbench
