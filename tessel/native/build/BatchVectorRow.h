// The rows of the batch builder's vector form: the row record, the plain
// operations on the sampling tables (the tail of every vector row and the
// rows near the source's end), and the AVX-512 row of byte windows.
#pragma once

#include <cstdint>

#include "tessel/native/build/BatchKernels.h"
#include "tessel/native/build/BatchSampleTables.h"

namespace tessel {

// A scaling table whose every entry is float(i * scale + offset) in double
// precision, i the byte (the gamma-1 tables of modes 0 to 4): the vector
// rows compute such entries instead of looking them up.
struct AffineTable {
  bool holds = false;
  double scale = 0, offset = 0;
};

// One destination row.
template <class D, class S>
struct RowJob {
  const S* top;     // base of the offsets in the tables
  const S* bottom;  // base of the row below (rows sampled per row only)
  const RowSampleTables* t;
  double fy;  // the row's fraction (rows sampled per row only)
  int64_t count;
  D* out;
  const float* table;
  AffineTable affine;  // the table's form (table rows only)
  double off, scale;
  int32_t shift;  // packed bytes: bits from a sample to its right neighbour
  double alpha;   // blend weight (Blend rows only)
  // The next destination row's source rows (rows sampled per row; null when
  // there is none): touched ahead while this row is built, so their reads
  // do not wait on memory.
  const S* nextTop = nullptr;
  const S* nextBottom = nullptr;
};

// Asks for the cache line of the next row's source at `offset` from its
// bases.
template <class S>
inline void touchNextRows(const S* nextTop, const S* nextBottom, int64_t offset) {
  __builtin_prefetch(nextTop + offset, 0, 2);
  __builtin_prefetch(nextBottom + offset, 0, 2);
}

// The plain kernel's operations on the tables, elements [from, to); with
// Blend over the values `out` holds.
template <class D, class S, bool Table, bool Linear, bool PerElementY, bool Blend>
void rowPlain(const RowJob<D, S>& job, int64_t from, int64_t to) {
  const RowSampleTables& t = *job.t;
  for (int64_t j = from; j < to; ++j) {
    if (!t.keep[j]) {
      job.out[j] = valueOutside<D, Blend>(job.out[j], job.alpha);
      continue;
    }
    const S* p00 = job.top + t.first[j];
    double v;
    if constexpr (Linear) {
      const S* p10 = PerElementY ? p00 + t.down[j] : job.bottom + t.first[j];
      const double fy = PerElementY ? t.fy[j] : job.fy;
      const double top = lerpChannel(p00, p00 + t.right[j], t.fx[j]);
      const double bottom = lerpChannel(p10, p10 + t.right[j], t.fx[j]);
      v = top + (bottom - top) * fy;
    } else {
      v = static_cast<double>(*p00);
    }
    job.out[j] = valueWritten<D, Table, Linear, Blend>(v, job.out[j], job.table, job.off, job.scale, job.alpha);
  }
}

// Whether the AVX-512 row may run: AVX-512 Foundation (and no test has
// switched it off) with the byte and byte-permutation extensions.
bool cpuHasAvx512ByteWindows();

// A row sampled per row from a byte source, overwriting, sixteen elements a step, read
// through the windows of `fillSampleWindows16`.  Instantiated for Float32
// (with and without the table) and UInt8 destinations.
template <class D, bool Table, bool Linear>
void rowAvx512(const RowJob<D, uint8_t>& job);

}  // namespace tessel
