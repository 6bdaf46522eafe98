// The vector form of the value kernels: the row loop with its sampling
// tables and the AVX2 row (eight elements a step: byte rows sampled per row
// read as the shuffled blocks of their pixels (three or four channels) or
// shuffled windows of the source row, everything else gathered; the gamma-1
// scaling tables computed, others gathered; overwriting or blending).
// Overwriting byte rows sampled per row take the AVX-512 row
// (BatchVectorAvx512.cpp) where the processor has it; the plain row on the
// same tables (BatchVectorRow.h) finishes every vector row and takes the
// rows whose wide reads could pass the end of the source.  Rows sampled per
// row touch the next row's source rows ahead, so they do not wait on memory.
#include "tessel/native/build/BatchVector.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "tessel/native/build/BatchSampleTables.h"
#include "tessel/native/build/BatchVectorRow.h"
#include "tessel/native/core/ProcessorFeatures.h"

namespace tessel {
namespace {

#define TESSEL_AVX2_STEP __attribute__((target("avx2"), always_inline)) inline

// Eight doubles in two registers.
struct Lanes {
  __m256d lo, hi;
};

TESSEL_AVX2_STEP Lanes widen(__m256i v) {
  return {_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1))};
}
TESSEL_AVX2_STEP Lanes widen(__m256 v) {
  return {_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))};
}
TESSEL_AVX2_STEP Lanes loadLanes(const double* p) { return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)}; }
TESSEL_AVX2_STEP __m256i load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
// a + d * f, lane by lane.
TESSEL_AVX2_STEP Lanes lerp(const Lanes& a, const Lanes& d, const Lanes& f) {
  return {_mm256_add_pd(a.lo, _mm256_mul_pd(d.lo, f.lo)), _mm256_add_pd(a.hi, _mm256_mul_pd(d.hi, f.hi))};
}
TESSEL_AVX2_STEP __m256i truncated(const Lanes& v) {
  // Out of range and NaN give INT32_MIN, as truncToInt32.
  return _mm256_set_m128i(_mm256_cvttpd_epi32(v.hi), _mm256_cvttpd_epi32(v.lo));
}

// Eight samples `a` and, bilinear, their differences `d` to the right
// neighbours (bytes exactly as integers, Float32 in single precision as the
// plain kernel forms them), widened to double.
template <class S, bool Linear, bool Packed>
TESSEL_AVX2_STEP void fetch(const S* base, __m256i idx, __m256i right, __m128i shift, Lanes& a, Lanes& d) {
  if constexpr (sizeof(S) == 1) {
    const int* words = reinterpret_cast<const int*>(base);
    const __m256i byte = _mm256_set1_epi32(0xff);
    const __m256i g = _mm256_i32gather_epi32(words, idx, 1);
    const __m256i p0 = _mm256_and_si256(g, byte);
    a = widen(p0);
    if constexpr (Linear) {
      __m256i p1;
      if constexpr (Packed) {
        p1 = _mm256_and_si256(_mm256_srl_epi32(g, shift), byte);
      } else {
        p1 = _mm256_and_si256(_mm256_i32gather_epi32(words, _mm256_add_epi32(idx, right), 1), byte);
      }
      d = widen(_mm256_sub_epi32(p1, p0));
    }
  } else {
    const __m256 p0 = _mm256_i32gather_ps(base, idx, 4);
    a = widen(p0);
    if constexpr (Linear) {
      const __m256 p1 = _mm256_i32gather_ps(base, _mm256_add_epi32(idx, right), 4);
      d = widen(_mm256_sub_ps(p1, p0));
    }
  }
}

// Eight byte samples and, bilinear, their differences to the right
// neighbours from one window of the source row (see SampleWindow).
template <bool Linear>
TESSEL_AVX2_STEP void fetchWindow(const uint8_t* base, SampleWindow window, const uint8_t* control, Lanes& a,
                                  Lanes& d) {
  __m128i w = _mm_setzero_si128();
  const uint8_t* p = base + window.start;
  for (int32_t i = 0; i < window.chunks; ++i)
    w = _mm_or_si128(w, _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(control + 16 * i))));
  const __m256i p0 = _mm256_cvtepu8_epi32(w);
  a = widen(p0);
  if constexpr (Linear) d = widen(_mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(w, 8)), p0));
}

