// The typed loop of the filter half pass (see FilterHalf.h).
#pragma once

#include <cstdint>

#include "tessel/native/filter/FilterHalf.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel {

// One instance per source element S and destination element D.  Offsets are
// 64-bit; the destination advances by rows x channels per position.
template <class S, class D>
void FilterHalfKernel(const FilterHalfJob& job) {
  const S* src = static_cast<const S*>(job.src);
  D* dst = static_cast<D*>(job.dst);
  const double* filter = job.filter;
  const double* norm = job.norm;
  const int64_t h = job.h, rows = job.rows, n = job.n, channels = job.channels;
  const int64_t dstStep = rows * channels;
  for (int64_t i = 0; i < channels; ++i) {
    for (int64_t j = 0; j < rows; ++j) {
      const S* line = src + j * n * channels + i;
      D* out = dst + j * channels + i;
      for (int64_t l = 0; l < n; ++l) {
        const int64_t first = l - h > 0 ? l - h : 0;
        const int64_t end = l + h + 1 < n ? l + h + 1 : n;
        double sum = 0.0;
        for (int64_t m = first; m < end; ++m) sum += static_cast<double>(line[m * channels]) * filter[h + m - l];
        out[l * dstStep] = convertValue<D>(sum * norm[l]);
      }
    }
  }
}

}  // namespace tessel
