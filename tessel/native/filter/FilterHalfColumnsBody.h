// The column sums of the filter half pass (FilterHalfColumns.h), written
// once over a vector type Vec of Vec::width double lanes.  Vec has:
// zero(), broadcast(double), load (unaligned), add, mul (each rounded: no
// fused multiply-add) and store into float and double (the float store
// rounds as the scalar cast does).
//
// Included by the files compiled for the vector sets, after every other
// header and inside their target region: templates only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "tessel/native/filter/FilterHalfColumns.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel {

// The first `count` lanes of v into `at`: whole registers of Float32 and
// Float64 directly, anything else through `convertValue`.
template <class Vec, class D>
inline void storeFilterLanes(D* at, typename Vec::Reg v, int64_t count) {
  if constexpr (std::is_same_v<D, float> || std::is_same_v<D, double>) {
    if (count == Vec::width) {
      Vec::store(at, v);
      return;
    }
  }
  double lanes[Vec::width];
  Vec::store(lanes, v);
  for (int64_t k = 0; k < count; ++k) at[k] = convertValue<D>(lanes[k]);
}

// `Positions` consecutive interior positions of `Registers` side-by-side
// registers of lanes: the same products added in the same order per lane,
// the sums independent, so a step is bound by the adders' throughput
// rather than by one chain of 2h + 1 additions, and a position's registers
// are stored together (one run of the destination).  `window` is the block
// at the first position's first tap; `count` is the lanes of the last
// register that are written.
template <class Vec, int Positions, int Registers, class D>
inline void filterColumnsInterior(const double* window, int64_t stride, int64_t taps, const double* filter,
                                  const double* norm, D* out, int64_t dstStep, int64_t count) {
  // The loops over positions and registers unrolled: the sums stay in
  // registers.
  typename Vec::Reg a[Positions][Registers];
#pragma GCC unroll 16
  for (int p = 0; p < Positions; ++p)
#pragma GCC unroll 16
    for (int g = 0; g < Registers; ++g) a[p][g] = Vec::zero();
  for (int64_t t = 0; t < taps; ++t) {
    const typename Vec::Reg w = Vec::broadcast(filter[t]);
    const double* at = window + t * stride;
#pragma GCC unroll 16
    for (int p = 0; p < Positions; ++p)
#pragma GCC unroll 16
      for (int g = 0; g < Registers; ++g)
        a[p][g] = Vec::add(a[p][g], Vec::mul(Vec::load(at + p * stride + g * Vec::width), w));
  }
#pragma GCC unroll 16
  for (int p = 0; p < Positions; ++p) {
    const typename Vec::Reg factor = Vec::broadcast(norm[p]);
#pragma GCC unroll 16
    for (int g = 0; g < Registers; ++g)
      storeFilterLanes<Vec>(out + p * dstStep + g * Vec::width, Vec::mul(a[p][g], factor),
                            g + 1 < Registers ? Vec::width : count);
  }
}

// One position with its own range of places (a border, or an interior
// position left over from the steps).
template <class Vec, class D>
inline void filterColumnsOne(const FilterColumnsJob& job, int64_t l, D* out) {
  const int64_t h = job.h, n = job.n, stride = job.stride;
  const int64_t first = l - h > 0 ? l - h : 0;
  const int64_t end = l + h + 1 < n ? l + h + 1 : n;
  const typename Vec::Reg factor = Vec::broadcast(job.norm[l]);
  for (int64_t c = 0; c < job.lanes; c += Vec::width) {
    typename Vec::Reg a = Vec::zero();
    for (int64_t m = first; m < end; ++m)
      a = Vec::add(a, Vec::mul(Vec::load(job.block + m * stride + c), Vec::broadcast(job.filter[h + m - l])));
    const int64_t count = job.lanes - c < Vec::width ? job.lanes - c : Vec::width;
    storeFilterLanes<Vec>(out + l * job.dstStep + c, Vec::mul(a, factor), count);
  }
}

// Through the interior `Positions` positions a step, two registers of
// lanes at a time (then one); elsewhere one position at a time.
template <class Vec, class D>
void filterColumnsWith(const FilterColumnsJob& job) {
  constexpr int kPositions = Vec::width == 8 ? 8 : 4;
  const int64_t h = job.h, n = job.n, stride = job.stride, taps = 2 * int64_t{job.h} + 1;
  D* out = static_cast<D*>(job.out);
  int64_t l = 0;
  for (; l < n && l < h; ++l) filterColumnsOne<Vec>(job, l, out);
  for (; l + kPositions <= n - h; l += kPositions) {
    const double* window = job.block + (l - h) * stride;
    D* at = out + l * job.dstStep;
    int64_t c = 0;
    for (; c + 2 * Vec::width < job.lanes + Vec::width; c += 2 * Vec::width)
      filterColumnsInterior<Vec, kPositions, 2>(window + c, stride, taps, job.filter, job.norm + l, at + c,
                                                job.dstStep, std::min<int64_t>(job.lanes - c - Vec::width, Vec::width));
    if (c < job.lanes)
      filterColumnsInterior<Vec, kPositions, 1>(window + c, stride, taps, job.filter, job.norm + l, at + c,
                                                job.dstStep, std::min<int64_t>(job.lanes - c, Vec::width));
  }
  for (; l < n; ++l) filterColumnsOne<Vec>(job, l, out);
}

}  // namespace tessel

// The entry point FILTER_COLUMNS_NAME<D> of a vector set over its lanes
// type, defined and instantiated for the eight destination forms (used
// inside namespace tessel, in the set's target region, with
// FILTER_COLUMNS_NAME defined as the entry point's name).
#define FILTER_COLUMNS_INSTANCE(D) template void FILTER_COLUMNS_NAME<D>(const FilterColumnsJob&);
#define FILTER_COLUMNS_ENTRY(Lanes)                    \
  template <class D>                                   \
  void FILTER_COLUMNS_NAME(const FilterColumnsJob& job) { \
    filterColumnsWith<Lanes, D>(job);                  \
  }                                                    \
  FILTER_DESTINATION_FORMS(FILTER_COLUMNS_INSTANCE)