// The same from the pixel blocks of one group (see kBlockPixels).
template <bool Linear>
TESSEL_AVX2_STEP void fetchBlocks(const uint8_t* base, const int32_t* block, const uint8_t* control, Lanes& a,
                                  Lanes& d) {
  const auto pair = [&](int q) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + block[q]));
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(base + block[q + 1])));
  };
  const __m128i w =
      _mm_or_si128(_mm_shuffle_epi8(pair(0), _mm_loadu_si128(reinterpret_cast<const __m128i*>(control))),
                   _mm_shuffle_epi8(pair(2), _mm_loadu_si128(reinterpret_cast<const __m128i*>(control + 16))));
  const __m256i p0 = _mm256_cvtepu8_epi32(w);
  a = widen(p0);
  if constexpr (Linear) d = widen(_mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(w, 8)), p0));
}

// The scaling table's entries for eight sampled values: computed where the
// table is affine, gathered otherwise.  A byte source's value lies in
// [0, 255] (a byte, or a blend of bytes with weights in [0, 1)), so
// rounding it toward zero gives the table index.
struct TableLookup {
  const float* table;
  bool affine;
  __m256d scale, offset;
};
TESSEL_AVX2_STEP __m256 affineEntries(const Lanes& index, __m256d scale, __m256d offset) {
  return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(index.hi, scale), offset)),
                         _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(index.lo, scale), offset)));
}
TESSEL_AVX2_STEP __m256 tableEntries(const TableLookup& t, const Lanes& v) {
  if (t.affine) {
    constexpr int kTowardZero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    return affineEntries({_mm256_round_pd(v.lo, kTowardZero), _mm256_round_pd(v.hi, kTowardZero)}, t.scale,
                         t.offset);
  }
  return _mm256_i32gather_ps(t.table, _mm256_and_si256(truncated(v), _mm256_set1_epi32(0xff)), 4);
}

// The affine form of `table`, if it has one of the program's: checked entry
// by entry with the very operations of the rows, once per table and thread
// (the cached tables are never freed or changed, so a pointer names one
// table for the life of the process).
__attribute__((target("avx2"))) AffineTable affineForm(const float* table) {
  thread_local const float* last = nullptr;
  thread_local AffineTable lastForm;
  if (table == last) return lastForm;
  static constexpr double kForms[][2] = {
      {1.0 / 255.0, -0.5}, {1.0 / 255.0, -0.501960813999176}, {1.0 / 255.0, 0.0}, {1.0, 0.0}};
  AffineTable form;
  for (const auto& [scale, offset] : kForms) {
    bool equal = true;
    for (int i = 0; i < 256 && equal; i += 8) {
      const Lanes index = widen(_mm256_add_epi32(_mm256_set1_epi32(i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
      const __m256i entries =
          _mm256_castps_si256(affineEntries(index, _mm256_set1_pd(scale), _mm256_set1_pd(offset)));
      const __m256i same = _mm256_cmpeq_epi32(entries, load(reinterpret_cast<const int32_t*>(table + i)));
      equal = _mm256_movemask_epi8(same) == -1;
    }
    if (equal) {
      form = {true, scale, offset};
      break;
    }
  }
  last = table;
  lastForm = form;
  return form;
}

// Converts and writes eight values; elements whose `keep` lane is 0 get 0.
template <class D, bool Table>
TESSEL_AVX2_STEP void store(D* out, const Lanes& v, __m256i keep, const TableLookup& table, __m256d off,
                           __m256d scale) {
  if constexpr (Table) {
    static_assert(sizeof(D) == 4, "the scaling table gives Float32");
    const __m256 r = tableEntries(table, v);
    _mm256_storeu_ps(out, _mm256_and_ps(r, _mm256_castsi256_ps(keep)));
  } else {
    const Lanes w = {_mm256_mul_pd(_mm256_sub_pd(v.lo, off), scale), _mm256_mul_pd(_mm256_sub_pd(v.hi, off), scale)};
    if constexpr (sizeof(D) == 4) {
      const __m256 r = _mm256_set_m128(_mm256_cvtpd_ps(w.hi), _mm256_cvtpd_ps(w.lo));
      _mm256_storeu_ps(out, _mm256_and_ps(r, _mm256_castsi256_ps(keep)));
    } else {
      const __m256i i = _mm256_and_si256(_mm256_and_si256(truncated(w), _mm256_set1_epi32(0xff)), keep);
      const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
    }
  }
}

// The old values of eight elements, widened to double.
template <class D>
TESSEL_AVX2_STEP Lanes loadOld(const D* out) {
  if constexpr (sizeof(D) == 4) {
    return widen(_mm256_loadu_ps(out));
  } else {
    return widen(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out))));
  }
}

