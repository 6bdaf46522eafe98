// A truncated Gaussian along both axes of images of one fixed size, with the
// weights renormalised at the borders so that a constant image stays
// constant up to its edges.  Each run is two native half passes: along the
// width into a transposed Float32 intermediate [srcW, srcH, channels], then
// along the height back into the source's layout.
//
// Weights are exp(-i²/sigma²) for |i| <= r = trunc(2.5·sigma), centre 1.
// Not safe for concurrent runs: runs without a caller's `temp` share the
// cached intermediate.
#pragma once

#include <vector>

#include "hostrt/Value.h"
#include "tessel/host/Tensor.h"

namespace tessel {

class Filter {
 public:
  // Fails "Filter - invalid sigma" for a sigma that is not a positive finite
  // number of reasonable size.
  Filter(int srcW, int srcH, double sigma);

  // `size` factors for lines of `size` samples: the reciprocal of the sum of
  // the weights whose places lie inside the line (1 when that sum is 0).
  static std::vector<double> calcNorm(const std::vector<double>& coeffs, int radius, int size);

  // Filters `src` ([srcH, srcW] or [srcH, srcW, channels]) and answers the
  // tensor holding the result: `src` in place, else `dest` or a new
  // [srcH, srcW, channels] tensor of the source's type.
  Tensor run(const Tensor& src, const Tensor& dest = {}, const Tensor& temp = {}, bool inPlace = true);

  const int srcW;
  const int srcH;
  const std::vector<double> coeffs;
  const std::vector<double> normX;
  const std::vector<double> normY;
  // The cached intermediate, made by the first run without a `temp`.
  Tensor tempBuf;

 private:
  // The same tables as host arrays, made once for the primitive.
  hostrt::Dyn coeffsHost_;
  hostrt::Dyn normXHost_;
  hostrt::Dyn normYHost_;
};

}  // namespace tessel
