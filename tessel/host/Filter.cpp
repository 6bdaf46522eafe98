/*
 * Smooths images of one fixed size with a separable Gaussian. The constructor derives the weights
 * and the border factors for both axes once, and run() passes them to two native passes through a
 * transposed intermediate. That intermediate is the caller's or a cached one, which is replaced
 * when its shape no longer fits, for instance after a change of channel count.
 */
#include "tessel/host/Filter.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tessel/host/DataType.h"

namespace tessel {

namespace {

// Beyond this radius a weight table would not fit memory anyway; the limit
// also keeps the radius's conversion to an integer defined.
constexpr double kMaxRadius = 1 << 20;

int radiusOf(double sigma) {
  // Written as negated comparisons so that NaN fails the first and infinity the second.
  if (!(sigma > 0) || !(sigma * 2.5 < kMaxRadius)) throw Error("Filter - invalid sigma");
  return static_cast<int>(sigma * 2.5);
}

// For sigma 2 the radius is 5, giving 11 weights from exp(-6.25), about 0.002, at the ends to 1 at
// index 5.
std::vector<double> weights(double sigma) {
  const int r = radiusOf(sigma);
  const double scale = -1.0 / (sigma * sigma);
  std::vector<double> w;
  w.reserve(static_cast<size_t>(2 * r + 1));
  for (int i = -r; i <= r; ++i) w.push_back(std::exp(static_cast<double>(i * i) * scale));
  return w;
}

hostrt::Dyn doubles(const std::vector<double>& v) { return hostrt::makeTyped<hostrt::DoubleArray>(v); }

}  // namespace

// Members are initialised in declaration order: coeffs must stay declared ahead of the norms, and
// those ahead of the host arrays built from them.
Filter::Filter(int w, int h, double sigma)
    : srcW(w),
      srcH(h),
      coeffs(weights(sigma)),
      normX(calcNorm(coeffs, radiusOf(sigma), w)),
      normY(calcNorm(coeffs, radiusOf(sigma), h)),
      coeffsHost_(doubles(coeffs)),
      normXHost_(doubles(normX)),
      normYHost_(doubles(normY)) {}

std::vector<double> Filter::calcNorm(const std::vector<double>& coeffs, int radius, int size) {
  std::vector<double> norm;
  norm.reserve(static_cast<size_t>(std::max(size, 0)));
  for (int i = 0; i < size; ++i) {
    const int lo = std::max(i - radius, 0);
    const int hi = std::min(i + radius + 1, size);
    // lo > 0 means i > radius, so the place before also had its full window and norm is not empty.
    // With radius 1 and size 5, only i = 2 takes this path and copies the factor of i = 1.
    if (lo > 0 && hi < size) {
      // The whole window lies inside the line: the factor of the place before.
      norm.push_back(norm.back());
      continue;
    }
    double s = 0;
    // The index is the offset from i moved by radius, so j = i picks the centre weight.
    for (int j = lo; j < hi; ++j) s += coeffs[static_cast<size_t>(radius + j - i)];
    norm.push_back(s > 0 ? 1.0 / s : 1.0);
  }
  return norm;
}

Tensor Filter::run(const Tensor& src, const Tensor& dest, const Tensor& temp, bool inPlace) {
  if (src.width() != srcW || src.height() != srcH)
    throw Error("Expected " + std::to_string(srcW) + " x " + std::to_string(srcH) + " image");
  const int channels = src.imageChannels();

  Tensor intermediate = temp;
  if (intermediate) {
    // Width and height are compared crosswise because the first pass writes its output transposed.
    if (intermediate.width() != srcH || intermediate.height() != srcW || intermediate.imageChannels() != channels)
      throw Error("Invalid temp buffer size");
  } else {
    if (tempBuf && (tempBuf.width() != srcH || tempBuf.height() != srcW || tempBuf.imageChannels() != channels)) {
      tempBuf.release();
      tempBuf = {};
    }
    // Kept out of the thread's scope: the filter owns it across scopes.
    if (!tempBuf) tempBuf = Tensor::empty(DataType::Float32, intList({srcW, srcH, channels})).unscope();
    intermediate = tempBuf;
  }

  src.runFilter(intermediate, coeffsHost_, normXHost_);

  // The second pass may overwrite src because it reads only the intermediate. With inPlace, the
  // default, a given dest is ignored.
  Tensor destination = src;
  if (!inPlace) {
    if (dest) {
      if (dest.width() != srcW || dest.height() != srcH || dest.imageChannels() != channels)
        throw Error("Invalid dest buffer size");
      destination = dest;
    } else {
      destination = Tensor::empty(src.type(), intList({srcH, srcW, channels}));
    }
  }
  try {
    intermediate.runFilter(destination, coeffsHost_, normYHost_);
  } catch (...) {
    // Only a destination created here is released; src and dest belong to the caller.
    if (!inPlace && !dest) destination.release();
    throw;
  }
  return destination;
}

}  // namespace tessel