// Blends eight values into what the elements hold (`valueWritten` with
// Blend); elements whose `keep` lane is 0 take `valueOutside`.
template <class D, bool Table, bool Linear>
TESSEL_AVX2_STEP void storeBlend(D* out, const Lanes& v, __m256i keep, const TableLookup& table, __m256d off,
                                 __m256d scale, __m256d alpha, __m256d rest) {
  const Lanes old = loadOld(out);
  const Lanes faded = {_mm256_mul_pd(old.lo, rest), _mm256_mul_pd(old.hi, rest)};
  if constexpr (Table) {
    static_assert(sizeof(D) == 4, "the scaling table gives Float32");
    const Lanes diff = widen(_mm256_sub_ps(tableEntries(table, v), _mm256_loadu_ps(out)));
    const Lanes w = lerp(old, diff, {alpha, alpha});
    const __m256 inside = _mm256_set_m128(_mm256_cvtpd_ps(w.hi), _mm256_cvtpd_ps(w.lo));
    const __m256 outside = _mm256_set_m128(_mm256_cvtpd_ps(faded.hi), _mm256_cvtpd_ps(faded.lo));
    _mm256_storeu_ps(out, _mm256_blendv_ps(outside, inside, _mm256_castsi256_ps(keep)));
  } else {
    Lanes w = v;
    if constexpr (Linear) {  // the bilinear value as the destination holds it
      if constexpr (sizeof(D) == 4) {
        w = widen(_mm256_set_m128(_mm256_cvtpd_ps(v.hi), _mm256_cvtpd_ps(v.lo)));
      } else {
        w = widen(_mm256_and_si256(truncated(v), _mm256_set1_epi32(0xff)));
      }
    }
    // ((w - off) * scale - old) * alpha + old
    const Lanes step = {_mm256_sub_pd(_mm256_mul_pd(_mm256_sub_pd(w.lo, off), scale), old.lo),
                        _mm256_sub_pd(_mm256_mul_pd(_mm256_sub_pd(w.hi, off), scale), old.hi)};
    const Lanes mixed = lerp(old, step, {alpha, alpha});
    if constexpr (sizeof(D) == 4) {
      const __m256 inside = _mm256_set_m128(_mm256_cvtpd_ps(mixed.hi), _mm256_cvtpd_ps(mixed.lo));
      const __m256 outside = _mm256_set_m128(_mm256_cvtpd_ps(faded.hi), _mm256_cvtpd_ps(faded.lo));
      _mm256_storeu_ps(out, _mm256_blendv_ps(outside, inside, _mm256_castsi256_ps(keep)));
    } else {
      const __m256i byte = _mm256_set1_epi32(0xff);
      const __m256i inside = _mm256_and_si256(truncated(mixed), byte);
      const __m256i outside = _mm256_and_si256(truncated(faded), byte);
      const __m256i i = _mm256_blendv_epi8(outside, inside, keep);
      const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
    }
  }
}

// How the AVX2 row reads byte samples of rows sampled per row.
enum class ByteReads { gathers, windows, blocks };

template <class D, class S, bool Table, bool Linear, bool Packed, bool PerElementY, ByteReads Reads,
          bool Blend>
