// The vector form of the filter half pass.  Each line is converted to double
// once; the interior positions (every weight on the line) are summed four
// positions to a register, each lane keeping its own sum with the products
// added in weight order, so every result equals the plain kernel's bit for
// bit.  Border positions use the plain loop on the same converted line.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/filter/FilterHalf.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel {

// out[l] = (line[l - h] * filter[0] + ... + line[l + h] * filter[2h]) *
// norm[l] for h <= l < n - h, the sum starting from 0.0 and added in weight
// order.  Needs AVX.
void filterLineInteriorAvx(const double* line, int64_t n, const double* filter, int32_t h, const double* norm,
                           double* out);

using FilterLineInteriorFn = void (*)(const double*, int64_t, const double*, int32_t, const double*, double*);

// One line: borders plain, the interior through `interior`.
inline void filterLine(const double* line, int64_t n, const double* filter, int32_t h, const double* norm,
                       double* out, FilterLineInteriorFn interior) {
  for (int64_t l = 0; l < n; ++l) {
    if (l >= h && l < n - h) {
      l = n - h - 1;  // the interior comes next, in one call
      continue;
    }
    const int64_t first = l - h > 0 ? l - h : 0;
    const int64_t end = l + h + 1 < n ? l + h + 1 : n;
    double sum = 0.0;
    for (int64_t m = first; m < end; ++m) sum += line[m] * filter[h + m - l];
    out[l] = sum * norm[l];
  }
  if (n > 2 * int64_t{h}) interior(line, n, filter, h, norm, out);
}

// Lines are filtered a block of rows at a time (all channels of each row,
// about 16 lines), then written position by position, so the transposed
// destination takes runs of consecutive elements instead of one element per
// cache line.  The rows of the sums are padded apart so that reading one
// position of every line does not fall into a single cache set.
template <class S, class D, FilterLineInteriorFn Interior>
void FilterHalfLineKernel(const FilterHalfJob& job) {
  const S* src = static_cast<const S*>(job.src);
  D* dst = static_cast<D*>(job.dst);
  const int64_t rows = job.rows, n = job.n, channels = job.channels;
  const int64_t dstStep = rows * channels;
  const int64_t blockRows = channels >= 16 ? 1 : 16 / channels;
  const int64_t pitch = n + 8;
  std::vector<double> line(static_cast<size_t>(n));
  std::vector<double> sums(static_cast<size_t>(blockRows * channels * pitch));
  for (int64_t j0 = 0; j0 < rows; j0 += blockRows) {
    const int64_t count = rows - j0 < blockRows ? rows - j0 : blockRows;
    for (int64_t r = 0; r < count; ++r)
      for (int64_t i = 0; i < channels; ++i) {
        const S* in = src + (j0 + r) * n * channels + i;
        for (int64_t m = 0; m < n; ++m) line[static_cast<size_t>(m)] = static_cast<double>(in[m * channels]);
        filterLine(line.data(), n, job.filter, job.h, job.norm, sums.data() + (r * channels + i) * pitch, Interior);
      }
    // Line (r, i) goes to elements (l x rows + j0 + r) x channels + i.
    const int64_t width = count * channels;
    for (int64_t l = 0; l < n; ++l) {
      D* out = dst + l * dstStep + j0 * channels;
      const double* column = sums.data() + l;
      for (int64_t k = 0; k < width; ++k) out[k] = convertValue<D>(column[k * pitch]);
    }
  }
}

// The vector kernel of a type pair; null for a type outside the ten served.
FilterHalfFn findFilterHalfVectorKernel(TensorType src, TensorType dst);

}  // namespace tessel