__attribute__((target("avx2"))) void rowAvx2(const RowJob<D, S>& job) {
  const RowSampleTables& t = *job.t;
  const __m128i shift = _mm_cvtsi32_si128(job.shift);
  const __m256d off = _mm256_set1_pd(job.off), scale = _mm256_set1_pd(job.scale);
  const __m256d alpha = _mm256_set1_pd(job.alpha), rest = _mm256_set1_pd(1.0 - job.alpha);
  const Lanes rowFy = {_mm256_set1_pd(job.fy), _mm256_set1_pd(job.fy)};
  const TableLookup table{job.table, job.affine.holds, _mm256_set1_pd(job.affine.scale),
                          _mm256_set1_pd(job.affine.offset)};
  // Held in registers: the stores below may alias anything, so fields read
  // through `job` and `t` would be read again for every group.
  const S *const top = job.top, *const bottom = job.bottom;
  const S *const nextTop = job.nextTop, *const nextBottom = job.nextBottom;
  D* const out = job.out;
  const int32_t *const first = t.first.data(), *const rightOf = t.right.data(), *const downOf = t.down.data();
  const int32_t *const keep = t.keep.data(), *const blocks = t.blocks.data();
  const double *const fxs = t.fx.data(), *const fys = t.fy.data();
  const SampleWindow* const windows = t.windows.data();
  const uint8_t* const controls = t.controls.data();
  const int64_t count = job.count;
  int64_t j = 0;
  for (; j + 8 <= count; j += 8) {
    Lanes a, d, b, e, v;
    bool fetched = false;
    if constexpr (Reads == ByteReads::blocks) {
      const size_t w = static_cast<size_t>(j / 8);
      const int32_t* block = blocks + w * kBlockPixels;
      if (nextTop) touchNextRows(nextTop, nextBottom, block[0]);
      const uint8_t* control = controls + w * 32;
      fetchBlocks<Linear>(top, block, control, a, d);
      if constexpr (Linear) fetchBlocks<Linear>(bottom, block, control, b, e);
      fetched = true;
    }
    if constexpr (Reads == ByteReads::windows) {
      const SampleWindow window = windows[j / 8];
      if (nextTop) touchNextRows(nextTop, nextBottom, window.start);
      if (window.chunks >= 0) {
        const uint8_t* control = controls + (j / 8) * 16 * kWindowChunks;
        fetchWindow<Linear>(top, window, control, a, d);
        if constexpr (Linear) fetchWindow<Linear>(bottom, window, control, b, e);
        fetched = true;
      }
    }
    if (!fetched) {
      const __m256i idx = load(first + j);
      const __m256i right = Linear && !Packed ? load(rightOf + j) : _mm256_setzero_si256();
      fetch<S, Linear, Packed>(top, idx, right, shift, a, d);
      if constexpr (Linear) {
        const S* below = bottom;
        __m256i belowIdx = idx;
        if constexpr (PerElementY) {
          below = top;
          belowIdx = _mm256_add_epi32(idx, load(downOf + j));
        }
        fetch<S, Linear, Packed>(below, belowIdx, right, shift, b, e);
      }
    }
    if constexpr (Linear) {
      const Lanes fx = loadLanes(fxs + j);
      const Lanes fy = PerElementY ? loadLanes(fys + j) : rowFy;
      const Lanes upper = lerp(a, d, fx), lower = lerp(b, e, fx);
      v = lerp(upper, {_mm256_sub_pd(lower.lo, upper.lo), _mm256_sub_pd(lower.hi, upper.hi)}, fy);
    } else {
      v = a;
    }
    if constexpr (Blend) {
      storeBlend<D, Table, Linear>(out + j, v, load(keep + j), table, off, scale, alpha, rest);
    } else {
      store<D, Table>(out + j, v, load(keep + j), table, off, scale);
    }
  }
  rowPlain<D, S, Table, Linear, PerElementY, Blend>(job, j, job.count);
}

// Per thread, grown only: a call allocates nothing once a thread has built
// rows as long.  Rows of more than kKeptElements elements (about 2 MB of
// tables) are built in tables given back at the end of the call, so one
// very wide build does not hold its memory for the thread's life.
constexpr int64_t kKeptElements = int64_t{1} << 16;
RowSampleTables& columnTables() {
  thread_local RowSampleTables t;
  return t;
}
RowSampleTables& pixelTables() {
  thread_local RowSampleTables t;
  return t;
}
template <class D>
std::vector<D>& stagingRow() {
  thread_local std::vector<D> row;
  return row;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every destination row.  Where stepping y along the row leaves it
// unchanged (no shear or rotation) the row is sampled per row: the column
// tables are built once for every distinct start x and the row's y is
// sampled once; otherwise every element carries its own row.
template <class D, class S, bool Table, bool Linear, bool Packed, bool Blend>
void runRows(BatchKernelState<D, S>& st, const SampleGeometry& g, int64_t itemElements) {
  // Byte rows sampled per row read their eight-element groups as windows.
  // With AVX-512 and its byte extensions, sixteen elements a step (when
  // overwriting).
  constexpr bool Windows = sizeof(S) == 1;
  const bool wide = Windows && !Blend && cpuHasAvx512ByteWindows();
  // Three or four channels: eight elements read as the blocks of their pixels.
  const bool blocks = Windows && !wide && sampleBlocksApply(g.n, g.srcCh) && (Packed || !Linear);
  const BuildBatchOptions& o = st.opt;
  const double m00 = o.transform.m00, m01 = o.transform.m01, m10 = o.transform.m10, m11 = o.transform.m11;
  const double tx = o.transform.tx, ty = o.transform.ty;
  RowSampleTables& columns = columnTables();
  RowSampleTables& pixels = pixelTables();
  const int64_t count = st.cols * g.n;
  const bool direct = st.dstCh == g.n;
  std::vector<D>& staging = stagingRow<D>();
  if (!direct) staging.resize(std::max(staging.size(), static_cast<size_t>(count)));
  bool haveColumns = false;
  double columnsX = 0;
  D* const cur = st.cursor;
  const AffineTable affine = Table ? affineForm(st.table) : AffineTable{};
  for (int64_t r = 0; r < st.rows; ++r) {
    const double x = m00 * 0.5 + m01 * (static_cast<double>(r) + 0.5) + tx + 0.5;
    const double y = m10 * 0.5 + m11 * (static_cast<double>(r) + 0.5) + ty + 0.5;
    D* const rowOut = cur + r * st.cols * st.dstCh;
    RowJob<D, S> job{st.src, st.src, nullptr, 0.0, count, direct ? rowOut : staging.data(),
                     st.table, affine, o.valueOffset, o.valueScale, static_cast<int32_t>(8 * g.srcCh), o.alpha};
    const bool perRow = sameBits(y + m10, y);
    bool safe;
    if (perRow) {
      const AxisSample ay = axisSample(y, g.srcRows, g.linear, g.clamp);
      if (!ay.inside) {
        for (int64_t k = 0; k < st.cols; ++k)
          for (int64_t c = 0; c < g.n; ++c) {
            D& e = rowOut[k * st.dstCh + c];
            e = valueOutside<D, Blend>(e, o.alpha);
          }
        continue;
      }
      if (!haveColumns || !sameBits(x, columnsX)) {
        fillRowSampleTables(columns, g, st.cols, x, 0.0, m00, 0.0, false);
        if constexpr (Windows) {
          if (wide) {
            fillSampleWindows16(columns, count, g.linear);
          } else if (blocks) {
            fillSampleBlocks(columns, count, g.n, g.srcCh, g.linear);
          } else {
            fillSampleWindows(columns, count, g.linear);
          }
        }
        haveColumns = true;
        columnsX = x;
      }
      const int64_t rowBase = int64_t{ay.index} * g.rowStride, down = ay.next ? g.rowStride : 0;
      job.top = st.src + rowBase;
      job.bottom = job.top + down;
      if (r + 1 < st.rows) {
        const double nextY = m10 * 0.5 + m11 * (static_cast<double>(r) + 1.5) + ty + 0.5;
        const AxisSample next = axisSample(nextY, g.srcRows, g.linear, g.clamp);
        if (next.inside) {
          job.nextTop = st.src + int64_t{next.index} * g.rowStride;
          job.nextBottom = job.nextTop + (next.next ? g.rowStride : 0);
        }
      }
      job.t = &columns;
      job.fy = ay.fraction;
      safe = rowBase + down + columns.reach <= itemElements;
    } else {
      fillRowSampleTables(pixels, g, st.cols, x, y, m00, m10, true);
      job.t = &pixels;
      safe = pixels.reach <= itemElements;
    }
    if (Blend && !direct)  // the staging row starts from what the destination holds
      for (int64_t k = 0; k < st.cols; ++k)
        for (int64_t c = 0; c < g.n; ++c) staging[static_cast<size_t>(k * g.n + c)] = rowOut[k * st.dstCh + c];
    if (perRow) {
      if (!safe) {
        rowPlain<D, S, Table, Linear, false, Blend>(job, 0, count);
      } else if (wide) {
        if constexpr (Windows && !Blend) rowAvx512<D, Table, Linear>(job);
      } else if constexpr (Windows) {
        if (blocks) {
          rowAvx2<D, S, Table, Linear, Packed, false, ByteReads::blocks, Blend>(job);
        } else {
          rowAvx2<D, S, Table, Linear, Packed, false, ByteReads::windows, Blend>(job);
        }
      } else {
        rowAvx2<D, S, Table, Linear, Packed, false, ByteReads::gathers, Blend>(job);
      }
    } else if (safe) {
      rowAvx2<D, S, Table, Linear, Packed, true, ByteReads::gathers, Blend>(job);
    } else {
      rowPlain<D, S, Table, Linear, true, Blend>(job, 0, count);
    }
    if (!direct)
      for (int64_t k = 0; k < st.cols; ++k)
        for (int64_t c = 0; c < g.n; ++c) rowOut[k * st.dstCh + c] = staging[static_cast<size_t>(k * g.n + c)];
  }
  st.cursor = cur + st.rows * st.cols * st.dstCh;
  if (count > kKeptElements) {
    columns = RowSampleTables{};
    pixels = RowSampleTables{};
    std::vector<D>().swap(staging);
  }
}

}  // namespace

template <class D, class S, bool Table>
bool batchValueVector(BatchKernelState<D, S>& st) {
  const BuildBatchOptions& o = st.opt;
  if (!cpuHasAvx2() || o.oneHot > 0) return false;
  const int64_t n = std::min(st.srcCh, st.dstCh);
  if (st.srcRows < 1 || st.srcCols < 1 || n < 1) return false;
  // Offsets are 32-bit lanes: the item and one read past it must fit.
  const int64_t itemElements = st.srcRows * st.srcCols * st.srcCh;
  if (itemElements > (int64_t{1} << 31) - 8) return false;
  // A source that shares memory with the destination is read as the plain
  // kernels read it, pixel by pixel between the writes.
  const auto srcBegin = reinterpret_cast<uintptr_t>(st.src), srcEnd = srcBegin + itemElements * sizeof(S);
  const auto dstBegin = reinterpret_cast<uintptr_t>(st.cursor),
             dstEnd = dstBegin + st.rows * st.cols * st.dstCh * sizeof(D);
  if (srcBegin < dstEnd && dstBegin < srcEnd) return false;
  const bool linear = o.interp == INTERP_LINEAR;
  const bool packed = sizeof(S) == 1 && linear && st.srcCh <= 3;
  const SampleGeometry g{static_cast<int32_t>(st.srcCols), static_cast<int32_t>(st.srcRows), st.srcCh,
                         st.srcCols * st.srcCh, n, linear, o.border == BORDER_CLAMP, packed,
                         sizeof(S) == 1 ? 4 : 1};
  const auto rows = [&](auto blend) {
    constexpr bool Blend = decltype(blend)::value;
    if (!linear) {
      runRows<D, S, Table, false, false, Blend>(st, g, itemElements);
    } else if (packed) {
      runRows<D, S, Table, true, true, Blend>(st, g, itemElements);
    } else {
      runRows<D, S, Table, true, false, Blend>(st, g, itemElements);
    }
  };
  // Below 1 blends; NaN overwrites, as in the plain kernels.
  o.alpha < 1.0 ? rows(std::true_type{}) : rows(std::false_type{});
  return true;
}

template bool batchValueVector<uint8_t, uint8_t, false>(BatchKernelState<uint8_t, uint8_t>&);
template bool batchValueVector<uint8_t, float, false>(BatchKernelState<uint8_t, float>&);
template bool batchValueVector<float, uint8_t, false>(BatchKernelState<float, uint8_t>&);
template bool batchValueVector<float, uint8_t, true>(BatchKernelState<float, uint8_t>&);
template bool batchValueVector<float, float, false>(BatchKernelState<float, float>&);

}  // namespace tessel
